// replay_<program> RECORDING [--slack-ms N] [--answers no,yes]: runs the program's update
// natively against a recording of the recording SiUSBXp.dll (what
// `./kit replay` runs) and prints the boxes it showed and the verdict:
// "replay clean: N calls", or the first divergence. The program's questions
// get the --answers in the order they come, Yes after them. Exit status 0 when clean,
// 1 when not, 2 for a bad recording or bad arguments, with nothing run: also
// for a recording of the other program, and for one whose notes name a
// firmware other than the one this runner's Zelvane carries. When a recording
// without those notes diverges once the update's data is under way, the
// runner says which flag gives the image or firmware the unit's program had.
#include <stdio.h>
#include <string.h>

#include <string>

#include "NumberText.h"
#include "ReplayRun.h"
#include "TraceFormat.h"

#if REPLAY_CARRIES_FIRMWARE
#include "EmbeddedFirmware.h"
#endif

namespace {

// "brannic" or "zelvane" of a program note's file name; "" for another.
std::string KitProgramOf(const std::string& file) {
    std::string name;
    for (char c : file) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (name == "brannic.exe") return "brannic";
    if (name == "zelvane.exe") return "zelvane";
    return std::string();
}

// Why this runner must not replay the recording, or "".
std::string Refusal(const Trace& trace, const std::string& program) {
    const TraceFacts& facts = trace.facts;
    const std::string kind = program.substr(0, 7);
    const std::string named = KitProgramOf(facts.program);
    if (!named.empty() && named != kind)
        return "the recording is of " + facts.program + ", not of " + (kind == "brannic" ? "Brannic" : "Zelvane") +
               ": give --program " + named + " or the other program's recording";
#if REPLAY_CARRIES_FIRMWARE
    if (facts.firmwareNoted && FirmwareNoteText(facts) != EmbeddedFirmwareFacts)
        return "the recording was made with a Zelvane carrying the firmware " + FirmwareNoteText(facts) +
               "; this replay's Zelvane carries " + EmbeddedFirmwareFacts +
               ": give the firmware the unit's Zelvane carried with --firmware FILE (its Intel HEX)";
#endif
    return std::string();
}

// The line of the first call that carries the update's own data: Zelvane's
// first information reply (from there on its firmware decides the path),
// Brannic's first page-program packet (its image's bytes); 0 when none.
uint32_t FirstDataLine(const Trace& trace, const std::string& program) {
    for (const TraceCall& call : trace.calls) {
        if (program.compare(0, 7, "zelvane") == 0 && call.op == TraceReadDevice && call.count == 9) return call.line;
        if (program == "brannic" && call.op == TraceWriteDevice && call.count >= 32) return call.line;
    }
    return 0;
}

// What to say when a recording that does not name its image or firmware
// diverges after the update's data began: the likeliest cause, and its flag.
std::string InputHint(const Trace& trace, const std::string& program, const ReplayOutcome& outcome) {
    if (outcome.clean) return std::string();
    const uint32_t first = FirstDataLine(trace, program);
    if (first == 0 || (outcome.divergedLine != 0 && outcome.divergedLine < first)) return std::string();
    if (program == "brannic" && !trace.facts.imageNoted)
        return "hint: the recording does not say which image Brannic wrote; if it was not this one, give the file "
               "the unit's Brannic read with --image FILE (the stored, scrambled ZQ_201201222012.bin, as Brannic "
               "reads it)";
#if REPLAY_CARRIES_FIRMWARE
    if (!trace.facts.firmwareNoted)
        return std::string("hint: the recording does not say which firmware its Zelvane carried; this replay's "
                           "carries ") + EmbeddedFirmwareFacts +
               ": give the one the unit's Zelvane carried with --firmware FILE (the recordings of tests/recordings/ "
               "carry its small firmware: --program zelvane-small)";
#endif
    return std::string();
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = REPLAY_PROGRAM;
    const char* path = 0;
    uint64_t slack = 20;
    bool slackGiven = false;
    std::vector<MessageBoxAnswer> answers;
    bool answersGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--answers") == 0 && i + 1 < argc && !answersGiven) {
            std::string error;
            answersGiven = true;
            if (!ParseAnswers(argv[++i], answers, error)) {
                fprintf(stderr, "replay_%s: %s\n", program, error.c_str());
                return 2;
            }
            continue;
        }
        if (strcmp(argv[i], "--slack-ms") == 0 && i + 1 < argc && !slackGiven) {
            slackGiven = true;
            ++i;
            if (!numbers::ParseNumber(argv[i], strlen(argv[i]), false, 0, 3600000, slack)) {
                fprintf(stderr, "replay_%s: --slack-ms takes a number of milliseconds up to 3600000\n", program);
                return 2;
            }
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            fprintf(stderr, "usage: replay_%s RECORDING [--slack-ms N] [--answers no,yes]\n", program);
            return 2;
        }
    }
    if (!path) {
        fprintf(stderr, "usage: replay_%s RECORDING [--slack-ms N] [--answers no,yes]\n", program);
        return 2;
    }
    std::string text, error;
    Trace trace;
    if (!ReadRecording(path, text, error) || !ParseTrace(text, trace, error)) {
        fprintf(stderr, "%s: %s\n", path, error.c_str());
        return 2;
    }
    const std::string refusal = Refusal(trace, program);
    if (!refusal.empty()) {
        fprintf(stderr, "%s: %s\n", path, refusal.c_str());
        return 2;
    }
    ReplayOutcome outcome;
    if (!ReplayProgram(text, static_cast<uint32_t>(slack), outcome, error, answers)) {
        fprintf(stderr, "%s: %s\n", path, error.c_str());
        return 2;
    }
    for (const std::string& box : outcome.boxes) printf("box: %s\n", box.c_str());
    if (outcome.answersGiven > outcome.questions)
        printf("note: %u answers given, the program asked %u questions\n", outcome.answersGiven, outcome.questions);
    printf("%s\n", outcome.verdict.c_str());
    const std::string hint = InputHint(trace, program, outcome);
    if (!hint.empty()) printf("%s\n", hint.c_str());
    return outcome.clean ? 0 : 1;
}

/*
 * Plays a recording through UpdateWorker and gathers what happened into a ReplayOutcome.
 * ReplayProgram resets the simulated world, loads the recording into it, then resets the shell and
 * scripts the answers before the first run. It calls UpdateWorker until the program ends, its
 * window closes, the replay is over or a limit is hit. Boxes are read back from the shell's events
 * afterwards, and the verdict comes from the sim.
 */
#include "ReplayRun.h"

#include <stdio.h>

#include "NativeBinding.h"
#include "RecordingShell.h"
#include "Services.h"
#include "Sim.h"

namespace {

// Enough for a technician who chose Update Firmware again and again.
const uint32_t MostRuns = 20;
// A program still running a virtual day later is stopped.
const uint64_t VirtualDayUs = 24ull * 3600u * 1000000u;

// A newline becomes a backslash and an n, so a box stays on one printed line; other characters
// outside 0x20 to 0x7E become '?'.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c == L'\n' ? std::string("\\n") : std::string(1, c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    return out;
}

const char* AnswerWord(MessageBoxAnswer answer) { return answer == AnswerNo ? "No" : "Yes"; }

}  // namespace

bool ReadRecording(const std::string& path, std::string& text, std::string& error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    char chunk[65536];
    size_t got = 0;
    text.clear();
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    bool ok = !ferror(file);
    fclose(file);
    if (!ok) error = "cannot read " + path;
    return ok;
}

// For "no,yes" the first comma is at 2, giving "no"; at becomes 3 and the rest, "yes", ends the
// loop. Empty text or a trailing comma gives an empty word, which is refused.
bool ParseAnswers(const std::string& text, std::vector<MessageBoxAnswer>& answers, std::string& error) {
    answers.clear();
    size_t at = 0;
    while (true) {
        size_t comma = text.find(',', at);
        std::string word = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (word == "yes") {
            answers.push_back(AnswerYes);
        } else if (word == "no") {
            answers.push_back(AnswerNo);
        } else {
            error = "--answers takes yes and no in the order the questions came (e.g. no,yes), not \"" + word + "\"";
            return false;
        }
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

bool ReplayProgram(const std::string& recording, uint32_t slackMs, ReplayOutcome& outcome, std::string& error,
                   const std::vector<MessageBoxAnswer>& answers) {
    sim::Scenario scenario;
    sim::Reset(scenario);
    // On a refusal outcome keeps what the caller had in it, as it is cleared only further down.
    if (!sim::StartReplay(recording, slackMs, error)) return false;
    fake::ResetShell();
    fake::ScriptAnswers(answers);
    uint32_t asked = 0;
    fake::WhileBoxOpen([&asked](const fake::ShellEvent& box) {
        if (box.boxKind != QuestionYesNoBox) return;
        sim::ReplayQuestionAsked(++asked, Narrow(box.caption) + " | " + Narrow(box.text), AnswerWord(box.answer));
    });
    sim::SetVirtualDeadlineUs(sim::NowUs() + VirtualDayUs);
    outcome = ReplayOutcome();
    while (outcome.runs < MostRuns) {
        if (outcome.runs > 0) sim::ReplayUserWaited();
        ++outcome.runs;
        try {
            // The run is counted before it starts, so one stopped by the deadline is in runs too,
            // and its boxes and verdict are still collected.
            fake::RunUntilEnd([] { return UpdateWorker(0); });
        } catch (const sim::DeadlineReached&) {
            break;
        }
        // Brannic ends the program after an update; Zelvane keeps running.
        if (fake::EndedWith() >= 0 || fake::MainWindowClosed() || sim::ReplayOver()) break;
    }
    sim::SetVirtualDeadlineUs(0);
    // The callback holds a reference to the local asked, so it must be replaced before this
    // function returns.
    fake::WhileBoxOpen(std::function<void(const fake::ShellEvent&)>());
    outcome.answersGiven = static_cast<uint32_t>(answers.size());
    for (const fake::ShellEvent& event : fake::EventsOf(fake::BoxEvent)) {
        std::string box = Narrow(event.caption) + " | " + Narrow(event.text);
        if (event.boxKind == QuestionYesNoBox) {
            box += std::string(" -> ") + (event.answer == AnswerNo ? "no" : "yes");
            ++outcome.questions;
        }
        outcome.boxes.push_back(box);
    }
    outcome.verdict = sim::ReplayVerdict();
    outcome.clean = sim::ReplayClean();
    outcome.divergedLine = sim::ReplayDivergedLine();
    // True means only that the replay ran; a divergence shows in outcome.clean.
    return true;
}

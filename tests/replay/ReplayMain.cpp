// replay_<program> RECORDING [--slack-ms N] [--answers no,yes]: runs the program's update
// natively against a recording of the recording SiUSBXp.dll (what
// `./kit replay` runs) and prints the boxes it showed and the verdict:
// "replay clean: N calls", or the first divergence. The program's questions
// get the --answers in the order they come, Yes after them. Exit status 0 when clean,
// 1 when not, 2 for a bad recording or bad arguments, with nothing run.
#include <stdio.h>
#include <string.h>

#include "NumberText.h"
#include "ReplayRun.h"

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
    ReplayOutcome outcome;
    if (!ReadRecording(path, text, error) || !ReplayProgram(text, static_cast<uint32_t>(slack), outcome, error, answers)) {
        fprintf(stderr, "%s: %s\n", path, error.c_str());
        return 2;
    }
    for (const std::string& box : outcome.boxes) printf("box: %s\n", box.c_str());
    if (outcome.answersGiven > outcome.questions)
        printf("note: %u answers given, the program asked %u questions\n", outcome.answersGiven, outcome.questions);
    printf("%s\n", outcome.verdict.c_str());
    return outcome.clean ? 0 : 1;
}

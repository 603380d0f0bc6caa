// Runs the program's update logic natively against a recording: the world
// answers from the recording (sim/Replay.cpp), the shell's services are the
// recording fakes, and Update Firmware is chosen again for as long as the
// recording has calls the program has not made, as the user did.
#ifndef KIT_TESTS_REPLAY_RUN_H
#define KIT_TESTS_REPLAY_RUN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Services.h"

struct ReplayOutcome {
    std::string verdict;               // sim::ReplayVerdict()
    bool clean = false;
    uint32_t runs = 0;                 // Update Firmware commands played
    std::vector<std::string> boxes;    // "caption | text" of every box shown, " -> yes/no" after a question
    uint32_t questions = 0;            // question boxes shown
    uint32_t answersGiven = 0;         // answers the replay was given
    uint32_t divergedLine = 0;         // the recorded line where it diverged, 0: none or past the end
};

// "no,yes" into answers; false for any other word, with the word.
bool ParseAnswers(const std::string& text, std::vector<MessageBoxAnswer>& answers, std::string& error);

// The recording's text; false with "cannot read PATH".
bool ReadRecording(const std::string& path, std::string& text, std::string& error);

// Replays the recording through UpdateWorker. The program's questions get
// `answers` in the order they come, Yes once they are used up (the person's
// answers, as the recording cannot tell them). A bad recording gives false
// with "line N: reason" and runs nothing.
bool ReplayProgram(const std::string& recording, uint32_t slackMs, ReplayOutcome& outcome, std::string& error,
                   const std::vector<MessageBoxAnswer>& answers = std::vector<MessageBoxAnswer>());

#endif

// What the tests of whole unattended runs read in a run's JSON line.
#ifndef KIT_TESTS_SHELL_LOG_FIELD_H
#define KIT_TESTS_SHELL_LOG_FIELD_H

#include <gtest/gtest.h>

#include <string>

#include "RecordingShell.h"
#include "Unattended.h"

// One top-level field: the value as written (a string with its quotes, a
// number, null), or "absent". The run's facts come before its events and
// steps, so the first occurrence of the name is the field's.

inline std::string LogField(const std::string& log, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    size_t at = log.find(key);
    if (at == std::string::npos) return "absent";
    at += key.size();
    size_t end = std::string::npos;
    if (at < log.size() && log[at] == '"') {
        end = log.find('"', at + 1);
        if (end != std::string::npos) ++end;
    } else {
        end = log.find_first_of(",}", at);
    }
    return end == std::string::npos ? "absent" : log.substr(at, end - at);
}

// A JSON string of plain text, as the log writes it.
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// What every unattended run holds, whatever happened to the device: no box
// was shown to a person, and the exit code and the log give the outcome.
inline void ExpectRunAgrees(RunOutcome outcome, int exitCode, const std::string& log) {
    EXPECT_TRUE(fake::EventsOf(fake::BoxEvent).empty()) << "a box was shown to a person";
    EXPECT_EQ(ExitCodeFor(outcome), exitCode);
    EXPECT_NE(std::string::npos, log.find(std::string("\"outcome\":\"") + OutcomeName(outcome) + "\"")) << log;
}

#endif

// The replay device against the recorded sessions of tests/recordings/: each
// replays clean through the program as it stands, and through the program
// changed in one place the divergence is named at the line where it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Alterations.h"
#include "RecordingShell.h"
#include "ReplayRun.h"
#include "Sim.h"
#include "TraceFormat.h"

namespace {

const char* const Recordings[] = {REPLAY_RECORDINGS};
// Brannic ends after an update; Zelvane keeps running and may be asked again.
const bool ProgramEndsAfterUpdate = REPLAY_PROGRAM_ENDS;

struct Recording {
    std::string name;
    std::string text;
    Trace trace;
};

Recording Load(const std::string& name) {
    Recording recording;
    recording.name = name;
    std::string error;
    EXPECT_TRUE(ReadRecording(std::string(KIT_RECORDINGS_DIR) + "/" + name, recording.text, error)) << error;
    EXPECT_TRUE(ParseTrace(recording.text, recording.trace, error)) << error;
    return recording;
}

// The line of the nth call of `op` in the recording.
uint32_t LineOfNth(const Trace& trace, TraceOperation op, uint32_t nth) {
    for (const TraceCall& call : trace.calls)
        if (call.op == op && --nth == 0) return call.line;
    return 0;
}

const TraceCall* CallAtLine(const Trace& trace, uint32_t line) {
    for (const TraceCall& call : trace.calls)
        if (call.line == line) return &call;
    return 0;
}

uint32_t Count(const Trace& trace, TraceOperation op) {
    uint32_t n = 0;
    for (const TraceCall& call : trace.calls) n += call.op == op;
    return n;
}

// The first call made at least 900 ms after the call before it (receive-queue
// polls aside): the one that follows the program's first long pause.
uint32_t LineAfterFirstLongPause(const Trace& trace) {
    const TraceCall* before = 0;
    for (const TraceCall& call : trace.calls) {
        if (call.op == TraceQueryReceiveQueue) continue;
        if (before && CallTimeUs(trace, call) - CallTimeUs(trace, *before) >= 900000u) return call.line;
        before = &call;
    }
    return 0;
}

ReplayOutcome Replay(const std::string& text, Alteration alteration = Unaltered, uint32_t nth = 0) {
    AlterProgram(alteration, nth);
    ReplayOutcome outcome;
    std::string error;
    EXPECT_TRUE(ReplayProgram(text, 20, outcome, error)) << error;
    AlterProgram(Unaltered, 0);
    return outcome;
}

std::string DivergedAt(uint32_t line, const std::string& reason) {
    return "replay diverged at line " + std::to_string(line) + ": " + reason;
}

class RecordedSession : public ::testing::TestWithParam<const char*> {};

TEST_P(RecordedSession, ReplaysClean) {
    const Recording recording = Load(GetParam());
    ASSERT_GT(recording.trace.calls.size(), 10u);
    const ReplayOutcome outcome = Replay(recording.text);
    EXPECT_TRUE(outcome.clean) << outcome.verdict;
    EXPECT_EQ("replay clean: " + std::to_string(RecordedCallCount(recording.trace)) + " calls", outcome.verdict);
}

TEST_P(RecordedSession, OtherPacketByteIsNamedAtItsPacket) {
    const Recording recording = Load(GetParam());
    const uint32_t nth = (Count(recording.trace, TraceWriteDevice) + 1) / 2;
    const ReplayOutcome outcome = Replay(recording.text, OtherPacketByte, nth);
    EXPECT_FALSE(outcome.clean);
    const std::string expected = DivergedAt(LineOfNth(recording.trace, TraceWriteDevice, nth), "other bytes (byte ");
    EXPECT_EQ(expected, outcome.verdict.substr(0, expected.size())) << outcome.verdict;
    EXPECT_NE(std::string::npos, outcome.verdict.find("\n  recorded: call ")) << outcome.verdict;
    EXPECT_NE(std::string::npos, outcome.verdict.find("\n  actual:   WriteDevice handle=")) << outcome.verdict;
}

TEST_P(RecordedSession, ShorterPauseIsNamedAtTheCallAfterIt) {
    const Recording recording = Load(GetParam());
    const uint32_t line = LineAfterFirstLongPause(recording.trace);
    ASSERT_NE(0u, line);
    const ReplayOutcome outcome = Replay(recording.text, ShorterPause, 1);
    EXPECT_FALSE(outcome.clean);
    const std::string expected = DivergedAt(line, "the call came ");
    EXPECT_EQ(expected, outcome.verdict.substr(0, expected.size())) << outcome.verdict;
    EXPECT_NE(std::string::npos, outcome.verdict.find("earlier after the call before it than recorded"))
        << outcome.verdict;
}

TEST_P(RecordedSession, OneCallMoreIsNamedWhereItCame) {
    const Recording recording = Load(GetParam());
    const uint32_t nth = Count(recording.trace, TraceWriteDevice);
    const ReplayOutcome outcome = Replay(recording.text, OneCallMore, nth);
    EXPECT_FALSE(outcome.clean);
    const TraceCall* write = CallAtLine(recording.trace, LineOfNth(recording.trace, TraceWriteDevice, nth));
    ASSERT_NE(nullptr, write);
    const std::string expected = DivergedAt(write->line, "another operation") +
                                 "\n  recorded: " + CallLineText(recording.trace, *write) +
                                 "\n  actual:   CountDevices (at ";
    EXPECT_EQ(expected, outcome.verdict.substr(0, expected.size())) << outcome.verdict;
}

// A recording cut after a call: the program's next call is past its end, and
// every call after that fails; the program ends by its own error paths.
TEST_P(RecordedSession, CallAfterTheEndIsNamed) {
    const Recording recording = Load(GetParam());
    const TraceCall& cut = recording.trace.calls[recording.trace.calls.size() / 2];
    const std::string shorter = recording.text.substr(0, cut.textAt + cut.textLength + 1);
    const ReplayOutcome outcome = Replay(shorter);
    EXPECT_FALSE(outcome.clean);
    EXPECT_EQ(0u, outcome.verdict.find("replay diverged at the end of the recording: ")) << outcome.verdict;
    EXPECT_NE(std::string::npos, outcome.verdict.find("\n  recorded: (the recording has ended)")) << outcome.verdict;
    EXPECT_NE(std::string::npos,
              outcome.verdict.find("\n  the recording ends while the program was still at work: it was closed or ended there"))
        << outcome.verdict;
}

// A recording with a call the program never makes is not consumed. Brannic
// has ended by then: incomplete. Zelvane is chosen to update once more, as the
// user would have, and its first call is not the recorded one.
TEST_P(RecordedSession, CallNeverMadeIsNamed) {
    const Recording recording = Load(GetParam());
    const TraceCall& last = recording.trace.calls.back();
    const std::string extra = "call " + std::to_string(last.tick) + " " + std::to_string(last.qpc) + " " +
                              std::to_string(last.thread) + " FlushDevice handle=1 transmit=1 receive=1 -> 0";
    std::string longer = recording.text + extra + "\n";
    const std::string line = std::to_string(std::count(longer.begin(), longer.end(), '\n'));
    const ReplayOutcome outcome = Replay(longer);
    EXPECT_FALSE(outcome.clean);
    const std::string expected = ProgramEndsAfterUpdate
                                     ? "replay incomplete at line " + line + ": the program made no such call"
                                     : "replay diverged at line " + line + ": another operation";
    EXPECT_EQ(expected + "\n  recorded: " + extra, outcome.verdict.substr(0, expected.size() + 13 + extra.size()));
}

// Bad recordings are refused by line, and nothing runs.
TEST_P(RecordedSession, BadRecordingRunsNothing) {
    const Recording recording = Load(GetParam());
    const uint32_t writeLine = LineOfNth(recording.trace, TraceWriteDevice, 1);
    const TraceCall* firstWrite = CallAtLine(recording.trace, writeLine);
    ASSERT_NE(nullptr, firstWrite);
    std::string garbled = recording.text;
    size_t bytesAt = garbled.find(" bytes=", firstWrite->textAt) + 7;
    garbled[bytesAt] = 'x';
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {recording.text.substr(0, recording.text.size() - 1),
         "line " + std::to_string(std::count(recording.text.begin(), recording.text.end(), '\n')) +
             ": cut short (the line has no end)"},
        {garbled, "line " + std::to_string(writeLine) + ": bytes are not hex: \""},
        {"SiUSBXp-trace 9" + recording.text.substr(recording.text.find('\n')), "line 1: unknown trace version \"9\""},
    };
    for (const Case& c : cases) {
        fake::ResetShell();
        ReplayOutcome outcome;
        std::string error;
        EXPECT_FALSE(ReplayProgram(c.text, 20, outcome, error));
        EXPECT_EQ(c.error, error.substr(0, c.error.size()));
        EXPECT_EQ(0u, outcome.runs);
        EXPECT_TRUE(fake::Events().empty()) << "the program ran";
        EXPECT_FALSE(sim::Replaying());
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, RecordedSession, ::testing::ValuesIn(Recordings),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             for (const char* c = info.param; *c && *c != '.'; ++c)
                                 name += (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') ? *c : '_';
                             return name;
                         });

}  // namespace

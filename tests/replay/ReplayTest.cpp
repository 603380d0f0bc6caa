// The replay device against the recorded sessions of tests/recordings/: each
// replays clean through the program as it stands, and through the program
// changed in one place the divergence is named at the line where it shows.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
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

// The recording written again with each call's times moved on by
// shiftUs(call) (its runs of polls by the same), as a PC of another pace
// would have recorded it. The notes and the end stay where they are.
std::string Retimed(const Trace& trace, const std::function<int64_t(size_t)>& shiftUs) {
    std::string text = "SiUSBXp-trace " + std::to_string(trace.version) + "\n";
    std::string end;
    for (const std::string& note : trace.notes) (note.compare(0, 11, "note ended ") == 0 ? end : text) += note + "\n";
    std::vector<char> line(MaxTraceLineLength + MaxPollsLineLength);
    for (size_t i = 0; i < trace.calls.size(); ++i) {
        TraceCall call = trace.calls[i];
        const int64_t us = shiftUs(i);
        const int64_t counts = us * static_cast<int64_t>(trace.qpcFrequency) / 1000000;
        call.qpc += counts;
        call.lastQpc += counts;
        call.tick += static_cast<uint32_t>(us / 1000);
        call.lastTick += static_cast<uint32_t>(us / 1000);
        text.append(line.data(), FormatReadLine(line.data(), call, trace.bytes.data() + call.bytesAt));
    }
    return text + end;
}

// The entries (calls or polls) that follow a gap of 900 ms or more since the
// call or poll before: what the program does after each of its pauses (the
// query before a packet comes first).
std::vector<size_t> EntriesAfterPauses(const Trace& trace) {
    std::vector<size_t> after;
    for (size_t i = 1; i < trace.calls.size(); ++i)
        if (CallTimeUs(trace, trace.calls[i]) - LastCallTimeUs(trace, trace.calls[i - 1]) >= 900000u)
            after.push_back(i);
    return after;
}

// The first call from entry i on that is not a poll: the one a gap is held at.
size_t CallFrom(const Trace& trace, size_t i) {
    while (i + 1 < trace.calls.size() && trace.calls[i].op == TraceQueryReceiveQueue) ++i;
    return i;
}

// The recorded gap before call i, from the call before it that is not a poll.
uint64_t GapBefore(const Trace& trace, size_t i) {
    size_t before = i - 1;
    while (before > 0 && trace.calls[before].op == TraceQueryReceiveQueue) --before;
    return CallTimeUs(trace, trace.calls[i]) - CallTimeUs(trace, trace.calls[before]);
}

// The recording as a recorder without the notes of what the program ran with
// and of its end wrote it.
std::string WithoutRunNotes(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        bool runNote = false;
        for (const char* note : {"note program-sha256 ", "note image ", "note firmware ", "note ended "})
            runNote = runNote || line.compare(0, strlen(note), note) == 0;
        if (!runNote) out += line;
        at = end;
    }
    return out;
}

// The recording with `line` put in before its end note, if it has one.
std::string WithLineBeforeTheEnd(const std::string& text, const std::string& line) {
    const size_t end = text.rfind("\nnote ended ");
    if (end == std::string::npos) return text + line + "\n";
    return text.substr(0, end + 1) + line + "\n" + text.substr(end + 1);
}

std::string WholeMs(uint64_t us) { return std::to_string((us + 500) / 1000) + " ms"; }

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

// The time between calls as a busy PC records it: gaps longer than the
// program's own time by up to the larger of 10 % and 100 ms (and the slack)
// are its overshoot; a pause widened or shortened beyond that is named with
// the program's pause and the PC's gap, at the call after it.
TEST_P(RecordedSession, TheFieldsTimeIsHeldAgainstTheProgramsOwn) {
    const Recording recording = Load(GetParam());
    const Trace& trace = recording.trace;
    const std::vector<size_t> pauses = EntriesAfterPauses(trace);
    ASSERT_FALSE(pauses.empty());
    const size_t first = pauses.front();
    const uint64_t gap = GapBefore(trace, CallFrom(trace, first));
    // Every call from `from` on moves by `us`.
    auto from = [](size_t at, int64_t us) { return [at, us](size_t i) { return i >= at ? us : int64_t(0); }; };
    auto everyGapAfterPauses = [&pauses](int64_t us) {
        return [&pauses, us](size_t i) {
            return us * static_cast<int64_t>(std::upper_bound(pauses.begin(), pauses.end(), i) - pauses.begin());
        };
    };
    auto everyCall = [&trace](int64_t us) {
        return [&trace, us](size_t i) {
            int64_t n = 0;
            for (size_t k = 1; k <= i; ++k) n += trace.calls[k].op != TraceQueryReceiveQueue;
            return us * n;
        };
    };
    const uint32_t firstLine = trace.calls[CallFrom(trace, first)].line;
    const uint32_t secondLine = trace.calls[1].line;
    struct Case {
        const char* name;
        std::function<int64_t(size_t)> shift;
        std::string verdict;   // its start
        std::string names;     // what it must also say
    } cases[] = {
        {"every gap after a pause 60 ms longer", everyGapAfterPauses(60000), "replay clean: ", ""},
        {"every gap 90 ms longer", everyCall(90000), "replay clean: ", ""},
        {"the first pause 30 % longer", from(first, static_cast<int64_t>(gap * 3 / 10)),
         DivergedAt(firstLine, "the call came "),
         "earlier after the call before it than recorded, more than a busy PC's overshoot: the program paused " +
             std::string("2000 ms, the unit's PC ") + WholeMs(gap + gap * 3 / 10) + " (a shorter pause?)"},
        {"the first pause 30 % shorter", from(first, -static_cast<int64_t>(gap * 3 / 10)),
         DivergedAt(firstLine, "the call came "),
         "later after the call before it than recorded: the program paused 2000 ms, the unit's PC " +
             WholeMs(gap - gap * 3 / 10) + " (a longer pause?)"},
        {"the second call 150 ms later", from(1, 150000), DivergedAt(secondLine, "the call came "),
         "more than a busy PC's overshoot: the program took "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayOutcome outcome = Replay(Retimed(trace, c.shift));
        EXPECT_EQ(c.verdict, outcome.verdict.substr(0, c.verdict.size())) << outcome.verdict;
        EXPECT_EQ(c.names.empty(), outcome.clean) << outcome.verdict;
        EXPECT_NE(std::string::npos, outcome.verdict.find(c.names)) << outcome.verdict;
    }
}

// A recording cut after a call: the program's next call is past its end, and
// every call after that fails; the program ends by its own error paths. A
// recorder that notes the program's end was cut short; one without those
// notes may have been closed there.
TEST_P(RecordedSession, CallAfterTheEndIsNamed) {
    const Recording recording = Load(GetParam());
    const TraceCall& cut = recording.trace.calls[recording.trace.calls.size() / 2];
    const std::string shorter = recording.text.substr(0, cut.textAt + cut.textLength + 1);
    struct Case {
        const char* name;
        std::string text;
        std::string says;
    } cases[] = {
        {"as recorded", shorter, "\n  the recording was cut short: it has no line for the program's end"},
        {"by a recorder without the run's notes", WithoutRunNotes(shorter),
         "\n  the recording ends while the program was still at work: it was closed or ended there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayOutcome outcome = Replay(c.text);
        EXPECT_FALSE(outcome.clean);
        EXPECT_EQ(0u, outcome.verdict.find("replay diverged at the end of the recording: ")) << outcome.verdict;
        EXPECT_NE(std::string::npos, outcome.verdict.find("\n  recorded: (the recording has ended)")) << outcome.verdict;
        EXPECT_NE(std::string::npos, outcome.verdict.find(c.says)) << outcome.verdict;
    }
}

// A recording that notes the program's end is clean up to it, and says
// whether the program was at work; one of the same recorder without that
// line was cut short, and says that instead.
TEST_P(RecordedSession, AnEndedProgramIsToldApartFromACutRecording) {
    const Recording recording = Load(GetParam());
    const TraceCall& cut = recording.trace.calls[recording.trace.calls.size() / 2];
    const std::string text = WithoutRunNotes(recording.text.substr(0, cut.textAt + cut.textLength + 1));
    const std::string head = text.substr(0, text.find('\n') + 1) + "note program-sha256 " + std::string(64, 'a') + "\n";
    const std::string calls = text.substr(text.find('\n') + 1);
    Trace shorter;
    std::string error;
    ASSERT_TRUE(ParseTrace(head + calls, shorter, error)) << error;
    const std::string clean = "replay clean: " + std::to_string(RecordedCallCount(shorter)) + " calls; ";
    struct Case {
        const char* name;
        std::string end;
        std::string verdict;
        bool clean;
    } cases[] = {
        {"ended at work", "note ended open-handles=1\n",
         clean + "the program ended here while at work (the window was closed)", true},
        {"ended with no device open", "note ended open-handles=0\n", clean + "the program ended here, with no device open",
         true},
        {"cut short", "", "replay diverged at the end of the recording: a ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayOutcome outcome = Replay(head + calls + c.end);
        EXPECT_EQ(c.clean, outcome.clean) << outcome.verdict;
        EXPECT_EQ(c.verdict, outcome.verdict.substr(0, c.verdict.size())) << outcome.verdict;
        EXPECT_EQ(c.clean, outcome.verdict.find("cut short") == std::string::npos) << outcome.verdict;
        if (!c.clean)
            EXPECT_NE(std::string::npos, outcome.verdict.find("\n  the recording was cut short: it has no line for "
                                                               "the program's end"))
                << outcome.verdict;
    }
}

// A recording with a call the program never makes is not consumed. Brannic
// has ended by then: incomplete. Zelvane is chosen to update once more, as the
// user would have, and its first call is not the recorded one.
TEST_P(RecordedSession, CallNeverMadeIsNamed) {
    const Recording recording = Load(GetParam());
    const TraceCall& last = recording.trace.calls.back();
    const std::string extra = "call " + std::to_string(last.tick) + " " + std::to_string(last.qpc) + " " +
                              std::to_string(last.thread) + " FlushDevice handle=1 transmit=1 receive=1 -> 0";
    const std::string longer = WithLineBeforeTheEnd(recording.text, extra);
    const std::string line = std::to_string(std::count(longer.begin(), longer.begin() + longer.find(extra), '\n') + 1);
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

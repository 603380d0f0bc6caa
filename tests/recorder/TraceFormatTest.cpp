/*
 * Checks how single device calls become lines of trace text, how ParseTrace turns that text back
 * into calls, how repeated queue polls fold into one line, and how the size budget ends a trace.
 * Small builders make TraceCall values and are shared by the tests; expected text is spelled out
 * in full, so a change of wording, field order or spacing in the format fails here. The folding
 * tests pass calls one by one through FoldCall with a PollRun that holds the unfinished run
 * between calls, and that run must be flushed at the end or its line is lost. The budget tests
 * hold the order at the limit: lines that fit, then one stopped line, then nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TraceFormat.h"

namespace {

const char Header[] = "SiUSBXp-trace 1\nnote qpc-frequency 1000000\n";

// The returned text includes the newline that FormatCallLine puts at the end; tests that compare
// with CallLineText must strip or add it.
std::string Line(const TraceCall& call, const std::vector<uint8_t>& bytes) {
    std::vector<char> buffer(MaxTraceLineLength);
    size_t n = FormatCallLine(buffer.data(), call, bytes.data());
    return std::string(buffer.data(), n);
}

// Tick and counter are the largest 32-bit and 64-bit values, so the lines carry these numbers at
// their full width of 10 and 20 digits. Fields not set here keep TraceCall's defaults, and the
// expected lines rely on them, for example on status 0 and overlapped 0.
TraceCall Call(TraceOperation op) {
    TraceCall call;
    call.op = op;
    call.tick = 4294967295u;
    call.qpc = 18446744073709551615ull;
    call.thread = 36;
    return call;
}

// `expected` holds the line after the tick, counter and thread and without its newline; the test
// adds both, since they are the same for each case.
struct LineCase {
    const char* name;
    TraceCall call;
    std::vector<uint8_t> bytes;
    const char* expected;
};

// `c` is built anew by Call() before each case, so a field set for one case, such as a status or a
// byte count, cannot leak into the next.
std::vector<LineCase> LineCases() {
    std::vector<LineCase> cases;
    TraceCall c = Call(TraceCountDevices);
    c.result = 2;
    cases.push_back({"count", c, {}, "CountDevices -> 0 count=2"});
    c = Call(TraceCountDevices);
    c.status = 3;
    // A null out-argument is kept apart from a count of 0: it prints as "null" and must read back
    // as TraceNull.
    c.resultState = TraceNull;
    cases.push_back({"count without out-argument", c, {}, "CountDevices -> 3 count=null"});
    c = Call(TraceQueryDeviceString);
    c.index = 1;
    c.option = 2;
    c.bytesState = TraceValue;
    c.byteCount = 8;
    // A quote and a backslash get a backslash before them, bytes outside printable ASCII become \x
    // and two capital hex digits, while space and ~ stay as they are. So the eight bytes here take
    // more than eight characters of text.
    cases.push_back({"string with escapes", c, {'Z', '"', '\\', 0x01, 0xFF, ' ', 'a', '~'},
                     "QueryDeviceString index=1 option=2 -> 0 text=\"Z\\\"\\\\\\x01\\xFF a~\""});
    c = Call(TraceQueryDeviceString);
    c.status = 2;
    c.bytesState = TraceNone;
    cases.push_back({"failed string", c, {}, "QueryDeviceString index=0 option=0 -> 2 text=-"});
    c = Call(TraceOpenDevice);
    c.index = 0;
    c.result = 7;
    cases.push_back({"open", c, {}, "OpenDevice index=0 -> 0 handle=7"});
    c = Call(TraceCloseDevice);
    c.handle = 7;
    c.status = 1;
    cases.push_back({"close", c, {}, "CloseDevice handle=7 -> 1"});
    c = Call(TraceReadDevice);
    c.handle = 1;
    c.count = 9;
    c.result = 2;
    c.bytesState = TraceValue;
    c.byteCount = 2;
    // Nine bytes were asked for and two came, so the hex holds two pairs, and the leading 00 is
    // kept. A read has its bytes after the arrow, being part of the answer; a write has them
    // before it, among the arguments.
    cases.push_back({"short read", c, {0x00, 0xAB}, "ReadDevice handle=1 count=9 overlapped=0 -> 0 read=2 bytes=00AB"});
    c = Call(TraceReadDevice);
    c.handle = 1;
    c.count = 1;
    c.result = 0;
    // No byte state is set, so the default prints "-", which tells a read that delivered nothing
    // from one with data.
    cases.push_back({"read of no byte", c, {}, "ReadDevice handle=1 count=1 overlapped=0 -> 0 read=0 bytes=-"});
    c = Call(TraceWriteDevice);
    c.handle = 1;
    c.count = 3;
    c.result = 3;
    c.bytesState = TraceValue;
    c.byteCount = 3;
    cases.push_back({"write", c, {0x01, 0x01, 0xD5}, "WriteDevice handle=1 count=3 overlapped=0 bytes=0101D5 -> 0 written=3"});
    c = Call(TraceFlushDevice);
    c.handle = 1;
    c.transmit = 1;
    c.receive = 1;
    cases.push_back({"flush", c, {}, "FlushDevice handle=1 transmit=1 receive=1 -> 0"});
    c = Call(TraceQueryReceiveQueue);
    c.handle = 1;
    c.result = 9;
    c.queueStatus = 1;
    cases.push_back({"queue", c, {}, "QueryReceiveQueue handle=1 -> 0 waiting=9 queue-status=1"});
    return cases;
}

// Each operation's line reads as the format describes, and reads back into the same call.
TEST(TraceFormat, EveryOperationsLineReadsBackAsWritten) {
    for (const LineCase& c : LineCases()) {
        SCOPED_TRACE(c.name);
        const std::string line = Line(c.call, c.bytes);
        EXPECT_EQ("call 4294967295 18446744073709551615 36 " + std::string(c.expected) + "\n", line);
        Trace trace;
        std::string error;
        ASSERT_TRUE(ParseTrace(Header + line, trace, error)) << error;
        // Must be an ASSERT: the lines below index calls[0].
        ASSERT_EQ(1u, trace.calls.size());
        const TraceCall& back = trace.calls[0];
        EXPECT_EQ(3u, back.line);
        // CallLineText gives the line without its newline, hence the last character is cut off
        // here.
        EXPECT_EQ(line.substr(0, line.size() - 1), CallLineText(trace, back));
        // A parsed call does not hold its own data: the bytes of the calls lie in trace.bytes, and
        // bytesAt with byteCount mark this call's part.
        std::vector<uint8_t> bytes(trace.bytes.begin() + back.bytesAt, trace.bytes.begin() + back.bytesAt + back.byteCount);
        // Formatting the parsed call again compares the printed fields in one go; the two checks
        // after it name the field when status or the null state is what went wrong.
        EXPECT_EQ(line, Line(back, bytes));
        EXPECT_EQ(c.call.status, back.status);
        EXPECT_EQ(c.call.resultState, back.resultState);
    }
}

TEST(TraceFormat, ArgumentsAreTheLineUpToTheArrow) {
    TraceCall c = Call(TraceWriteDevice);
    c.handle = 1;
    c.count = 1;
    c.bytesState = TraceValue;
    c.byteCount = 1;
    const uint8_t byte = 0x05;
    char buffer[MaxTraceLineLength];
    // The function returns the length it wrote, and the string is cut to that length. The expected
    // text ends without a space or a newline, so the arrow's leading space is not part of the
    // arguments.
    std::string arguments(buffer, FormatCallArguments(buffer, c, &byte));
    EXPECT_EQ("call 4294967295 18446744073709551615 36 WriteDevice handle=1 count=1 overlapped=0 bytes=05", arguments);
}

TEST(TraceFormat, NotesFrequencyAndTimes) {
    Trace trace;
    std::string error;
    ASSERT_TRUE(ParseTrace("SiUSBXp-trace 1\r\nnote program C:\\kit\\Brannic.exe\nnote qpc-frequency 3000000\n"
                           "missing ordinal 7 (WriteDevice) in C:\\kit\\SiUSBXp.vendor.dll\n"
                           "call 100 3000000 1 CountDevices -> 0 count=1\n"
                           "call 100 4500000 1 CountDevices -> 0 count=1\n"
                           "stopped recording: the trace reached its limit of 256 MiB\n",
                           trace, error))
        << error;
    // The first line ends in \r\n here and is still accepted. Of the four lines that are neither
    // header nor call, three count as notes.
    EXPECT_EQ(3u, trace.notes.size());
    EXPECT_EQ(3000000u, trace.qpcFrequency);
    EXPECT_TRUE(trace.stopped);
    ASSERT_EQ(2u, trace.calls.size());
    EXPECT_EQ(0u, CallTimeUs(trace, trace.calls[0]));
    // Times count from the first call: (4500000 - 3000000) / 3000000 per second is half a second,
    // or 500000 us. The ticks are both 100, so the counter must be the source.
    EXPECT_EQ(500000u, CallTimeUs(trace, trace.calls[1]));
    // Without a frequency the tick counter gives the time, across its wrap.
    ASSERT_TRUE(ParseTrace("SiUSBXp-trace 1\ncall 4294967290 0 1 CountDevices -> 0 count=1\n"
                           "call 10 0 1 CountDevices -> 0 count=1\n",
                           trace, error));
    // From 4294967290 to 10 is 16 ms in 32-bit arithmetic, so 16000 us; a plain signed difference
    // would be hugely negative. The same Trace is parsed into again, so this also shows that the
    // earlier calls were replaced and not added to.
    EXPECT_EQ(16000u, CallTimeUs(trace, trace.calls[1]));
}

struct BadCase {
    const char* text;
    const char* error;
};

// A bad recording is refused with the line and the reason.
TEST(TraceFormat, BadRecordingsNameTheirLine) {
        const BadCase cases[] = {
        {"", "line 1: not a SiUSBXp trace (the file is empty)"},
        {"hello\n", "line 1: not a SiUSBXp trace (the first line must be \"SiUSBXp-trace 2\" or 1)"},
        {"SiUSBXp-trace 3\n", "line 1: unknown trace version \"3\""},
        {"SiUSBXp-trace 0\n", "line 1: unknown trace version \"0\""},
        {"SiUSBXp-trace 1\npolls 2 1 2 1 3 7 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n",
         "line 2: unknown line kind \"polls\""},
        {"SiUSBXp-trace 2\npolls 1 1 2 1 3 7 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n",
         "line 2: polls count is not a number above 1"},
        {"SiUSBXp-trace 2\npolls 2 1 2 1 3 7 ReadDevice handle=1 count=1 overlapped=0 -> 0 read=0 bytes=-\n",
         "line 2: a polls line is of QueryReceiveQueue"},
        {"SiUSBXp-trace 2\npolls 2 1 9 1 3 7 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n",
         "line 2: the last poll is before the first"},
        {"SiUSBXp-trace 2\npolls 2 1 2 x 3 7 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n",
         "line 2: last tick is not a number"},
        {"SiUSBXp-trace 2\npolls 2 1 2 1 3 7 QueryReceiveQueue handle=1 ->\n", "line 2: polls line cut short"},
        {"SiUSBXp-trace 2\npolls 2 1 2 1 3 7 QueryReceiveQueue handle=1 -> 0 waiting=0 x=1\n",
         "line 2: no x in a QueryReceiveQueue line result"},
        {"SiUSBXp-trace 2\npolls 2 1 2 1 3 7 QueryReceiveQueue handle=1 -> 0 waiting=0 count=1\n",
         "line 2: no count in a QueryReceiveQueue line result"},
        {"SiUSBXp-trace 1\ncall 1 2 3 CountDevices -> 0 count=1", "line 2: cut short (the line has no end)"},
        {"SiUSBXp-trace 1\ncall 1 2 3 CountDevices\n", "line 2: call line cut short"},
        {"SiUSBXp-trace 1\ncall 1 2 3 CountDevices -> 0\n", "line 2: CountDevices line lacks count"},
        {"SiUSBXp-trace 1\nnote a\ncall 1 2 3 CountDevices 0 count=1 x=1\n", "line 3: call line lacks \"-> STATUS\""},
        {"SiUSBXp-trace 1\ncall 1 2 3 ResetDevice -> 0 count=1\n", "line 2: unknown operation \"ResetDevice\""},
        {"SiUSBXp-trace 1\ncall 1 2 3 WriteDevice handle=1 count=2 overlapped=0 bytes=0G -> 0 written=2\n",
         "line 2: bytes are not hex: \"0G\""},
        {"SiUSBXp-trace 1\ncall 1 2 3 WriteDevice handle=1 count=2 overlapped=0 bytes=010 -> 0 written=2\n",
         "line 2: bytes are not hex digit pairs"},
        {"SiUSBXp-trace 1\ncall 1 2 3 WriteDevice handle=1 count=1 overlapped=0 bytes=0101 -> 0 written=2\n",
         "line 2: more bytes than count"},
        {"SiUSBXp-trace 1\ncall 1 2 3 ReadDevice handle=1 count=1 overlapped=0 -> 0 read=1 bytes=-\n",
         "line 2: bytes delivered do not match read and count"},
        {"SiUSBXp-trace 1\ncall 1 2 3 QueryReceiveQueue handle=1 -> 0 waiting=x queue-status=0\n",
         "line 2: waiting is not a number: \"x\""},
        {"SiUSBXp-trace 1\ncall 1 2 3 QueryReceiveQueue handle=1 -> 0 waiting=1\n",
         "line 2: QueryReceiveQueue line lacks queue-status"},
        {"SiUSBXp-trace 1\ncall 1 2 3 OpenDevice index=0 index=1 -> 0 handle=1\n", "line 2: index given twice"},
        {"SiUSBXp-trace 1\ncall 1 2 3 OpenDevice handle=1 -> 0 handle=1\n", "line 2: no handle in a OpenDevice line"},
        {"SiUSBXp-trace 1\ncall 1 2 3 QueryDeviceString index=0 option=0 -> 0 text=\"ZQ\n",
         "line 2: unterminated quoted text"},
        {"SiUSBXp-trace 1\ncall 1 2 3 QueryDeviceString index=0 option=0 -> 0 text=\"\\q\"\n", "line 2: bad escape in text"},
        {"SiUSBXp-trace 1\ncall x 2 3 CountDevices -> 0 count=1\n", "line 2: tick is not a number"},
        {"SiUSBXp-trace 1\ncall 1 2 3 CountDevices -> 99999999999 count=1\n", "line 2: status is not a number: \"99999999999\""},
        {"SiUSBXp-trace 1\n\n", "line 2: empty line"},
        {"SiUSBXp-trace 1\nreply 1\n", "line 2: unknown line kind \"reply\""},
        {"SiUSBXp-trace 1\nnote qpc-frequency 0\n", "line 2: qpc-frequency is not a number above 0"},
        {"SiUSBXp-trace 1\nstopped x\ncall 1 2 3 CountDevices -> 0 count=1\n", "line 3: a line after the stopped line"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        Trace trace;
        // A value no accepted trace could have set, so finding it again after the call shows that
        // the version was not written before the error was found.
        trace.version = 77;
        std::string error;
        EXPECT_FALSE(ParseTrace(c.text, trace, error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(77u, trace.version) << "a refused recording leaves the output untouched";
    }
}

// Lines are written while they and the stopped line fit; then the stopped line once; then nothing.
TEST(TraceFormat, BudgetStopsWithOneLastLine) {
    TraceBudget budget;
    // Less one for the string's terminating null, which is not written to the trace.
    const size_t stopLength = sizeof TraceStoppedLine - 1;
    // With the default reserve 250 bytes remain for lines: 100 and 150 fill them exactly, which is
    // still allowed, and one byte more brings the stopped line. The refused byte is not added to
    // `used`.
    budget.limit = static_cast<uint32_t>(stopLength + 250);
    EXPECT_EQ(WriteTheLine, SpendTraceBudget(budget, 100));
    EXPECT_EQ(WriteTheLine, SpendTraceBudget(budget, 150));
    EXPECT_EQ(WriteStoppedLine, SpendTraceBudget(budget, 1));
    EXPECT_EQ(DropTheLine, SpendTraceBudget(budget, 1));
    EXPECT_EQ(250u, budget.used.load()) << "written bytes, the stopped line's space aside";
    // The real limit: a line that would pass 256 MiB is refused even after a long run.
    TraceBudget full;
    // Leaves exactly 100 bytes before the stopped line's space, to test the default limit at its
    // edge without writing 256 MiB.
    full.used = TraceSizeLimit - static_cast<uint32_t>(stopLength) - 100;
    EXPECT_EQ(WriteTheLine, SpendTraceBudget(full, 100));
    EXPECT_EQ(WriteStoppedLine, SpendTraceBudget(full, 1));
}

// ------------------------------------------------------------------ folding

TraceCall Poll(uint32_t tickMs, uint32_t waiting, uint32_t handle = 1, uint32_t thread = 36) {
    TraceCall call;
    call.op = TraceQueryReceiveQueue;
    call.tick = tickMs;
    call.qpc = uint64_t(tickMs) * 1000u + 5;
    call.thread = thread;
    call.handle = handle;
    call.result = waiting;
    return call;
}

// Feeds the calls through the fold, as the recorder does, then ends the
// session; returns the trace's text after the header.
std::string Fold(const std::vector<TraceCall>& calls, std::vector<size_t>* runLengths = 0) {
    PollRun run;
    std::string out;
    std::vector<char> buffer(MaxFoldedLength);
    const uint8_t bytes[3] = {0x01, 0x01, 0xD5};
    for (const TraceCall& call : calls) {
        // A preset that FoldCall must overwrite: a poll that merely joins the run returns n = 0,
        // and a leftover 99 would then fail the check below.
        size_t runLength = 99;
        size_t n = FoldCall(run, call, bytes, buffer.data(), runLength);
        EXPECT_LE(runLength, n);
        // One entry per call; what the final flush writes is not among them.
        if (runLengths) runLengths->push_back(runLength);
        out.append(buffer.data(), n);
    }
    std::vector<char> last(MaxPollsLineLength);
    // Writes the run still open after the last call. When the last call was no poll there is none,
    // and it adds nothing, as the case with two writes shows.
    out.append(last.data(), FlushPollRun(run, last.data()));
    return out;
}

// Handle and thread match Poll's defaults, so a write ends a run by its operation alone. byteCount
// must stay 3, the size of the byte arrays that Fold and the cap test hand to FoldCall.
TraceCall Write(uint32_t tickMs) {
    TraceCall call = Call(TraceWriteDevice);
    call.tick = tickMs;
    call.qpc = uint64_t(tickMs) * 1000u + 5;
    call.handle = 1;
    call.count = 3;
    call.result = 3;
    call.bytesState = TraceValue;
    call.byteCount = 3;
    return call;
}

// Which polls fold into one line: the same handle, thread and whole answer,
// with nothing between them.
TEST(TraceFolding, OnlyIdenticalPollsInARowFold) {
    struct Case {
        const char* name;
        std::vector<TraceCall> calls;
        const char* expected;
    };
    // This and the variants below differ from Poll(3, 0) in one field each, so a case that fails
    // names the field the fold forgot to compare.
    TraceCall otherStatus = Poll(3, 0);
    otherStatus.status = 4;
    TraceCall otherQueue = Poll(3, 0);
    otherQueue.queueStatus = 2;
    TraceCall nullWaiting = Poll(3, 0);
    nullWaiting.resultState = TraceNull;
    TraceCall nullQueue = Poll(3, 0);
    nullQueue.queueStatusState = TraceNull;
    TraceCall counterBack = Poll(3, 0);
    // Earlier than the 2005 of the poll before it though later than the run's first 1005, so the
    // comparison must be with the run's last poll, not its first.
    counterBack.qpc = 1500;
    // In most of these cases two equal polls make a run and the third call ends it. A third poll
    // starts a run of its own, which is written as a plain call line since it holds a single poll.
    // Polls after a write start a new run even when they equal those before it, which keeps the
    // order of calls in the trace.
    const Case cases[] = {
        {"a run of three", {Poll(1, 0), Poll(2, 0), Poll(3, 0)},
         "polls 3 1 1005 3 3005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"},
        {"one poll stays a call line", {Poll(1, 0)},
         "call 1 1005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"},
        {"bytes waiting differ", {Poll(1, 0), Poll(2, 0), Poll(3, 1)},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 36 QueryReceiveQueue handle=1 -> 0 waiting=1 queue-status=0\n"},
        {"status differs", {Poll(1, 0), Poll(2, 0), otherStatus},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 36 QueryReceiveQueue handle=1 -> 4 waiting=0 queue-status=0\n"},
        {"queue status differs", {Poll(1, 0), Poll(2, 0), otherQueue},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=2\n"},
        {"no bytes-waiting argument", {Poll(1, 0), Poll(2, 0), nullWaiting},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 36 QueryReceiveQueue handle=1 -> 0 waiting=null queue-status=0\n"},
        {"no queue-status argument", {Poll(1, 0), Poll(2, 0), nullQueue},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=null\n"},
        {"another handle", {Poll(1, 0), Poll(2, 0), Poll(3, 0, 2)},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 36 QueryReceiveQueue handle=2 -> 0 waiting=0 queue-status=0\n"},
        {"another thread", {Poll(1, 0), Poll(2, 0), Poll(3, 0, 1, 40)},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 40 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"},
        {"the counter went back", {Poll(1, 0), Poll(2, 0), counterBack},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 1500 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"},
        {"another call between", {Poll(1, 0), Poll(2, 0), Write(3), Poll(4, 0), Poll(5, 0)},
         "polls 2 1 1005 2 2005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
         "call 3 3005 36 WriteDevice handle=1 count=3 overlapped=0 bytes=0101D5 -> 0 written=3\n"
         "polls 2 4 4005 5 5005 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"},
        {"other calls untouched", {Write(1), Write(2)},
         "call 1 1005 36 WriteDevice handle=1 count=3 overlapped=0 bytes=0101D5 -> 0 written=3\n"
         "call 2 2005 36 WriteDevice handle=1 count=3 overlapped=0 bytes=0101D5 -> 0 written=3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Fold(c.calls));
    }
}

// The run goes out before the call that ends it, in the same write; the
// part that is the run's line is told, for the stopped line at the limit.
TEST(TraceFolding, TheRunComesOutBeforeTheCallThatEndsIt) {
    std::vector<size_t> runLengths;
    const std::string text = Fold({Poll(1, 0), Poll(2, 0), Write(3)}, &runLengths);
    ASSERT_EQ(3u, runLengths.size());
    EXPECT_EQ(0u, runLengths[0]);
    EXPECT_EQ(0u, runLengths[1]);
    // The run's length includes its newline, so cutting the output there leaves a whole line.
    EXPECT_EQ(text.find('\n') + 1, runLengths[2]);
    EXPECT_EQ(0u, text.find("polls 2 "));
}

// A run that lasts goes out once a second, so a killed program's trace
// still shows the wait; the wait goes on in a new run.
TEST(TraceFolding, ALongRunIsWrittenEverySecond) {
    std::vector<TraceCall> calls;
    for (uint32_t ms = 0; ms <= 2500; ms += 10) {
        // The tick wraps during the run: 4294967000 + 1000 becomes 704. Poll derives its counter
        // from the wrapped tick, which would jump back and end the run, so the next line sets a
        // counter that keeps rising.
        calls.push_back(Poll(4294967000u + ms, 0));
        calls.back().qpc = 5000000u + ms * 1000u;
    }
    std::vector<size_t> runLengths;
    const std::string text = Fold(calls, &runLengths);
    // 251 polls, 10 ms apart, split as 101 + 101 + 49. The poll at 1000 ms still belongs to the
    // first run, and the one at 1010 ms opens the second; the flush writes the rest.
    EXPECT_EQ("polls 101 4294967000 5000000 704 6000000 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
              "polls 101 714 6010000 1714 7010000 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n"
              "polls 49 1724 7020000 2204 7500000 36 QueryReceiveQueue handle=1 -> 0 waiting=0 queue-status=0\n",
              text);
    EXPECT_NE(0u, runLengths[100]) << "the run goes out at the poll that makes it a second long, across the tick's wrap";
}

// A folded trace reads back to runs whose polls add up, with their first and
// last times; every line, written again, is the line it was read from.
TEST(TraceFolding, RunsReadBackWithTheirCountsAndTimes) {
    // Folds to four lines: three polls, one poll that sees a byte, the write, two polls; 3 + 1 + 1
    // + 2 gives the 7 recorded calls.
    std::vector<TraceCall> calls = {Poll(1, 0), Poll(2, 0), Poll(3, 0), Poll(4, 1), Write(5), Poll(6, 0), Poll(9, 0)};
    const std::string body = Fold(calls);
    Trace trace;
    std::string error;
    ASSERT_TRUE(ParseTrace(std::string("SiUSBXp-trace 2\nnote qpc-frequency 1000000\n") + body, trace, error)) << error;
    EXPECT_EQ(2u, trace.version);
    ASSERT_EQ(4u, trace.calls.size());
    EXPECT_EQ(7u, RecordedCallCount(trace));
    EXPECT_EQ(3u, trace.calls[0].repeat);
    EXPECT_EQ(1u, trace.calls[1].repeat);
    EXPECT_EQ(1u, trace.calls[1].result);
    EXPECT_EQ(TraceWriteDevice, trace.calls[2].op);
    EXPECT_EQ(2u, trace.calls[3].repeat);
    EXPECT_EQ(0u, CallTimeUs(trace, trace.calls[0]));
    // Counter 3005 less the first call's 1005 at 1 MHz. For a single call, as in the next check,
    // the last time is the same as its first.
    EXPECT_EQ(2000u, LastCallTimeUs(trace, trace.calls[0]));
    EXPECT_EQ(3000u, LastCallTimeUs(trace, trace.calls[1]));
    EXPECT_EQ(5000u, CallTimeUs(trace, trace.calls[3]));
    EXPECT_EQ(8000u, LastCallTimeUs(trace, trace.calls[3]));
    std::string again;
    std::vector<char> line(MaxFoldedLength);
    for (const TraceCall& call : trace.calls) {
        // Chooses between a polls line and a call line from the call itself, so one loop can
        // rebuild the whole body.
        again.append(line.data(), FormatReadLine(line.data(), call, trace.bytes.data() + call.bytesAt));
        EXPECT_EQ(CallLineText(trace, call) + "\n", std::string(line.data(), FormatReadLine(line.data(), call,
                                                                                          trace.bytes.data() + call.bytesAt)));
    }
    EXPECT_EQ(body, again);
}

// A recorder's session up to the cap: the run of polls in the making when
// the next line does not fit still goes out, then the stopped line; nothing
// after; the trace stays within its limit and reads back whole.
TEST(TraceFolding, AtTheCapTheRunGoesOutBeforeTheStoppedLine) {
    TraceBudget budget;
    // Room for the stopped line and for one polls line of the greatest length, so that the open
    // run can go out even when the line that ended it does not fit.
    budget.reserve = static_cast<uint32_t>(sizeof TraceStoppedLine - 1 + MaxPollsLineLength);
    budget.limit = 4000;
    std::string trace = "SiUSBXp-trace 2\n";
    // The header is in the trace already and must be counted, or the final size could pass the
    // limit by its length.
    budget.used = static_cast<uint32_t>(trace.size());
    PollRun run;
    std::vector<char> lines(MaxFoldedLength);
    const uint8_t bytes[3] = {0x01, 0x01, 0xD5};
    uint32_t ms = 0;
    bool stopped = false;
    std::string runAtTheStop;
    uint32_t writesOffered = 0;
    // The bound is there so that a budget that never stops fails the test instead of looping for
    // ever.
    while (ms < 100000) {
        // Each exchange: a packet, a run of empty polls, the poll that sees the reply.
        std::vector<TraceCall> calls = {Write(++ms), Poll(++ms, 0), Poll(++ms, 0), Poll(++ms, 0), Poll(++ms, 1)};
        for (const TraceCall& call : calls) {
            writesOffered += call.op == TraceWriteDevice;
            size_t runLength = 0;
            size_t n = FoldCall(run, call, bytes, lines.data(), runLength);
            bool thenStopped = false;
            // Returns how many of the n bytes may be written. At the cap that is the run's part
            // alone, and `thenStopped` asks the caller to add the stopped line itself.
            size_t out = SpendFoldedLines(budget, n, runLength, thenStopped);
            trace.append(lines.data(), out);
            if (thenStopped) {
                EXPECT_FALSE(stopped) << "the stopped line once";
                runAtTheStop.assign(lines.data(), runLength);
                trace += TraceStoppedLine;
                stopped = true;
            }
        }
        // Goes on after the stop to show that later calls add nothing. A write line takes at least
        // 85 bytes, so 50 of them alone would pass the 4000-byte limit and the stop comes before
        // this.
        if (stopped && writesOffered > 50) break;
    }
    ASSERT_TRUE(stopped);
    EXPECT_LE(trace.size(), budget.limit);
    Trace back;
    std::string error;
    // Also proves that nothing followed the stopped line, since the parser refuses any line after
    // it.
    ASSERT_TRUE(ParseTrace(trace, back, error)) << error;
    EXPECT_TRUE(back.stopped);
    // Here a run is always in the making when a line does not fit: it is the
    // last line before the stopped line.
    ASSERT_FALSE(runAtTheStop.empty());
    EXPECT_EQ(runAtTheStop + TraceStoppedLine, trace.substr(trace.size() - runAtTheStop.size() - (sizeof TraceStoppedLine - 1)));
    EXPECT_EQ(TraceQueryReceiveQueue, back.calls.back().op);
}

// The space kept below the limit lets a run's line out before the stopped line.
TEST(TraceFormat, BudgetKeepsTheReserveItIsGiven) {
    TraceBudget budget;
    budget.reserve = 300;
    budget.limit = 1000;
    // 1000 less the reserve of 300 leaves 700, which one line may fill to the last byte; the next
    // byte is refused and not counted.
    EXPECT_EQ(WriteTheLine, SpendTraceBudget(budget, 700));
    EXPECT_EQ(WriteStoppedLine, SpendTraceBudget(budget, 1));
    EXPECT_EQ(700u, budget.used.load());
}

}  // namespace

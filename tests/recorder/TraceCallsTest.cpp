// A library call taken into its trace line by its operation's row, and a
// recorded line given back to a caller: what the recording DLL and the
// replay device do with every call.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "TraceCalls.h"
#include "TraceFormat.h"

namespace {

// The line of a bound call after the library answered `status`, without its times.
std::string LineOf(BoundCall bound, uint32_t status) {
    // The bound call points at the caller's variables rather than holding copies of their results,
    // so these must outlive this function. The out-values are already in place before either step
    // runs, and the status comes in separately.
    TakeArguments(bound);
    TakeResults(bound, status);
    std::vector<char> buffer(MaxTraceLineLength);
    std::string line(buffer.data(), FormatCallLine(buffer.data(), bound.call, CallBytes(bound)));
    // The times stand before the operation's name, so cutting there leaves a line that is the same
    // on every run.
    return line.substr(line.find(TraceOperationName(bound.call.op)));
}

// The rows share these variables and depend on their order: a row that sets nothing sees what an
// earlier one left. "write without buffer" expects written=2 from the row before it, so moving or
// removing rows can change expected lines.
TEST(TraceCalls, EachResultIsTakenAsItsFieldsFormSays) {
    uint32_t value = 0, other = 0;
    uint8_t buffer[DeviceStringSize];
    char text[DeviceStringSize];
    struct Case {
        const char* name;
        std::function<BoundCall()> call;  // binds the call and plays the library's part
        uint32_t status;
        const char* expected;
    };
    // Each lambda captures by reference and runs only when the loop reaches its row. Binding while
    // the table is built would let later rows overwrite the values before they were read.
    const Case cases[] = {
        {"count", [&] { value = 3; return BindCountDevices(&value); }, 0, "CountDevices -> 0 count=3\n"},
        {"count without out-argument", [&] { return BindCountDevices(nullptr); }, 0, "CountDevices -> 0 count=null\n"},
        {"string up to its NUL",
         [&] {
             // The x's behind the NUL would show up in the line if the copy ran past the string's
             // end.
             memset(text, 'x', sizeof text);
             strcpy(text, "ZQ~");
             return BindQueryDeviceString(1, text, 0);
         },
         0, "QueryDeviceString index=1 option=0 -> 0 text=\"ZQ~\"\n"},
        {"string of a whole buffer, no NUL",
         [&] {
             // With no NUL anywhere, only the buffer's size can stop the copy. The null expected
             // text sends this row to the loop's else branch, which builds its long line from
             // DeviceStringSize.
             memset(text, 'y', sizeof text);
             return BindQueryDeviceString(0, text, 2);
         },
         0, nullptr},
        {"failed string", [&] { return BindQueryDeviceString(0, text, 0); }, 2,
         "QueryDeviceString index=0 option=0 -> 2 text=-\n"},
        {"string without buffer", [&] { return BindQueryDeviceString(0, nullptr, 0); }, 0,
         "QueryDeviceString index=0 option=0 -> 0 text=null\n"},
        {"read delivers what it says it read",
         [&] {
             value = 2;
             buffer[0] = 0xD5;
             buffer[1] = 0x0A;
             // A third byte beyond the reported two: the caller asked for 9, yet only D50A may
             // appear.
             buffer[2] = 0xEE;
             return BindReadDevice(7, buffer, 9, &value, nullptr);
         },
         0, "ReadDevice handle=7 count=9 overlapped=0 -> 0 read=2 bytes=D50A\n"},
        {"read that says more than asked delivers what was asked",
         [&] {
             // The bytes kept are the smaller of read and count: 5 reported against 1 asked gives
             // one byte, D5, left in the buffer by the previous row. The line still records read=5
             // as reported.
             value = 5;
             return BindReadDevice(7, buffer, 1, &value, nullptr);
         },
         0, "ReadDevice handle=7 count=1 overlapped=0 -> 0 read=5 bytes=D5\n"},
        {"failed read delivers nothing",
         [&] {
             value = 2;
             return BindReadDevice(7, buffer, 9, &value, nullptr);
         },
         1, "ReadDevice handle=7 count=9 overlapped=0 -> 1 read=2 bytes=-\n"},
        {"read without count out-argument delivers nothing", [&] { return BindReadDevice(7, buffer, 9, nullptr, nullptr); },
         0, "ReadDevice handle=7 count=9 overlapped=0 -> 0 read=null bytes=-\n"},
        {"write sends its count of bytes",
         [&] {
             // The bytes of a write are an argument, so they stand before the arrow and their
             // number comes from the count passed in, not from the written result.
             value = 2;
             buffer[0] = 0x01;
             buffer[1] = 0xFF;
             return BindWriteDevice(7, buffer, 2, &value, nullptr);
         },
         0, "WriteDevice handle=7 count=2 overlapped=0 bytes=01FF -> 0 written=2\n"},
        {"write without buffer", [&] { return BindWriteDevice(7, nullptr, 2, &value, nullptr); }, 0,
         "WriteDevice handle=7 count=2 overlapped=0 bytes=null -> 0 written=2\n"},
        {"flush", [&] { return BindFlushDevice(7, 1, 0); }, 0, "FlushDevice handle=7 transmit=1 receive=0 -> 0\n"},
        {"queue without status out-argument",
         [&] {
             value = 4;
             return BindQueryReceiveQueue(7, &value, nullptr);
         },
         0, "QueryReceiveQueue handle=7 -> 0 waiting=4 queue-status=null\n"},
        {"queue",
         [&] {
             // A real zero is printed as 0, which keeps it apart from the null of a missing
             // out-argument.
             value = 0;
             other = 1;
             return BindQueryReceiveQueue(7, &value, &other);
         },
         0, "QueryReceiveQueue handle=7 -> 0 waiting=0 queue-status=1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = LineOf(c.call(), c.status);
        if (c.expected) EXPECT_EQ(c.expected, line);
        else EXPECT_EQ("QueryDeviceString index=0 option=2 -> 0 text=\"" + std::string(DeviceStringSize, 'y') + "\"\n", line);
    }
}

// The recorded line of `text`, read back.
TraceCall Recorded(const std::string& text, Trace& trace) {
    std::string error;
    EXPECT_TRUE(ParseTrace("SiUSBXp-trace 2\ncall 1 1 1 " + text + "\n", trace, error)) << error;
    return trace.calls.empty() ? TraceCall() : trace.calls[0];
}

TEST(TraceCalls, ARecordedCallGivesEachOutArgumentItsValue) {
    Trace trace;
    uint32_t read = 99;
    // The fourth byte is a guard: a recorded read of 3 must leave 0x77 alone.
    uint8_t buffer[4] = {0, 0, 0, 0x77};
    TraceCall call = Recorded("ReadDevice handle=7 count=3 overlapped=0 -> 0 read=3 bytes=D50A01", trace);
    GiveResults(call, trace.bytes.data() + call.bytesAt, BindReadDevice(7, buffer, 3, &read, nullptr));
    EXPECT_EQ(3u, read);
    EXPECT_EQ(std::vector<uint8_t>({0xD5, 0x0A, 0x01, 0x77}), std::vector<uint8_t>(buffer, buffer + 4));

    // A value recorded as null was not there to give: the caller's stays.
    uint32_t waiting = 99, status = 98;
    call = Recorded("QueryReceiveQueue handle=7 -> 0 waiting=2 queue-status=null", trace);
    GiveResults(call, nullptr, BindQueryReceiveQueue(7, &waiting, &status));
    EXPECT_EQ(2u, waiting);
    EXPECT_EQ(98u, status);
    // A caller that passes no out-argument gets nothing written.
    GiveResults(call, nullptr, BindQueryReceiveQueue(7, nullptr, nullptr));

    // A string ends at its NUL; one of a whole buffer has no space left for it.
    char text[DeviceStringSize];
    memset(text, 'x', sizeof text);
    // The doubled backslash puts the escape itself into the trace line, and parsing turns it into
    // the single byte 1.
    call = Recorded("QueryDeviceString index=0 option=0 -> 0 text=\"ZQ\\x01\"", trace);
    GiveResults(call, trace.bytes.data() + call.bytesAt, BindQueryDeviceString(0, text, 0));
    EXPECT_STREQ("ZQ\x01", text);
    // Filling again removes the NUL left by the shorter string, so the whole-buffer comparison
    // below sees only what this call writes.
    memset(text, 'x', sizeof text);
    call = Recorded("QueryDeviceString index=0 option=0 -> 0 text=\"" + std::string(DeviceStringSize, 'y') + "\"", trace);
    GiveResults(call, trace.bytes.data() + call.bytesAt, BindQueryDeviceString(0, text, 0));
    EXPECT_EQ(std::string(DeviceStringSize, 'y'), std::string(text, sizeof text));
    // A failed string gives nothing.
    memset(text, 'x', sizeof text);
    call = Recorded("QueryDeviceString index=0 option=0 -> 2 text=-", trace);
    GiveResults(call, trace.bytes.data() + call.bytesAt, BindQueryDeviceString(0, text, 0));
    // An empty string written on failure would be caught too, since its NUL would replace the
    // first x.
    EXPECT_EQ('x', text[0]);
}

}  // namespace

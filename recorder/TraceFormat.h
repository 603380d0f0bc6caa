// The trace that the recording SiUSBXp.dll writes and the replay device
// reads: one line per library call, plain text. This comment is the format's
// one description; the writer and the reader below both follow it.
//
// Lines end in LF. The first line names the format and its version:
//
//   SiUSBXp-trace 2
//
// (version 1, still read, is version 2 without polls lines). Then lines of
// these kinds, each starting with its kind:
//
//   note KEY TEXT           facts about the session, before the first call:
//                             note program Brannic.exe
//                             note program-sha256 HEX64
//                             note started 2026-12-24 00:10:02 (local time)
//                             note qpc-frequency 10000000
//                             note image ZQ_201201222012.bin bytes=N sha256=HEX64
//                             note image ZQ_201201222012.bin unreadable (error 2)
//                             note firmware version=1.4 device-code=0x82
//                             note library SiUSBXp.vendor.dll
//                             note trace-path-refused trace.txt (error 5)
//                           files are named by file name only: a trace is sent
//                           away, the folders of the person's machine stay home.
//                           The image is the file Brannic reads from its working
//                           folder; a program that carries its firmware (Zelvane)
//                           notes that firmware's version ("none" without one) and
//                           device code instead. HEX64 is a SHA-256 in lower case.
//   note ended open-handles=N
//                           the process ended (the last line): N device handles
//                           were open then, opened and not closed, so N > 0 is a
//                           program ended while at work (its window closed)
//   missing TEXT            what the recorder could not find (the maker's library,
//                           one of its ordinals); every call then fails with status 2,
//                           as the library fails with no device attached
//   call TICK QPC THREAD OPERATION ARGUMENT... -> STATUS RESULT...
//                           one library call, written when it returns
//   polls COUNT TICK QPC LAST-TICK LAST-QPC THREAD QueryReceiveQueue handle=N -> STATUS waiting=N queue-status=N
//                           COUNT (2 or more) receive-queue polls in a row, by one
//                           thread on one handle, that got the same answer: status,
//                           waiting and queue-status ("null" included); TICK QPC
//                           are the first poll's times, LAST-TICK LAST-QPC the last's
//                           (never before the first: a poll whose counter went
//                           back starts a new run)
//   stopped TEXT            the trace reached its size limit: the last line
//
// A run of polls is written when a call that does not belong to it comes,
// when the session ends, before the stopped line, and once it has lasted
// FoldFlushMs: a program that polls a silent device for ever leaves a line
// a second, so that a trace of a killed program still shows its wait.
//
// In a call line TICK is GetTickCount and QPC QueryPerformanceCounter when the
// call was made, THREAD the calling thread's id, STATUS the status returned;
// all decimal. Arguments and results are KEY=VALUE words, those of each
// operation in the order of its row in the table of operations
// (BridgeOperations.h), which gives each field's word and form:
//
//   OPERATION          ARGUMENTS                                RESULTS
//   CountDevices                                                count=N
//   QueryDeviceString  index=N option=N                         text="..."
//   OpenDevice         index=N                                  handle=N
//   CloseDevice        handle=N
//   ReadDevice         handle=N count=N overlapped=N            read=N bytes=HEX
//   WriteDevice        handle=N count=N overlapped=N bytes=HEX  written=N
//   FlushDevice        handle=N transmit=N receive=N
//   QueryReceiveQueue  handle=N                                 waiting=N queue-status=N
//
// Numbers are unsigned decimal. A result is the value its out-argument held
// after the call, whatever the status; "null" when the caller passed none.
// HEX is upper-case digit pairs, "-" for no bytes: the bytes sent (WriteDevice,
// at most MaxTraceBytes of them) and the bytes delivered (ReadDevice, the first
// `read` of them, none when the call failed). text is the string in the
// buffer up to its NUL (at most 256 bytes) in double quotes, with \" \\ and
// \xHH for every byte outside printable ASCII; "-" when the call failed.
#ifndef KIT_RECORDER_TRACE_FORMAT_H
#define KIT_RECORDER_TRACE_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "BridgeOperations.h"

static const char TraceFormatName[] = "SiUSBXp-trace";
static const uint32_t TraceFormatVersion = 2;
static const uint32_t OldestTraceFormatVersion = 1;

// The status every call returns when the maker's library or one of its
// ordinals is missing: the library's answer with no device attached.
static const uint32_t NoLibraryStatus = 2;

// The trace stops growing here, with a last line that says so.
static const uint32_t TraceSizeLimit = 256u << 20;
static const char TraceStoppedLine[] = "stopped recording: the trace reached its limit of 256 MiB\n";

// Bytes of one write recorded at most, and the longest line that can come of it.
static const uint32_t MaxTraceBytes = 4096;
static const size_t MaxTraceLineLength = 2 * MaxTraceBytes + 256;
// The longest polls line, and the most one call can have written at once:
// the run of polls it ends and its own line.
static const size_t MaxPollsLineLength = 200;
static const size_t MaxFoldedLength = MaxPollsLineLength + MaxTraceLineLength;
// A run of polls is written out once it has lasted this long by the tick.
static const uint32_t FoldFlushMs = 1000;

// TraceCountDevices, ... TraceQueryReceiveQueue: one per row of the table of
// operations, in its order; the trace names each as the library does.
enum TraceOperation {
#define KIT_TRACE_OPERATION(ordinal, Name, Short, scenario, bytes, params, args, ...) Trace##Name,
    KIT_BRIDGE_OPERATIONS(KIT_TRACE_OPERATION)
#undef KIT_TRACE_OPERATION
    TraceOperationCount
};
static_assert(int(TraceOperationCount) == int(BridgeOperationCount), "one operation per row of the table");

const char* TraceOperationName(TraceOperation op);

// What a value of the line held: a value, "null" (no out-argument), or "-"
// (no bytes, or a string not recorded because the call failed).
enum TraceValueState { TraceValue, TraceNull, TraceNone };

// One call. Which fields count depends on the operation (table above).
struct TraceCall {
    TraceOperation op = TraceCountDevices;
    uint32_t tick = 0;
    uint64_t qpc = 0;
    uint32_t thread = 0;
    // arguments
    uint32_t index = 0;
    uint32_t option = 0;
    uint32_t handle = 0;
    uint32_t count = 0;
    uint32_t overlapped = 0;
    uint32_t transmit = 0;
    uint32_t receive = 0;
    // results
    uint32_t status = 0;
    uint32_t result = 0;          // count, handle, read, written or waiting
    TraceValueState resultState = TraceValue;
    uint32_t queueStatus = 0;     // QueryReceiveQueue only
    TraceValueState queueStatusState = TraceValue;
    // the bytes of the call: sent, delivered, or the string
    TraceValueState bytesState = TraceNone;
    uint32_t byteCount = 0;
    uint32_t bytesAt = 0;         // reader: offset in Trace::bytes
    // a run of identical polls (polls line): how many, and the last one's times
    uint32_t repeat = 1;
    uint32_t lastTick = 0;
    uint64_t lastQpc = 0;
    // reader: where the call's line is
    uint32_t line = 0;
    size_t textAt = 0;
    size_t textLength = 0;
};

// Where a call keeps each field of the table of fields: a number (an
// argument, or a result with whether it was given), or the call's bytes
// (sent, delivered, the string), whose state is bytesState.
struct TraceFieldPlace {
    uint32_t TraceCall::*value;         // null for the bytes
    TraceValueState TraceCall::*state;  // null for an argument
};
constexpr TraceFieldPlace TraceFieldPlaceOf(TraceField field) {
    switch (field) {
    case FieldIndex: return {&TraceCall::index, nullptr};
    case FieldOption: return {&TraceCall::option, nullptr};
    case FieldHandle: return {&TraceCall::handle, nullptr};
    case FieldCount: return {&TraceCall::count, nullptr};
    case FieldOverlapped: return {&TraceCall::overlapped, nullptr};
    case FieldTransmit: return {&TraceCall::transmit, nullptr};
    case FieldReceive: return {&TraceCall::receive, nullptr};
    case FieldDeviceCount:
    case FieldOpenedHandle:
    case FieldRead:
    case FieldWritten:
    case FieldWaiting: return {&TraceCall::result, &TraceCall::resultState};
    case FieldQueueStatus: return {&TraceCall::queueStatus, &TraceCall::queueStatusState};
    case FieldSent:
    case FieldDelivered:
    case FieldText: return {nullptr, &TraceCall::bytesState};
    case NoTraceField:
    case TraceFieldEnd: break;
    }
    return {nullptr, nullptr};
}

// Formats the call's line, LF included, into `out` (MaxTraceLineLength bytes
// at least); `bytes` are the call's byteCount bytes. Returns the length.
size_t FormatCallLine(char* out, const TraceCall& call, const uint8_t* bytes);
// The same line up to and without " -> ": what the caller handed in.
size_t FormatCallArguments(char* out, const TraceCall& call, const uint8_t* bytes);

// A run of identical receive-queue polls in the making.
struct PollRun {
    uint32_t count = 0;         // 0: no run
    TraceCall first;
    uint32_t lastTick = 0;
    uint64_t lastQpc = 0;
};

// Takes one call as it returns and writes into `out` (MaxFoldedLength bytes
// at least) the lines due now: the line of the run of polls the call ends,
// if any, then the call's own line, unless the call is a poll kept in the
// run. `runLength` gets the length of the run's line. Returns the length.
size_t FoldCall(PollRun& run, const TraceCall& call, const uint8_t* bytes, char* out, size_t& runLength);
// The line of the run in the making, if any, into `out`; the run is over.
size_t FlushPollRun(PollRun& run, char* out);
// The line a call read back came from: a polls line for a run of polls.
size_t FormatReadLine(char* out, const TraceCall& call, const uint8_t* bytes);
// Do the two polls have the same handle, thread and answer?
bool SamePoll(const TraceCall& a, const TraceCall& b);

// What the notes say of the session; empty or false where a note is absent
// (traces of older recorders have none of these).
struct TraceFacts {
    std::string program;              // note program: a file name
    std::string programSha256;        // note program-sha256
    bool imageNoted = false;          // note image
    bool imageRead = false;           // ... with its size and digest
    uint64_t imageBytes = 0;
    std::string imageSha256;
    bool firmwareNoted = false;       // note firmware
    std::string firmwareVersion;      // "1.4", or "none"
    uint32_t firmwareDeviceCode = 0;
    bool ended = false;               // note ended
    uint32_t openHandlesAtEnd = 0;
};

// The firmware note's facts as the note writes them: "version=1.4
// device-code=0x82", the text a program that carries its firmware exports
// (EmbeddedFirmwareFacts).
std::string FirmwareNoteText(const TraceFacts& facts);

// A whole recording, as read back.
struct Trace {
    uint32_t version = 0;
    uint64_t qpcFrequency = 0;          // 0: not noted
    std::vector<std::string> notes;     // note and missing lines, as they stand
    std::vector<TraceCall> calls;       // a polls line is one call with its repeat
    std::vector<uint8_t> bytes;         // every call's bytes, one after the other
    bool stopped = false;               // ends with a stopped line
    TraceFacts facts;
    std::string text;                   // the recording itself
};

// Reads a recording. On error returns false with "line N: reason".
bool ParseTrace(const std::string& text, Trace& out, std::string& error);
// How many library calls the recording holds, every poll of a run counted.
uint64_t RecordedCallCount(const Trace& trace);
// The text of a call's line in its recording, without the LF.
std::string CallLineText(const Trace& trace, const TraceCall& call);
// The call's time in microseconds since the recording's first call: by the
// high-resolution counter where its frequency is noted, else by the tick.
uint64_t CallTimeUs(const Trace& trace, const TraceCall& call);
// The same for the last poll of a run (the call itself for a call line).
uint64_t LastCallTimeUs(const Trace& trace, const TraceCall& call);

// The size limit, kept line by line and safe to call from several threads:
// a line is written while it and the stopped line still fit; the first line
// that does not is replaced by the stopped line; every later one is dropped.
enum BudgetVerdict { WriteTheLine, WriteStoppedLine, DropTheLine };

struct TraceBudget {
    uint32_t limit = TraceSizeLimit;
    // Space kept below the limit: the stopped line's, and what else the
    // writer must still write before it (the recorder: a run of polls).
    uint32_t reserve = sizeof TraceStoppedLine - 1;
    std::atomic<uint32_t> used{0};
    std::atomic<bool> stopped{false};
};

BudgetVerdict SpendTraceBudget(TraceBudget& budget, size_t length);

// The same for the lines FoldCall gave (`length` bytes, the first
// `runLength` the run's line): returns how many of them to write; when they
// do not fit, the run's line still goes out, in the space kept for it
// (budget.reserve must hold it), and `thenStopped` says the stopped line
// follows.
size_t SpendFoldedLines(TraceBudget& budget, size_t length, size_t runLength, bool& thenStopped);

#endif

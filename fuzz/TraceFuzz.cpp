// The trace reader over arbitrary text, as a technician's recording may be:
// a rejection names its line; every call of an accepted recording (a run of
// polls included), written out again, reads back as the same call and the
// same line; and its calls, one by one through the recorder's folding, read
// back as the same calls, runs of polls counted.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "TraceFormat.h"

// The most polls the fold check writes out one by one for one input.
static const uint64_t MostExpandedCalls = 1u << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    Trace trace;
    std::string error;
    if (!ParseTrace(text, trace, error)) {
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
        return 0;
    }
    std::vector<char> line(MaxFoldedLength);
    for (const TraceCall& call : trace.calls) {
        FUZZ_CHECK(call.bytesAt + call.byteCount <= trace.bytes.size());
        size_t n = FormatReadLine(line.data(), call, trace.bytes.data() + call.bytesAt);
        FUZZ_CHECK(n <= (call.repeat > 1 ? MaxPollsLineLength : MaxTraceLineLength));
        FUZZ_CHECK(call.repeat == 1 || (trace.version == 2 && call.op == TraceQueryReceiveQueue));
        Trace again;
        std::string againError;
        if (!ParseTrace("SiUSBXp-trace 2\n" + std::string(line.data(), n), again, againError)) {
            fprintf(stderr, "written call does not read back: %s\n%.*s", againError.c_str(), static_cast<int>(n),
                    line.data());
            abort();
        }
        FUZZ_CHECK(again.calls.size() == 1);
        const TraceCall& back = again.calls[0];
        FUZZ_CHECK(back.op == call.op && back.status == call.status && back.result == call.result &&
                   back.handle == call.handle && back.count == call.count && back.byteCount == call.byteCount &&
                   back.repeat == call.repeat && back.lastTick == call.lastTick && back.lastQpc == call.lastQpc &&
                   back.queueStatus == call.queueStatus && back.queueStatusState == call.queueStatusState);
        FUZZ_CHECK(std::equal(again.bytes.begin(), again.bytes.end(), trace.bytes.begin() + call.bytesAt));
    }
    // Fold the calls as the recorder does (the runs written out poll by
    // poll first) and read the result back: the same calls in the same
    // order, each poll of a run counted once. A folded line may stand for
    // millions of polls; written out one by one they would only measure the
    // fuzzer's patience, so such inputs stop here.
    if (RecordedCallCount(trace) > MostExpandedCalls) return 0;
    PollRun run;
    std::string folded = "SiUSBXp-trace 2\n";
    std::vector<char> lines(MaxFoldedLength);
    std::vector<const TraceCall*> expanded;
    for (const TraceCall& call : trace.calls) {
        for (uint32_t i = 0; i < call.repeat; ++i) {
            TraceCall one = call;
            one.repeat = 1;
            if (i + 1 == call.repeat && call.repeat > 1) one.tick = call.lastTick, one.qpc = call.lastQpc;
            size_t runLength = 0;
            size_t n = FoldCall(run, one, trace.bytes.data() + call.bytesAt, lines.data(), runLength);
            FUZZ_CHECK(runLength <= n && n <= MaxFoldedLength);
            folded.append(lines.data(), n);
            expanded.push_back(&call);
        }
    }
    folded.append(lines.data(), FlushPollRun(run, lines.data()));
    Trace back;
    std::string backError;
    if (!ParseTrace(folded, back, backError)) {
        fprintf(stderr, "folded calls do not read back: %s\n", backError.c_str());
        abort();
    }
    FUZZ_CHECK(RecordedCallCount(back) == expanded.size());
    size_t at = 0;
    for (const TraceCall& call : back.calls) {
        FUZZ_CHECK(call.repeat >= 1 && at + call.repeat <= expanded.size());
        for (uint32_t i = 0; i < call.repeat; ++i, ++at) {
            const TraceCall& want = *expanded[at];
            FUZZ_CHECK(call.op == want.op && call.status == want.status && call.result == want.result &&
                       call.resultState == want.resultState && call.handle == want.handle &&
                       call.thread == want.thread && call.queueStatus == want.queueStatus &&
                       call.queueStatusState == want.queueStatusState && call.byteCount == want.byteCount);
        }
    }
    return 0;
}

// A library call as a call of the trace, for the two that stand between a
// program and the library: the recording DLL takes each call's arguments and
// results into its line; the replay device holds a call against the recorded
// one and gives the recorded results back. Bind<Name>, one per operation,
// says which parameter is which field of the operation's row in the table of
// operations; everything else goes by the row.
#ifndef KIT_RECORDER_TRACE_CALLS_H
#define KIT_RECORDER_TRACE_CALLS_H

#include <stdint.h>

#include "BridgeOperations.h"
#include "TraceFormat.h"

// A call in the making: its arguments taken into `call`, and where its
// results come from and go, one per field of the row's results, in order.
struct BoundCall {
    TraceCall call;
    const void* sent = nullptr;                // the bytes sent, for a TraceHex argument
    void* results[MaxTraceFields] = {};        // each result's out-argument or buffer
};

inline BoundCall BoundFor(TraceOperation op) {
    BoundCall bound;
    bound.call.op = op;
    return bound;
}

// An address as the trace keeps it: its low 32 bits (the programs are 32-bit).
inline uint32_t TraceAddressOf(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// clang-format off
inline BoundCall BindCountDevices(uint32_t* count) {
    BoundCall b = BoundFor(TraceCountDevices);
    b.results[0] = count;
    return b;
}

inline BoundCall BindQueryDeviceString(uint32_t index, char* buffer256, uint32_t option) {
    BoundCall b = BoundFor(TraceQueryDeviceString);
    b.call.index = index;
    b.call.option = option;
    b.results[0] = buffer256;
    return b;
}

inline BoundCall BindOpenDevice(uint32_t index, uint32_t* handle) {
    BoundCall b = BoundFor(TraceOpenDevice);
    b.call.index = index;
    b.results[0] = handle;
    return b;
}

inline BoundCall BindCloseDevice(uint32_t handle) {
    BoundCall b = BoundFor(TraceCloseDevice);
    b.call.handle = handle;
    return b;
}

inline BoundCall BindReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead, void* overlapped) {
    BoundCall b = BoundFor(TraceReadDevice);
    b.call.handle = handle;
    b.call.count = count;
    b.call.overlapped = TraceAddressOf(overlapped);
    b.results[0] = bytesRead;
    b.results[1] = buffer;
    return b;
}

inline BoundCall BindWriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten,
                                 void* overlapped) {
    BoundCall b = BoundFor(TraceWriteDevice);
    b.call.handle = handle;
    b.call.count = count;
    b.call.overlapped = TraceAddressOf(overlapped);
    b.sent = buffer;
    b.results[0] = bytesWritten;
    return b;
}

inline BoundCall BindFlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive) {
    BoundCall b = BoundFor(TraceFlushDevice);
    b.call.handle = handle;
    b.call.transmit = transmit;
    b.call.receive = receive;
    return b;
}

inline BoundCall BindQueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
    BoundCall b = BoundFor(TraceQueryReceiveQueue);
    b.call.handle = handle;
    b.results[0] = bytesWaiting;
    b.results[1] = queueStatus;
    return b;
}
// clang-format on

// The bytes sent, as the line keeps them: as many as the count argument
// says, at most MaxTraceBytes; "null" without a buffer. Before the call.
void TakeArguments(BoundCall& bound);
// After the call: its status, and each result from its out-argument (null
// when none was passed): the bytes delivered are the first the result before
// them says, never more than asked, none when the call failed; the string
// is the buffer up to its NUL, none when the call failed.
void TakeResults(BoundCall& bound, uint32_t status);
// The bytes of the call the line shows: sent, delivered or the string.
const uint8_t* CallBytes(const BoundCall& bound);
// Gives the caller the results of `recorded` (whose bytes are `bytes`): each
// out-argument it passed gets the recorded value where one was recorded; a
// string is ended by its NUL where the buffer has space for it.
void GiveResults(const TraceCall& recorded, const uint8_t* bytes, const BoundCall& bound);

#endif

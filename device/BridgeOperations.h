// The eight operations of the bridge library SiUSBXp.dll, in one table, and
// the one record of them: a struct of eight function pointers.
//
// Every place that lists the operations expands the table: the programs'
// binding (usb/), the native binding (native/), the simulated device and its
// replay (sim/), the recording DLL and its trace names (recorder/), and the
// CMake that writes the three .def files (kit_bridge_def in
// device/CMakeLists.txt reads the rows below as text, so each stays on a line
// of its own in this form).
//
// The library's ABI: __stdcall on Windows, every argument 32 bits, status
// 0 = success; imported by ordinal only; the library exports each
// operation at its ordinal under its name, which the programs check at
// start; the handle, string options and string size below.
//
// KIT_BRIDGE_OPERATIONS(X) calls X once per operation, in ordinal order, with
//   ordinal     the library's export ordinal
//   Name        the library's name of it, the trace's word (TraceName)
//   Short       the enum word of the simulated device (sim::OpShort)
//   "scenario"  the scenario's word ("fail read 3")
//   bytes       the bytes of its arguments on the stack (the .def's Name@bytes)
//   (params)    its parameter list
//   (args)      the same parameters as an argument list
//   (arguments) its fields in the trace before " -> ", in their order
//   (results)   its fields in the trace after the status, in their order
// The fields are those of KIT_TRACE_FIELDS below; the trace writer, its
// reader, the fields a line must give, the recorder's taking of results and
// the replay's giving of them all go by these two columns.
#ifndef KIT_BRIDGE_OPERATIONS_H
#define KIT_BRIDGE_OPERATIONS_H

#include <stdint.h>

#if defined(_WIN32)
#define BRIDGE_CALL __stdcall
#else
#define BRIDGE_CALL
#endif

// Device handle value that stands for "no open device".
static const uint32_t NoDeviceHandle = 0xFFFFFFFFu;

// QueryDeviceString options.
static const uint32_t SerialStringOption = 0;
static const uint32_t ProductStringOption = 2;

// Size of the buffer QueryDeviceString fills, NUL included.
static const uint32_t DeviceStringSize = 256;

// clang-format off
#define KIT_BRIDGE_OPERATIONS(X) \
    X(1, CountDevices, Count, "count", 4, (uint32_t* count), (count), \
      (), (FieldDeviceCount)) \
    X(2, QueryDeviceString, String, "string", 12, (uint32_t index, char* buffer256, uint32_t option), (index, buffer256, option), \
      (FieldIndex, FieldOption), (FieldText)) \
    X(3, OpenDevice, Open, "open", 8, (uint32_t index, uint32_t* handle), (index, handle), \
      (FieldIndex), (FieldOpenedHandle)) \
    X(4, CloseDevice, Close, "close", 4, (uint32_t handle), (handle), \
      (FieldHandle), ()) \
    X(6, ReadDevice, Read, "read", 20, (uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead, void* overlapped), (handle, buffer, count, bytesRead, overlapped), \
      (FieldHandle, FieldCount, FieldOverlapped), (FieldRead, FieldDelivered)) \
    X(7, WriteDevice, Write, "write", 20, (uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten, void* overlapped), (handle, buffer, count, bytesWritten, overlapped), \
      (FieldHandle, FieldCount, FieldOverlapped, FieldSent), (FieldWritten)) \
    X(9, FlushDevice, Flush, "flush", 12, (uint32_t handle, uint32_t transmit, uint32_t receive), (handle, transmit, receive), \
      (FieldHandle, FieldTransmit, FieldReceive), ()) \
    X(12, QueryReceiveQueue, Queue, "queue", 12, (uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus), (handle, bytesWaiting, queueStatus), \
      (FieldHandle), (FieldWaiting, FieldQueueStatus))
// clang-format on

// Each operation's place in the table, from 0.
enum BridgeOperation {
#define KIT_BRIDGE_INDEX(ordinal, Name, Short, scenario, bytes, params, args, ...) Bridge##Name,
    KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_INDEX)
#undef KIT_BRIDGE_INDEX
    BridgeOperationCount
};

// One library: the maker's, the simulated device, the replay of a recording.
struct BridgeOperations {
#define KIT_BRIDGE_MEMBER(ordinal, Name, Short, scenario, bytes, params, args, ...) uint32_t(BRIDGE_CALL* Name) params;
    KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_MEMBER)
#undef KIT_BRIDGE_MEMBER
};

// The fields of the trace: every argument and result a call line can
// carry, with its word in the line and its form:
//   TraceNumber   an argument, decimal
//   TraceAddress  an argument that is an address (the overlapped pointer):
//                 decimal, recorded but never compared, as it differs from
//                 run to run
//   TraceResult   the value an out-argument held after the call, decimal;
//                 "null" when the caller passed none
//   TraceHex      bytes as upper-case hex digit pairs, "-" for none, "null"
//                 for no buffer: as an argument the bytes sent (the count
//                 argument's, at most MaxTraceBytes), as a result the bytes
//                 delivered (the first of them the result before it says)
//   TraceQuoted   a string in double quotes, up to its NUL (the buffer is
//                 DeviceStringSize bytes), "-" when the call failed
// A word may stand for two fields, one an argument and one a result.
enum TraceForm { TraceNumber, TraceAddress, TraceResult, TraceHex, TraceQuoted };

// clang-format off
#define KIT_TRACE_FIELDS(F) \
    F(FieldIndex,         "index",        TraceNumber) \
    F(FieldOption,        "option",       TraceNumber) \
    F(FieldHandle,        "handle",       TraceNumber) \
    F(FieldCount,         "count",        TraceNumber) \
    F(FieldOverlapped,    "overlapped",   TraceAddress) \
    F(FieldTransmit,      "transmit",     TraceNumber) \
    F(FieldReceive,       "receive",      TraceNumber) \
    F(FieldSent,          "bytes",        TraceHex) \
    F(FieldDeviceCount,   "count",        TraceResult) \
    F(FieldText,          "text",         TraceQuoted) \
    F(FieldOpenedHandle,  "handle",       TraceResult) \
    F(FieldRead,          "read",         TraceResult) \
    F(FieldDelivered,     "bytes",        TraceHex) \
    F(FieldWritten,       "written",      TraceResult) \
    F(FieldWaiting,       "waiting",      TraceResult) \
    F(FieldQueueStatus,   "queue-status", TraceResult)
// clang-format on

// NoTraceField (0) ends an operation's list of fields.
enum TraceField {
    NoTraceField,
#define KIT_TRACE_FIELD_ID(id, word, form) id,
    KIT_TRACE_FIELDS(KIT_TRACE_FIELD_ID)
#undef KIT_TRACE_FIELD_ID
    TraceFieldEnd
};

struct TraceFieldRow {
    const char* word;
    TraceForm form;
};

static const TraceFieldRow TraceFieldRows[TraceFieldEnd] = {
    {"", TraceNumber},
#define KIT_TRACE_FIELD_ROW(id, word, form) {word, form},
    KIT_TRACE_FIELDS(KIT_TRACE_FIELD_ROW)
#undef KIT_TRACE_FIELD_ROW
};

// The most fields an operation has on either side of " -> ".
static const int MaxTraceFields = 4;

#define KIT_BRIDGE_LIST(...) __VA_ARGS__

// A row of the table as values, for the lists that need them at run time.
struct BridgeOperationRow {
    uint32_t ordinal;
    const char* name;      // "CountDevices"
    const char* scenario;  // "count"
    uint32_t argumentBytes;
    TraceField arguments[MaxTraceFields];  // NoTraceField after the last
    TraceField results[MaxTraceFields];
};

static const BridgeOperationRow BridgeOperationRows[BridgeOperationCount] = {
#define KIT_BRIDGE_ROW(ordinal, Name, Short, scenario, bytes, params, args, arguments, results) \
    {ordinal, #Name, scenario, bytes, {KIT_BRIDGE_LIST arguments}, {KIT_BRIDGE_LIST results}},
    KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_ROW)
#undef KIT_BRIDGE_ROW
};

#endif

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
    X(1, CountDevices, Count, "count", 4, (uint32_t* count), (count)) \
    X(2, QueryDeviceString, String, "string", 12, (uint32_t index, char* buffer256, uint32_t option), (index, buffer256, option)) \
    X(3, OpenDevice, Open, "open", 8, (uint32_t index, uint32_t* handle), (index, handle)) \
    X(4, CloseDevice, Close, "close", 4, (uint32_t handle), (handle)) \
    X(6, ReadDevice, Read, "read", 20, (uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead, void* overlapped), (handle, buffer, count, bytesRead, overlapped)) \
    X(7, WriteDevice, Write, "write", 20, (uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten, void* overlapped), (handle, buffer, count, bytesWritten, overlapped)) \
    X(9, FlushDevice, Flush, "flush", 12, (uint32_t handle, uint32_t transmit, uint32_t receive), (handle, transmit, receive)) \
    X(12, QueryReceiveQueue, Queue, "queue", 12, (uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus), (handle, bytesWaiting, queueStatus))
// clang-format on

// Each operation's place in the table, from 0.
enum BridgeOperation {
#define KIT_BRIDGE_INDEX(ordinal, Name, Short, scenario, bytes, params, args) Bridge##Name,
    KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_INDEX)
#undef KIT_BRIDGE_INDEX
    BridgeOperationCount
};

// One library: the maker's, the simulated device, the replay of a recording.
struct BridgeOperations {
#define KIT_BRIDGE_MEMBER(ordinal, Name, Short, scenario, bytes, params, args) uint32_t(BRIDGE_CALL* Name) params;
    KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_MEMBER)
#undef KIT_BRIDGE_MEMBER
};

// A row of the table as values, for the lists that need them at run time.
struct BridgeOperationRow {
    uint32_t ordinal;
    const char* name;      // "CountDevices"
    const char* scenario;  // "count"
    uint32_t argumentBytes;
};

static const BridgeOperationRow BridgeOperationRows[BridgeOperationCount] = {
#define KIT_BRIDGE_ROW(ordinal, Name, Short, scenario, bytes, params, args) {ordinal, #Name, scenario, bytes},
    KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_ROW)
#undef KIT_BRIDGE_ROW
};

#endif

// Every library call is made inside the LinkLock, held for that call alone;
// the link's waits (link/BridgeLink.h) are made of such calls.
#include "UsbBridgeLibrary.h"

#include "LinkLock.h"

namespace UsbBridgeLibrary {
namespace {

// The library the programs talk to: the maker's on Windows, the native
// binding of the simulated device otherwise.
const BridgeOperations Library = {
#define KIT_BRIDGE_BOUND(ordinal, Name, Short, scenario, bytes, params, args, ...) &::Name,
    KIT_BRIDGE_OPERATIONS(KIT_BRIDGE_BOUND)
#undef KIT_BRIDGE_BOUND
};

// Enter the LinkLock, make the one call, leave.
template <typename Operation, typename... Arguments>
uint32_t Locked(Operation operation, Arguments... arguments) {
    EnterLinkLock();
    // The status is kept in a local so that the lock can be released before returning.
    uint32_t status = operation(arguments...);
    LeaveLinkLock();
    return status;
}

// A typed pointer is needed because Locked deduces its argument types: a literal 0 would arrive as
// an int, which does not convert to a pointer parameter.
void* const NotOverlapped = 0;

}  // namespace

uint32_t CountDevices(uint32_t* count) { return Locked(Library.CountDevices, count); }

uint32_t QueryDeviceString(uint32_t index, char* buffer256, uint32_t option) {
    return Locked(Library.QueryDeviceString, index, buffer256, option);
}

uint32_t OpenDevice(uint32_t index, uint32_t* handle) { return Locked(Library.OpenDevice, index, handle); }

uint32_t CloseDevice(uint32_t handle) { return Locked(Library.CloseDevice, handle); }

uint32_t ReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
    return Locked(Library.ReadDevice, handle, buffer, count, bytesRead, NotOverlapped);
}

uint32_t WriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten) {
    return Locked(Library.WriteDevice, handle, buffer, count, bytesWritten, NotOverlapped);
}

uint32_t FlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive) {
    return Locked(Library.FlushDevice, handle, transmit, receive);
}

uint32_t QueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
    return Locked(Library.QueryReceiveQueue, handle, bytesWaiting, queueStatus);
}

}  // namespace UsbBridgeLibrary

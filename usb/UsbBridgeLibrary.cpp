// Every library call is made inside the LinkLock, held for that call alone.
#include "UsbBridgeLibrary.h"

#include "LinkLock.h"

namespace UsbBridgeLibrary {

uint32_t CountDevices(uint32_t* count) {
    EnterLinkLock();
    uint32_t status = ::CountDevices(count);
    LeaveLinkLock();
    return status;
}

uint32_t QueryDeviceString(uint32_t index, char* buffer256, uint32_t option) {
    EnterLinkLock();
    uint32_t status = ::QueryDeviceString(index, buffer256, option);
    LeaveLinkLock();
    return status;
}

uint32_t OpenDevice(uint32_t index, uint32_t* handle) {
    EnterLinkLock();
    uint32_t status = ::OpenDevice(index, handle);
    LeaveLinkLock();
    return status;
}

uint32_t CloseDevice(uint32_t handle) {
    EnterLinkLock();
    uint32_t status = ::CloseDevice(handle);
    LeaveLinkLock();
    return status;
}

uint32_t ReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
    EnterLinkLock();
    uint32_t status = ::ReadDevice(handle, buffer, count, bytesRead, 0);
    LeaveLinkLock();
    return status;
}

uint32_t WriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten) {
    EnterLinkLock();
    uint32_t status = ::WriteDevice(handle, buffer, count, bytesWritten, 0);
    LeaveLinkLock();
    return status;
}

uint32_t FlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive) {
    EnterLinkLock();
    uint32_t status = ::FlushDevice(handle, transmit, receive);
    LeaveLinkLock();
    return status;
}

uint32_t QueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
    EnterLinkLock();
    uint32_t status = ::QueryReceiveQueue(handle, bytesWaiting, queueStatus);
    LeaveLinkLock();
    return status;
}

}  // namespace UsbBridgeLibrary

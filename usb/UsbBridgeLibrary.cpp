// Every library call is made inside the LinkLock, held for that call alone;
// the reply wait is made of such calls.
#include "UsbBridgeLibrary.h"

#include "LinkLock.h"
#include "Services.h"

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

ReplyWait AwaitReply(uint32_t handle, uint32_t count, uint32_t boundMs, void (*onFailedQuery)(),
                     uint32_t* waiting) {
    if (waiting) *waiting = 0;
    const uint32_t start = TickCount();
    bool failed = false;
    for (;;) {
        const bool over = static_cast<uint32_t>(TickCount() - start) >= boundMs;
        uint32_t bytesWaiting = 0;
        uint32_t queueStatus = 0;
        if (QueryReceiveQueue(handle, &bytesWaiting, &queueStatus) != 0) {
            if (!onFailedQuery) return ReplyQueryFailed;
            onFailedQuery();
            failed = true;
        } else {
            if (waiting) *waiting = bytesWaiting;
            if (bytesWaiting >= count) return failed ? ReplyQueryFailed : ReplyWaiting;
        }
        if (over) return failed ? ReplyQueryFailed : ReplyTimedOut;
    }
}

}  // namespace UsbBridgeLibrary

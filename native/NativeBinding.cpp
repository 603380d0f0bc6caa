// Binds the library's eight functions and the clock to the simulated world
// for native builds (see NativeBinding.h).
#include "NativeBinding.h"

#include "LinkLockWatch.h"
#include "Services.h"
#include "UsbBridgeLibrary.h"

namespace sim {
namespace {

uint64_t deadlineUs = 0;
uint32_t holdOffAtQuery = 0;  // 0: none
uint64_t holdOffUs = 0;
uint32_t queriesMade = 0;

bool PastDeadline() { return deadlineUs != 0 && NowUs() > deadlineUs; }

// Every library call: report it to the lock watch, stop at the deadline,
// then let the call's own time pass.
void BeginLibraryCall(const char* operation) {
    NoteLibraryCall(operation);
    if (PastDeadline()) {
        if (LinkLockHeldByThisThread()) LeaveLinkLock();
        throw DeadlineReached();
    }
    AdvanceUs(CallCostUs());
}

}  // namespace

void SetVirtualDeadlineUs(uint64_t at) { deadlineUs = at; }

void HoldOffAfterQueueQuery(uint32_t nth, uint64_t us) {
    holdOffAtQuery = nth;
    holdOffUs = us;
    queriesMade = 0;
}
uint64_t VirtualDeadlineUs() { return deadlineUs; }

}  // namespace sim

extern "C" {

uint32_t BRIDGE_CALL CountDevices(uint32_t* count) {
    sim::BeginLibraryCall("CountDevices");
    return sim::CountDevices(count);
}

uint32_t BRIDGE_CALL QueryDeviceString(uint32_t index, char* buffer256, uint32_t option) {
    sim::BeginLibraryCall("QueryDeviceString");
    return sim::QueryDeviceString(index, buffer256, option);
}

uint32_t BRIDGE_CALL OpenDevice(uint32_t index, uint32_t* handle) {
    sim::BeginLibraryCall("OpenDevice");
    return sim::OpenDevice(index, handle);
}

uint32_t BRIDGE_CALL CloseDevice(uint32_t handle) {
    sim::BeginLibraryCall("CloseDevice");
    return sim::CloseDevice(handle);
}

uint32_t BRIDGE_CALL ReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead, void*) {
    sim::BeginLibraryCall("ReadDevice");
    return sim::ReadDevice(handle, buffer, count, bytesRead);
}

uint32_t BRIDGE_CALL WriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten, void*) {
    sim::BeginLibraryCall("WriteDevice");
    return sim::WriteDevice(handle, buffer, count, bytesWritten);
}

uint32_t BRIDGE_CALL FlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive) {
    sim::BeginLibraryCall("FlushDevice");
    return sim::FlushDevice(handle, transmit, receive);
}

uint32_t BRIDGE_CALL QueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
    sim::BeginLibraryCall("QueryReceiveQueue");
    uint32_t status = sim::QueryReceiveQueue(handle, bytesWaiting, queueStatus);
    if (sim::holdOffAtQuery != 0 && ++sim::queriesMade == sim::holdOffAtQuery) sim::AdvanceUs(sim::holdOffUs);
    return status;
}

}  // extern "C"

uint32_t TickCount() { return sim::TickCountNow(); }

void Pause(uint32_t milliseconds) {
    NoteBlockingStep("a pause");
    if (sim::PastDeadline()) throw sim::DeadlineReached();
    sim::AdvanceUs(uint64_t(milliseconds) * 1000u);
}

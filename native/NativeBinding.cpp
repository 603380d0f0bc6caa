// Binds the library's eight functions (one per row of BridgeOperations.h) and the clock to the simulated world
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

// Every library call: report it to the lock watch, stop at the deadline or
// where a replayed program was ended, then let the call's own time pass.
void BeginLibraryCall(const char* operation, bool poll) {
    NoteLibraryCall(operation);
    if (PastDeadline() || ReplayPastProgramEnd(poll)) {
        if (LinkLockHeldByThisThread()) LeaveLinkLock();
        throw DeadlineReached();
    }
    AdvanceUs(CallCostUs());
}

// A queue query may be followed by the hold-off asked for.
void EndLibraryCall(BridgeOperation operation) {
    if (operation == BridgeQueryReceiveQueue && holdOffAtQuery != 0 && ++queriesMade == holdOffAtQuery)
        AdvanceUs(holdOffUs);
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

// Each operation of the table: begin the call, let the device carry it out,
// end the call.
#define KIT_NATIVE_OPERATION(ordinal, Name, Short, scenario, bytes, params, args, ...) \
    uint32_t BRIDGE_CALL Name params {                                           \
        sim::BeginLibraryCall(#Name, Bridge##Name == BridgeQueryReceiveQueue);   \
        uint32_t status = sim::Name args;                                        \
        sim::EndLibraryCall(Bridge##Name);                                       \
        return status;                                                           \
    }
KIT_BRIDGE_OPERATIONS(KIT_NATIVE_OPERATION)
#undef KIT_NATIVE_OPERATION

}  // extern "C"

uint32_t TickCount() { return sim::TickCountNow(); }

void Pause(uint32_t milliseconds) {
    NoteBlockingStep("a pause");
    if (sim::PastDeadline()) throw sim::DeadlineReached();
    sim::ReplayPaused(milliseconds);
    sim::AdvanceUs(uint64_t(milliseconds) * 1000u);
}

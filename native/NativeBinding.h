// The native binding of the simulated device: the eight library functions of
// usb/UsbBridgeLibrary.h and the clock services of services/Services.h
// (TickCount, Pause) over the simulated world's virtual time. Each library
// call first reports itself to the LinkLock watch, then costs the scenario's
// call cost in virtual time, then is carried out by the device model.
#ifndef KIT_NATIVE_BINDING_H
#define KIT_NATIVE_BINDING_H

#include <stdint.h>

#include "Sim.h"

namespace sim {

// Thrown by Pause and by every library call once NowUs() has passed the
// virtual deadline. Test-only escape hatch: it stops a program that would
// poll forever (a flash that never stops being busy) so that a campaign can
// go on. Also thrown by a library call that would come after the end of a
// replayed program that the recording notes (its window was closed there),
// so that the replay stops where the recorded program stopped. Before it is
// thrown out of a library call, the LinkLock that the caller holds is left,
// so the lock stays usable and can be destroyed.
struct DeadlineReached {};

// 0: no deadline. Reset does not change it.
void SetVirtualDeadlineUs(uint64_t deadlineUs);
uint64_t VirtualDeadlineUs();

// Test-only: the calling thread is held off the processor for `us` right after
// the `nth` QueryReceiveQueue call from now (counted from 1), as a busy machine
// may do between a queue query and the clock read that follows it. 0: never.
void HoldOffAfterQueueQuery(uint32_t nth, uint64_t us);

}  // namespace sim

#endif

// The recovery step of the campaign. After a run that did not report success
// (a fault, an unplugged cable, a power cut, the window closed mid-update, a
// question answered No) the user power-cycles the unit and chooses Update
// Firmware again in a new process, with nothing going wrong and every
// question answered Yes. That run must report success and leave the device
// holding exactly the image: whatever happened, the next attempt brings the
// unit back.
#ifndef KIT_CHAOS_RECOVERY_H
#define KIT_CHAOS_RECOVERY_H

#include <stdint.h>

#include <vector>

#include "Sim.h"

namespace chaos {

// What became of the recovery step of a case. The "cannot" values name a
// case whose unit no run can update whatever state it is in, so that the
// step is not tried.
enum Recovery {
    RecoveryNotNeeded,         // the case's last run reported success
    RecoveryRecovered,         // the recovery run reported success and the device holds the image
    RecoveryFailed,            // a finding: the recovery run broke its invariant
    RecoveryCannotNoDevice,    // no device of ours attached
    RecoveryCannotNoImage,     // the image file is missing, empty or too large
    RecoveryCannotOtherDevice, // the firmware is built for another device code
    RecoveryCannotTooSlow,     // the device answers more slowly than the reply time-out
    RecoveryCannotLateReturn,  // the device takes longer to start its bootloader than the program waits
    RecoveryCannotInBootloader,  // Brannic: with no valid application the unit powers up in its
                                 // bootloader, whose serial Brannic does not look for
};

const char* RecoveryName(Recovery recovery);

// The user's power cycle before trying again: every device off for `offMs`
// (an unplugged cable plugged in again), every fault of the world ended, the
// devices back on the bus, and the new process's tick counter at `tick`.
void PowerCycleForRecovery(uint32_t offMs, uint32_t tick);

// What `device` was doing at each of the scenario's power cuts, from the record.
std::vector<sim::CutPhase> CutPhasesOf(uint32_t device);

}  // namespace chaos

#endif

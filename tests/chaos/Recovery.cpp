/*
 * Names the results of the recovery step, puts the simulated unit through the power cycle before
 * it, and reads from the record what a device was doing at each cut.
 */
#include "Recovery.h"

namespace chaos {

const char* RecoveryName(Recovery recovery) {
    switch (recovery) {
    case RecoveryNotNeeded: return "not-needed";
    case RecoveryRecovered: return "recovered";
    case RecoveryFailed: return "FAILED";
    case RecoveryCannotNoDevice: return "cannot:no-device";
    case RecoveryCannotNoImage: return "cannot:no-image";
    case RecoveryCannotOtherDevice: return "cannot:other-device";
    case RecoveryCannotTooSlow: return "cannot:too-slow";
    case RecoveryCannotLateReturn: return "cannot:late-return";
    case RecoveryCannotInBootloader: return "cannot:in-bootloader";
    }
    return "?";
}

void PowerCycleForRecovery(uint32_t offMs, uint32_t tick) {
    sim::ClearFaults();
    sim::PowerCycle(offMs);
    // Goes 1 ms past the off time, so 300 ms off advances 301000 us; the 64-bit product keeps long
    // times from overflowing.
    sim::AdvanceUs(uint64_t(offMs) * 1000u + 1000u);
    uint32_t count = 0;
    sim::CountDevices(&count);  // a call, at which the devices come back
    sim::SetTickCountNow(tick);
}

// Phases come in record order, one per power cut logged for this device; with none logged the list
// is empty.
std::vector<sim::CutPhase> CutPhasesOf(uint32_t device) {
    std::vector<sim::CutPhase> phases;
    for (const sim::RecordEntry& entry : sim::Record())
        if (entry.what == sim::EntryFault && entry.fault == sim::FaultPowerCut && entry.device == device)
            phases.push_back(entry.phase);
    return phases;
}

}  // namespace chaos

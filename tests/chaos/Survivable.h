// The faults each program's policy promises to survive (fpga/BrannicPolicy.h,
// mcu/ZelvanePolicy.h), as a table the campaign draws from: a case whose
// only faults come from it, against an otherwise healthy unit, must end in
// success. Each row's bounds are the policy's own constants.
#ifndef KIT_CHAOS_SURVIVABLE_H
#define KIT_CHAOS_SURVIVABLE_H

#include <stdint.h>

#include <vector>

#include "FaultDrawing.h"
#include "Random.h"
#include "Sim.h"

namespace chaos {

// One row: what the policy promises, and how a fault of it is drawn for a
// device of `latencyUs` into a scenario whose run sends the packets of `plan`.
struct SurvivableFault {
    const char* promise;
    void (*add)(Rng& rng, sim::Scenario& scenario, const PacketPlan& plan, uint32_t latencyUs);
};

const std::vector<SurvivableFault>& BrannicSurvivable();
const std::vector<SurvivableFault>& ZelvaneSurvivable();

// Draws one row of `table` and adds its fault; returns the row's promise.
const char* AddSurvivableFault(Rng& rng, const std::vector<SurvivableFault>& table, sim::Scenario& scenario,
                               const PacketPlan& plan, uint32_t latencyUs);

}  // namespace chaos

#endif

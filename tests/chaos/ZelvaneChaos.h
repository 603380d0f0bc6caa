// Zelvane's part of the fault campaign: one whole microcontroller update
// against the simulated device, with its invariants.
#ifndef KIT_CHAOS_ZELVANE_CHAOS_H
#define KIT_CHAOS_ZELVANE_CHAOS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Runner.h"
#include "Services.h"
#include "Sim.h"

namespace chaos {

struct ZelvaneCase {
    sim::Scenario scenario;
    int device = 0;                          // scenario index of our device; -1: none
    std::vector<MessageBoxAnswer> answers;   // for the question boxes, in order
    uint64_t deadlineMs = 0;         // a clean run of the case ends well before this much virtual time
    uint32_t boxThinkMs = 0;         // virtual time the user takes over each box
    uint32_t runs = 1;               // Update Firmware chosen this many times in one process
    uint64_t closeAtMs = 0;          // non-zero: the window is closed, answered Yes, this long into the first run
    uint32_t recoveryOffMs = 1000;   // the user's power cycle before the recovery run
    uint32_t recoveryTick = 0;       // the recovery process's tick counter at its start
    // Non-null: the case's only fault is this promise of the policy's table
    // of survivable faults (Survivable.h), against a healthy unit; it must succeed.
    const char* survivable = nullptr;
};

// The flash image the embedded firmware stands for, read independently of
// the program's parser.
struct ReferenceImage {
    std::vector<uint8_t> bytes;   // 126 pages of 512 bytes
    std::vector<bool> used;       // 126 flags
    uint8_t signaturePage = 0;
    uint8_t deviceCode = 0;
    uint8_t versionMajor = 0;
    uint8_t versionMinor = 0;
    uint32_t usedPages = 0;
};
const ReferenceImage& Reference();

ZelvaneCase MakeZelvaneCase(uint64_t seed);
ZelvaneCase ZelvaneCaseFromText(const std::string& scenarioText, const std::vector<MessageBoxAnswer>& answers);
// Runs the case from a fresh world and checks every invariant.
RunResult RunZelvaneCase(const ZelvaneCase& c);
// One worker run over the case on the world as it stands; appends violations
// and returns how the run ended. With `run` it also receives how the worker's
// run went (its time included).
Outcome RunZelvaneOnce(const ZelvaneCase& c, std::vector<std::string>& violations, WorkerRun* run = nullptr);

// The most one fault that fired may add to the time of a case's runs (see
// ZelvaneChaos.cpp for what it is made of).
uint64_t ZelvaneAllowancePerFaultMs(const ZelvaneCase& c);

}  // namespace chaos

#endif

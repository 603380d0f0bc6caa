// Brannic's part of the fault campaign: one whole FPGA update against the
// simulated device, with its invariants.
#ifndef KIT_CHAOS_BRANNIC_CHAOS_H
#define KIT_CHAOS_BRANNIC_CHAOS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Runner.h"
#include "Sim.h"

namespace chaos {

struct BrannicCase {
    sim::Scenario scenario;
    int device = 0;                  // scenario index of the device with the ApplicationSerial; -1: none
    bool filePresent = true;
    std::vector<uint8_t> stored;     // the image file as stored (scrambled)
    uint64_t sparseSize = 0;         // non-zero: the file is this long and all zero (made sparse)
    uint64_t deadlineMs = 0;         // a clean run of the case ends well before this much virtual time
    uint32_t boxThinkMs = 0;         // virtual time the user takes over each box
    bool secondRun = false;          // choose Update Firmware again when the program kept running
    std::vector<uint8_t> secondStored;  // the file for that run when the first had none
    uint64_t closeAtMs = 0;          // non-zero: the window is closed, answered Yes, this long into the run
    uint32_t recoveryOffMs = 1000;   // the user's power cycle before the recovery run
    uint32_t recoveryTick = 0;       // the recovery process's tick counter at its start
    // Non-null: the case's only fault is this promise of the policy's table
    // of survivable faults (Survivable.h), against a healthy unit; it must succeed.
    const char* survivable = nullptr;
};

// The case a seed stands for.
BrannicCase MakeBrannicCase(uint64_t seed);
// A case from a scenario text and a generated image of `imageSize` bytes.
BrannicCase BrannicCaseFromText(const std::string& scenarioText, uint32_t imageSize, uint64_t imageSeed);
// The image file content of `size` bytes drawn from `imageSeed`.
std::vector<uint8_t> MakeStoredImage(uint32_t size, uint64_t imageSeed);

// Runs the case from a fresh world in the current directory (a scratch
// directory: the image file is written there) and checks every invariant.
RunResult RunBrannicCase(const BrannicCase& c);

// One worker run over the case on the world as it stands, with the image
// file as given; appends violations and returns how the run ended. With
// `run` it also receives how the worker's run went (its time included).
Outcome RunBrannicOnce(const BrannicCase& c, bool filePresent, const std::vector<uint8_t>& stored,
                       std::vector<std::string>& violations, WorkerRun* run = nullptr);

// The most one fault that fired may add to the time of a case's runs (see
// CheckTimeAgainstFaultFree).
uint64_t BrannicAllowancePerFaultMs(const BrannicCase& c);

}  // namespace chaos

#endif

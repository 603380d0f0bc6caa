// Running a program's worker in the campaign: one run under the virtual
// deadline on the simulated world as it stands, checked against the rules
// both programs share, and the record of a whole case for the report.
//
// A run does not reset the world: a case may run its program again on the
// device as the run before left it.
#ifndef KIT_CHAOS_RUNNER_H
#define KIT_CHAOS_RUNNER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Invariants.h"
#include "Outcome.h"
#include "Recovery.h"

namespace chaos {

// What one case, a seed's or a fixed one, came to.
struct RunResult {
    std::vector<std::string> violations;
    std::vector<Outcome> outcomes;  // how each run of the case ended, in order
    std::string scenarioText;       // the sim's serialized scenario
    std::string caseText;           // what else the case was given (image, answers)
    uint32_t faultsFired = 0;       // injected fault events in the device record (each failed call counts)
    std::vector<sim::CutPhase> cutPhases;  // what our device was doing at each power cut
    Recovery recovery = RecoveryNotNeeded;
};

// What one worker run under the virtual deadline came to.
struct WorkerRun {
    uint32_t result = 0;       // the worker's result, or the code it ended the process with
    bool hitDeadline = false;  // stopped by the virtual deadline
    bool closed = false;       // stopped where the user closed the window
    uint64_t activeMs = 0;     // virtual time the run took besides its boxes
};

// Runs `worker` as the shell would, each box taking `boxThinkMs`. A hard stop
// at `deadlineMs` of virtual time leaves room for the boxes, whose time is not
// counted against the bound: a run that ends later than `deadlineMs` besides
// its boxes is a violation. A run stopped by the deadline lets go of the lock
// its unwound call held, so that the next run starts clean. Then checks the
// LinkLock's rules and every shell event against `rules`.
// With `closeAtMs` the user closes the main window that long after the start
// and answers Yes: the process ends at the worker's next library call after
// it (a worker that is done before goes unhindered).
WorkerRun RunWorkerUnderDeadline(uint32_t (*worker)(void*), uint64_t deadlineMs, uint32_t boxThinkMs,
                                 const TextRules& rules, std::vector<std::string>& violations,
                                 uint64_t closeAtMs = 0);

// Injected faults that fired since the world was reset.
uint32_t FaultsFired();

}  // namespace chaos

#endif

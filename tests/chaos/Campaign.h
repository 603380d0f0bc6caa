// The fault campaign's player: seeds one after another from the command
// line, each a whole case of one program, tallied and reported.
//
// Its parts, a file each, shared by both programs' runners: Random (the seeded source),
// FaultDrawing (faults and timings), Invariants (checks every run holds),
// Runner (one worker run under the virtual deadline), Outcome, Report and
// CommandLine.
#ifndef KIT_CHAOS_CAMPAIGN_H
#define KIT_CHAOS_CAMPAIGN_H

#include <stdint.h>

#include <functional>

#include "Runner.h"

namespace chaos {

// Runs the seeds the command line asks for (see CommandLine.h). Prints the
// tally, and for each failing seed its violations, scenario and device log
// tail (the first five, or the one seed asked for with its whole story).
// Returns the process exit code: 0 when every seed asked for ran and held
// every invariant; 1 when one failed, or when an interrupt (SIGINT, SIGTERM)
// stopped the campaign after the seed under way; 2 for a wrong argument.
int CampaignMain(int argc, char** argv, const char* program,
                 const std::function<RunResult(uint64_t seed, bool verbose)>& runSeed);

}  // namespace chaos

#endif

// What the campaign prints: the tally of a run of seeds, and for a failing
// seed (or the one asked for) its violations, case, scenario, shell events
// and device log tail. Also the narrow, escaped texts the reports and the
// violations quote the system's texts in.
#ifndef KIT_CHAOS_REPORT_H
#define KIT_CHAOS_REPORT_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "Runner.h"
#include "Services.h"

namespace chaos {

// Narrow text for reports (the system's texts are ASCII); control characters escaped.
std::string Narrow(const std::wstring& text);
std::string Escape(const std::string& text);
const char* BoxKindName(MessageBoxKind kind);

// The seeds played so far.
struct Tally {
    uint64_t run = 0;                          // seeds played to their end
    std::map<std::string, uint64_t> outcomes;  // seeds by the text of their outcomes
    uint64_t faultsFired = 0;
    uint64_t seedsWithFaults = 0;
    std::vector<uint64_t> failed;              // seeds that broke an invariant, in order
    std::map<std::string, uint64_t> cutPhases; // power cuts that reached our device, by what it was doing
    std::map<std::string, uint64_t> recoveries;  // seeds by what became of their recovery step
};
void Count(Tally& tally, uint64_t seed, const RunResult& result);

// The whole story of one seed: outcome, case, scenario, shell events, log tail.
void PrintSeed(uint64_t seed, const RunResult& result);
// A seed that broke an invariant: its violations and story.
void PrintFailure(uint64_t seed, const RunResult& result);
// "<program>: N seeds run, F failed"
void PrintProgress(const char* program, uint64_t seedsRun, const Tally& tally);
// The closing tally of the seeds run from `first` on, of the `seeds` asked
// for; `command` is how to replay one.
void PrintTally(const char* program, const char* command, uint64_t first, uint64_t seeds, const Tally& tally);
// True only when every seed asked for was run, at least one, and each held every invariant.
bool Passed(uint64_t seeds, const Tally& tally);

}  // namespace chaos

#endif

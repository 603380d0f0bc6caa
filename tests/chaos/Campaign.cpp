#include "Campaign.h"

#include <signal.h>

#include "CommandLine.h"
#include "Report.h"

namespace chaos {
namespace {

// Set by an interrupt (Ctrl-C, kill): the seed under way ends, then the
// tally of the seeds run is printed and the campaign fails, leaving nothing
// behind.
volatile sig_atomic_t stopRequested = 0;

void RequestStop(int) { stopRequested = 1; }

}  // namespace

int CampaignMain(int argc, char** argv, const char* program,
                 const std::function<RunResult(uint64_t seed, bool verbose)>& runSeed) {
    CampaignOptions options;
    int status = ParseCampaignOptions(argc, argv, program, options);
    if (status >= 0) return status;
    signal(SIGINT, RequestStop);
    signal(SIGTERM, RequestStop);

    Tally tally;
    const size_t shownFailures = 5;
    for (uint64_t seed = options.first; seed < options.first + options.seeds && !stopRequested; ++seed) {
        RunResult result = runSeed(seed, options.single);
        bool shown = !result.violations.empty() && (tally.failed.size() < shownFailures || options.single);
        Count(tally, seed, result);
        if (options.single) PrintSeed(seed, result);
        if (shown) PrintFailure(seed, result);
        if (!options.quiet && !options.single && tally.run % 1000 == 0) PrintProgress(program, tally.run, tally);
    }
    PrintTally(program, argv[0], options.first, options.seeds, tally);
    return Passed(options.seeds, tally) ? 0 : 1;
}

}  // namespace chaos

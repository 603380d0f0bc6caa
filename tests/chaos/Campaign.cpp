#include "Campaign.h"

#include "CommandLine.h"
#include "Report.h"

namespace chaos {

int CampaignMain(int argc, char** argv, const char* program,
                 const std::function<RunResult(uint64_t seed, bool verbose)>& runSeed) {
    CampaignOptions options;
    if (!ParseCampaignOptions(argc, argv, options)) return 2;

    Tally tally;
    const size_t shownFailures = 5;
    for (uint64_t seed = options.first; seed < options.first + options.seeds; ++seed) {
        RunResult result = runSeed(seed, options.single);
        bool shown = !result.violations.empty() && (tally.failed.size() < shownFailures || options.single);
        Count(tally, seed, result);
        if (options.single) PrintSeed(seed, result);
        if (shown) PrintFailure(seed, result);
        uint64_t seedsRun = seed - options.first + 1;
        if (!options.quiet && !options.single && seedsRun % 1000 == 0) PrintProgress(program, seedsRun, tally);
    }
    PrintTally(program, argv[0], options.first, options.seeds, tally);
    return tally.failed.empty() ? 0 : 1;
}

}  // namespace chaos

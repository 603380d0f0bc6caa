// The campaign runners' command line: --seeds N (default 2000), --first S
// (default 1), --seed S (one seed, verbose), --quiet, --help. Numbers are
// decimal: N from 1 to 100000000, S from 0 to 999999999999999999.
#ifndef KIT_CHAOS_COMMAND_LINE_H
#define KIT_CHAOS_COMMAND_LINE_H

#include <stdint.h>

namespace chaos {

struct CampaignOptions {
    uint64_t seeds = 2000;
    uint64_t first = 1;
    bool single = false;  // --seed: one seed, with its whole story printed
    bool quiet = false;   // no progress line every 1000 seeds
};

const uint64_t MostSeeds = 100000000;
const uint64_t LastSeed = 999999999999999999ull;

// Reads the arguments into `options`. Returns -1 when the campaign should
// run; else the status to exit with at once: 0 after --help printed the
// usage, 2 after one line on stderr naming what it refused.
int ParseCampaignOptions(int argc, char** argv, const char* program, CampaignOptions& options);

}  // namespace chaos

#endif

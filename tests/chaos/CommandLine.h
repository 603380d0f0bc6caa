// The campaign runners' command line: --seeds N (default 2000), --first S
// (default 1), --seed S (one seed, verbose), --quiet.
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

// Reads the arguments into `options`; false, with the usage on standard
// error, for anything it does not know.
bool ParseCampaignOptions(int argc, char** argv, CampaignOptions& options);

}  // namespace chaos

#endif

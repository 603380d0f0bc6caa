#include "CommandLine.h"

#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace chaos {

bool ParseCampaignOptions(int argc, char** argv, CampaignOptions& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--seeds" && hasValue) {
            options.seeds = strtoull(argv[++i], nullptr, 0);
        } else if (arg == "--first" && hasValue) {
            options.first = strtoull(argv[++i], nullptr, 0);
        } else if (arg == "--seed" && hasValue) {
            options.first = strtoull(argv[++i], nullptr, 0);
            options.seeds = 1;
            options.single = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            fprintf(stderr, "usage: %s [--seeds N] [--first S] [--seed S] [--quiet]\n", argv[0]);
            return false;
        }
    }
    return true;
}

}  // namespace chaos

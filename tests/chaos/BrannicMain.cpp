// chaos_brannic: plays seeded whole FPGA updates against the simulated device.
#include <stdio.h>

#include "BrannicChaos.h"
#include "Campaign.h"
#include "ScratchDirectory.h"

int main(int argc, char** argv) {
    // The image file of every run goes into a directory of the process's own.
    support::ScratchDirectory scratch("chaos-brannic", true);
    if (!scratch.Ready()) {
        fprintf(stderr, "chaos_brannic: cannot make a scratch directory\n");
        return 2;
    }
    return chaos::CampaignMain(argc, argv, "chaos_brannic", [](uint64_t seed, bool) {
        return chaos::RunBrannicCase(chaos::MakeBrannicCase(seed));
    });
}

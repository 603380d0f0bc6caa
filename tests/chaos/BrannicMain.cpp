// chaos_brannic: plays seeded whole FPGA updates against the simulated device.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "BrannicChaos.h"
#include "DeviceConstants.h"

int main(int argc, char** argv) {
    if (!chaos::EnterScratchDirectory("chaos-brannic")) {
        fprintf(stderr, "chaos_brannic: cannot make a scratch directory\n");
        return 2;
    }
    int rc = chaos::CampaignMain(argc, argv, "chaos_brannic", [](uint64_t seed, bool) {
        return chaos::RunBrannicCase(chaos::MakeBrannicCase(seed));
    });
    chaos::LeaveScratchDirectory();
    return rc;
}

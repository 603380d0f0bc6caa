// chaos_zelvane: plays seeded whole microcontroller updates against the
// simulated device.
#include "Campaign.h"
#include "ZelvaneChaos.h"

int main(int argc, char** argv) {
    return chaos::CampaignMain(argc, argv, CHAOS_PROGRAM_NAME, [](uint64_t seed, bool) {
        return chaos::RunZelvaneCase(chaos::MakeZelvaneCase(seed));
    });
}

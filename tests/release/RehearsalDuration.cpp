// Prints the virtual time a whole update takes against the default simulated
// device (1 ms replies): Brannic for an image of the size given, Zelvane for
// the firmware it embeds. check_timing.py holds it against the figures the
// bundled guide gives (tools/dist/timing.py).
//
// usage: rehearsal_duration_brannic SIZE | rehearsal_duration_zelvane
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "DeviceFacts.h"
#include "ImageDescrambler.h"
#include "NumberText.h"
#include "LinkLockWatch.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Sim.h"

uint32_t UpdateWorker(void*);

int main(int argc, char** argv) {
#ifdef KIT_DURATION_BRANNIC
    if (argc != 2) {
        fprintf(stderr, "usage: rehearsal_duration_brannic SIZE\n");
        return 2;
    }
    uint64_t size = 0;
    if (!numbers::ParseNumber(argv[1], strlen(argv[1]), false, 1, 16u << 20, size)) {
        fprintf(stderr, "rehearsal_duration_brannic: SIZE from 1 to 16777216\n");
        return 2;
    }
    support::ScratchDirectory work("rehearsal-duration", true);
    if (!work.Ready()) return 1;
    std::vector<uint8_t> stored(static_cast<size_t>(size));
    for (uint64_t i = 0; i < size; ++i) stored[i] = ImageScrambler(static_cast<uint8_t>(i * 7 + 3));
    FILE* file = fopen(KIT_FPGA_IMAGE_FILE, "wb");
    if (!file || fwrite(stored.data(), 1, stored.size(), file) != stored.size() || fclose(file) != 0) return 1;
    const char* success = "FLASH update ok ";
#else
    (void)argv;
    if (argc != 1) {
        fprintf(stderr, "usage: rehearsal_duration_zelvane\n");
        return 2;
    }
    const char* success = nullptr;
#endif
    sim::Scenario scenario = sim::DefaultScenario();
#ifndef KIT_DURATION_BRANNIC
    scenario.devices[0].appVersionMajor = 1;
    scenario.devices[0].appVersionMinor = 0;
#endif
    sim::Reset(scenario);
    fake::ResetShell();
    fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
    if (LinkLockExists()) DestroyLinkLock();

    // Only a successful update counts.
    bool ok = false;
    if (success) {
        for (const std::wstring& box : fake::BoxTexts()) ok = ok || box == std::wstring(success, success + 16);
    } else {
        for (const std::wstring& text : fake::DrawnTexts(UpperStatusLine))
            ok = ok || text.compare(0, 18, L"Firmware update ok") == 0;
    }
    if (!ok || !fake::BoxTexts().empty() == !success) {
        fprintf(stderr, "the rehearsed update did not succeed\n");
        return 1;
    }
    printf("%llu\n", static_cast<unsigned long long>(sim::NowUs() / 1000));
    return 0;
}

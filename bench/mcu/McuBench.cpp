// Zelvane's logic:
// - ParseHexText over the embedded firmware text, and how many times faster
//   it is than `objcopy -I ihex -O binary` on the same text (goal: 10x);
// - a whole update of a device running its application: its virtual
//   duration against the lower bound set by the pause, the reply latency of
//   every awaited reply and the device's erase and program times (goal:
//   within 1%).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "BootloaderLink.h"
#include "DeviceCodes.h"
#include "DeviceDiscovery.h"
#include "EmbeddedFirmware.h"
#include "FirmwareImage.h"
#include "ImageDescrambler.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Services.h"
#include "Sim.h"

namespace {

typedef std::chrono::steady_clock Clock;

std::string RestoredText() {
    std::string text(EmbeddedFirmwareLength, '\0');
    for (uint32_t i = 0; i < EmbeddedFirmwareLength; ++i)
        text[i] = static_cast<char>(RestoreHexTextByte(EmbeddedFirmware[i]));
    return text;
}

// Seconds one objcopy run takes over `text` (the best of `runs`); < 0 on failure.
double ObjcopySeconds(const std::string& text, int runs) {
    support::ScratchDirectory scratch("mcu-bench", false);
    if (!scratch.Ready()) return -1;
    std::string input = scratch.PathOf("firmware.hex");
    std::string output = scratch.PathOf("firmware.bin");
    FILE* file = fopen(input.c_str(), "wb");
    if (!file) return -1;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    std::string command = std::string(KIT_OBJCOPY) + " -I ihex -O binary " + input + " " + output;
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        if (system(command.c_str()) != 0) return -1;
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (best < 0 || seconds < best) best = seconds;
    }
    return best;
}

void ParseHexTextThroughput(benchmark::State& state) {
    const std::string text = RestoredText();
    const double objcopy = ObjcopySeconds(text, 5);
    std::unique_ptr<PageImage> image(new PageImage());
    bool ok = true;
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
        ok = ParseHexText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                          *image) && ok;
        benchmark::DoNotOptimize(image->imageBytes[0x1200]);
    }
    double perParse = std::chrono::duration<double>(Clock::now() - start).count() /
                      static_cast<double>(state.iterations());
    if (!ok) state.SkipWithError("the embedded text did not parse");
    if (objcopy < 0) state.SkipWithError("objcopy did not run");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
    state.counters["parse_us"] = perParse * 1e6;
    state.counters["objcopy_us"] = objcopy * 1e6;
    state.counters["objcopy_over_parse"] = objcopy / perParse;
}
BENCHMARK(ParseHexTextThroughput)->Unit(benchmark::kMicrosecond);

void WholeUpdate(benchmark::State& state) {
    const sim::Scenario scenario = sim::DefaultScenario();
    const sim::DeviceSpec& device = scenario.devices[0];
    const double latencyMs = device.latencyUs / 1000.0;

    std::unique_ptr<PageImage> image(new PageImage());
    const std::string text = RestoredText();
    ParseHexText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), *image);
    const uint8_t signaturePage = SignaturePageFor(device.deviceCode);
    double pages = 0;
    for (uint32_t page = 9; page <= signaturePage; ++page) pages += image->pageUsed[page];

    // The device's own times: 10 ms per page erase, 2 ms to program each half.
    const double eraseMs = 10, halfMs = 2;
    // Awaited replies, each at least one latency: the enter-bootloader reply,
    // the info read, set keys, the signature page's select and erase; per
    // page select, erase and two halves; write signature, read-back, clear keys.
    const double replies = 1 + 1 + 1 + 2 + 4 * pages + 3;
    const double lowerBoundMs = 2000 + latencyMs * replies + eraseMs * (1 + pages) + halfMs * 2 * pages;

    sim::SetLogging(false);
    double virtualMs = 0;
    bool ok = true;
    for (auto _ : state) {
        sim::Reset(scenario);
        fake::ResetShell();
        uint32_t result = fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
        virtualMs = sim::NowUs() / 1000.0;
        const std::vector<std::wstring> upper = fake::DrawnTexts(UpperStatusLine);
        ok = ok && result == 0 && !upper.empty() && upper.back().compare(0, 18, L"Firmware update ok") == 0 &&
             sim::StoredSignature(0) == 0x5AC3;
    }
    sim::SetLogging(true);
    if (!ok) state.SkipWithError("the update did not succeed");

    state.counters["pages"] = pages;
    state.counters["virtual_ms"] = virtualMs;
    state.counters["lower_bound_ms"] = lowerBoundMs;
    state.counters["virtual_over_bound"] = virtualMs / lowerBoundMs;
}
BENCHMARK(WholeUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

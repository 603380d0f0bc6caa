// Brannic's logic against the simulated device:
// - ExchangePacket with a reply that is there at once, LinkLock included;
// - a whole update of the 1 MiB sample image: its virtual duration against
//   the lower bound set by the pauses, the erase time and the reply latency,
//   its host time, and memory. The goal, at most twice the image plus 1 MiB,
//   is the program's: its own heap peak during the update (HeapAccounts.h),
//   printed beside it. The simulated device's heap peak and the whole
//   process's peak resident size above its baseline are printed too; the
//   latter includes the simulator, whose chip erase keeps a copy of the 4 MiB
//   flash for a power cut during the erase.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>

#include "BridgeConnection.h"
#include "FlashImage.h"
#include "HeapAccounts.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Services.h"
#include "Sim.h"
#include "UpdateWorker.h"
#include "UsbBridgeLibrary.h"

namespace {

long PeakRssKiB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A working directory that holds a copy of the sample image.
struct SampleDirectory {
    support::ScratchDirectory scratch{"fpga-bench", true};
    int64_t imageSize = 0;
    bool ready = false;

    SampleDirectory() {
        if (!scratch.Ready()) return;
        std::error_code error;
        std::filesystem::copy_file(KIT_SAMPLE_IMAGE, FpgaImageFileName, error);
        if (error) return;
        imageSize = static_cast<int64_t>(std::filesystem::file_size(FpgaImageFileName, error));
        ready = !error;
    }
};

void WholeUpdate(benchmark::State& state) {
    SampleDirectory directory;
    if (!directory.ready) {
        state.SkipWithError("sample image " KIT_SAMPLE_IMAGE " not available");
        return;
    }
    const sim::Scenario scenario = sim::DefaultScenario();
    const sim::DeviceSpec& device = scenario.devices[0];
    const double latencyMs = device.latencyUs / 1000.0;
    const int64_t packets = (directory.imageSize + 31) / 32;

    // Every pause, the erase, and one reply latency for each packet that
    // cannot overlap the erase: speed, reset, write enable before it; the
    // idle status read, every page program and the release after it.
    const double pausesMs = 2000 + 1000 + 2000 + 3 + 1000;
    const double lowerBoundMs = pausesMs + device.eraseMs + latencyMs * (3 + 1 + packets + 1);

    sim::SetLogging(false);
    double virtualMs = 0;
    long baselineKiB = 0, peakKiB = 0;
    int64_t heapPeakBytes[heap::AccountCount] = {};
    bool first = true;
    bool ok = true;
    for (auto _ : state) {
        sim::Reset(scenario);
        fake::ResetShell();
        if (first) baselineKiB = PeakRssKiB();
        int64_t heapStartBytes[heap::AccountCount];
        for (int a = 0; a < heap::AccountCount; ++a) {
            heap::ResetPeak(heap::Account(a));
            heapStartBytes[a] = heap::LiveBytes(heap::Account(a));
        }
        uint32_t result;
        {
            heap::Charge charge(heap::Program);
            result = fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
        }
        for (int a = 0; a < heap::AccountCount; ++a) {
            int64_t above = heap::PeakBytes(heap::Account(a)) - heapStartBytes[a];
            if (above > heapPeakBytes[a]) heapPeakBytes[a] = above;
        }
        if (first) peakKiB = PeakRssKiB();
        first = false;
        virtualMs = sim::NowUs() / 1000.0;
        ok = ok && result == 0 && fake::EndedWith() == -1 && fake::MainWindowClosed();
    }
    sim::SetLogging(true);
    const int64_t programGoalKiB = 2 * directory.imageSize / 1024 + 1024;
    const double programPeakKiB = heapPeakBytes[heap::Program] / 1024.0;
    if (!ok) {
        state.SkipWithError("the update did not succeed");
    } else if (programPeakKiB > programGoalKiB) {
        // An error hides the counters: say the figure beside its goal here.
        fprintf(stderr, "program_heap_peak_KiB=%.0f over program_heap_goal_KiB=%lld\n", programPeakKiB,
                static_cast<long long>(programGoalKiB));
        state.SkipWithError("the program's own heap peak is over its goal of twice the image plus 1 MiB");
    }

    state.counters["image_bytes"] = static_cast<double>(directory.imageSize);
    state.counters["virtual_ms"] = virtualMs;
    state.counters["lower_bound_ms"] = lowerBoundMs;
    state.counters["virtual_over_bound"] = virtualMs / lowerBoundMs;
    state.counters["page_programs"] = static_cast<double>(sim::PacketsSeen(sim::PacketPageProgram));
    state.counters["program_heap_peak_KiB"] = programPeakKiB;
    state.counters["program_heap_goal_KiB"] = static_cast<double>(programGoalKiB);
    state.counters["simulator_heap_peak_KiB"] = heapPeakBytes[heap::Simulator] / 1024.0;
    state.counters["shell_fake_heap_peak_KiB"] = heapPeakBytes[heap::Shell] / 1024.0;
    state.counters["process_peak_rss_above_baseline_KiB"] = static_cast<double>(peakKiB - baselineKiB);
}
// First, so that its peak-memory reading is the process's first high mark.
BENCHMARK(WholeUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

void ExchangeOne(benchmark::State& state) {
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.devices[0].latencyUs = 0;
    sim::SetLogging(false);
    sim::Reset(scenario);
    fake::ResetShell();
    BridgeConnection connection = NewConnection();
    ConnectAndShow(connection);
    if (connection.link.handle == NoDeviceHandle) {
        state.SkipWithError("no connection");
        return;
    }
    const uint8_t readStatus[4] = {0x01, 0x01, 0xE0, 0x05};
    uint8_t reply = 0;
    bool ok = true;
    for (auto _ : state) {
        ok = ::ExchangePacket(connection.link, &reply, readStatus, 4) && ok;
        benchmark::DoNotOptimize(reply);
    }
    CloseConnection(connection);
    sim::SetLogging(true);
    if (!ok) state.SkipWithError("an exchange failed");
    state.counters["exchanges_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
BENCHMARK(ExchangeOne)->Name("ExchangePacket");

}  // namespace

BENCHMARK_MAIN();

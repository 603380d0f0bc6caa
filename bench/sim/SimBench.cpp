// One exchange against the simulated device through the locked binding, as
// the programs make it: write a packet, poll the receive queue until the
// reply is there, read it. And one receive-queue poll while a reply is still
// on its way, the call the programs repeat up to a million times per reply.
#include <benchmark/benchmark.h>

#include <string>

#include "LinkLockWatch.h"
#include "Sim.h"
#include "UsbBridgeLibrary.h"

namespace {

uint32_t StartWorld(const char* text, bool logging) {
    sim::Scenario scenario;
    std::string error;
    sim::ParseScenario(text, scenario, error);
    sim::SetLogging(logging);
    sim::Reset(scenario);
    if (!LinkLockExists()) CreateLinkLock();
    uint32_t handle = 0;
    UsbBridgeLibrary::OpenDevice(0, &handle);
    return handle;
}

void Exchange(benchmark::State& state) {
    const bool logging = state.range(0) != 0;
    const uint32_t handle = StartWorld("device latency-us=0 flash-size=4K\n", logging);
    const uint8_t packet[3] = {0x01, 0x01, 0xD5};
    uint8_t reply = 0;
    uint32_t written = 0, waiting = 0, status = 0, read = 0;
    for (auto _ : state) {
        UsbBridgeLibrary::WriteDevice(handle, packet, 3, &written);
        do {
            UsbBridgeLibrary::QueryReceiveQueue(handle, &waiting, &status);
        } while (waiting == 0);
        UsbBridgeLibrary::ReadDevice(handle, &reply, 1, &read);
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["log_lines"] = double(sim::Log().size());
    sim::SetLogging(true);
}
BENCHMARK(Exchange)->Arg(0)->Arg(1)->ArgName("logging");

void QueuePollWhileWaiting(benchmark::State& state) {
    const uint32_t handle = StartWorld("call-cost-us 0\ndevice latency-us=1000000000 flash-size=4K\n", true);
    const uint8_t packet[3] = {0x01, 0x01, 0xD5};
    uint32_t written = 0, waiting = 0, status = 0;
    UsbBridgeLibrary::WriteDevice(handle, packet, 3, &written);
    for (auto _ : state) {
        UsbBridgeLibrary::QueryReceiveQueue(handle, &waiting, &status);
        benchmark::DoNotOptimize(waiting);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["log_lines"] = double(sim::Log().size());
}
BENCHMARK(QueuePollWhileWaiting);

}  // namespace

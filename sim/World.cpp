// The simulated world itself: the devices of the scenario, the handles, the
// counters of calls and packets, and simulated time; Reset builds it afresh.
//
// Time is kept in microseconds. The native binding advances it; the stand-in
// DLL sets it from the real clock before every call. Device events are due
// at a time and applied at the start of the first library call whose time
// has reached them (Bus.cpp); replies are queued with a due time, and the
// receive queue counts only bytes whose time has come (Delivery.cpp).
#include "SimState.h"

namespace sim {

World world;
std::atomic<uint64_t> simulatedUs{0};

namespace {

void (*persistHook)() = 0;

}  // namespace

void Reset(const Scenario& scenario) {
    StopReplay();
    world = World();
    world.scenario = scenario;
    world.devices.resize(scenario.devices.size());
    for (const CallFault& fault : scenario.callFaults) world.faultsFor[fault.op] = true;
    world.unplugDone.assign(scenario.unplugs.size(), false);
    world.cutDone.assign(scenario.powerCuts.size(), false);
    for (const PowerCut& cut : scenario.powerCuts)
        if (!cut.atPacket) world.pendingCuts.push_back(PendingCut{cut.atMs * 1000u, cut.offMs, PacketKindCount, 0});
    ClearLog();
    ClearRecord();
    simulatedUs.store(0);
    LogAt(0, "world reset: %u device(s)", static_cast<unsigned>(scenario.devices.size()));
    for (size_t d = 0; d < scenario.devices.size(); ++d) {
        Device& device = world.devices[d];
        device.spec = scenario.devices[d];
        device.id = static_cast<uint32_t>(d);
        device.rx.bytes.reserve(64);
        InitialiseFpgaFlash(device);
        InitialiseMcuFlash(device);
        ComeOnBus(device, 0, device.spec.startInBootloader ? BootloaderMode : ApplicationMode, -1);
    }
    EventsChanged();
}

void AdvanceUs(uint64_t us) { simulatedUs.fetch_add(us, std::memory_order_relaxed); }
void SetNowUs(uint64_t us) { simulatedUs.store(us, std::memory_order_relaxed); }

uint32_t TickCountNow() { return static_cast<uint32_t>(world.scenario.tickStart + NowUs() / 1000u); }

uint32_t CallCostUs() { return world.scenario.callCostUs; }

void SetTickCountNow(uint32_t tick) {
    world.scenario.tickStart = static_cast<uint32_t>(tick - NowUs() / 1000u);
}

void PowerCycle(uint32_t offMs) {
    if (NowUs() >= world.nextEventUs) ApplyDueEvents();
    CutPowerAt(NowUs(), offMs, 0);
}

void SetPersistHook(void (*hook)()) { persistHook = hook; }

void Persist() {
    if (persistHook) persistHook();
}

}  // namespace sim

/*
 * Draws the random parts of a case from the seeded source and appends them to a scenario: faults,
 * power cuts, changed packets, the bus and the timings. A packet plan supplies the expected
 * counts, from which the index each fault strikes at is drawn, mostly with a little room beyond so
 * that some faults do not fire. Each draw moves the shared random stream on, so adding, dropping
 * or reordering one changes what existing seeds play.
 */
#include "FaultDrawing.h"

namespace chaos {

uint32_t PacketPlan::totalPackets() const {
    uint32_t total = 0;
    for (uint32_t n : packets) total += n;
    return total;
}

// Half of the draws land in the last 30000 ticks before the wrap, a quarter at 0 and a quarter
// anywhere in the 32-bit range.
uint32_t RandomTickStart(Rng& rng) {
    switch (rng.Below(4)) {
    case 0: return 0;
    case 1: return static_cast<uint32_t>(rng.Next());
    default: return 0xFFFFFFFFu - rng.Below(30000);  // wraps within the first 30 s
    }
}

// Both the long string and the table are static, so the returned pointer stays valid after the
// call.
const char* RandomProduct(Rng& rng) {
    static const std::string longProduct(400, 'P');
    static const char* const products[] = {"ZQ Bridge", "", "Vellory Endpoint", longProduct.c_str()};
    return products[rng.Below(4)];
}

uint32_t RandomThinkTimeMs(Rng& rng) {
    static const uint32_t times[] = {1, 10, 100, 700, 1500, 3000};
    return times[rng.Below(6)];
}

// kinds and workUs are read with the same index, so they must have equal length, and kinds must
// not be empty.
void AddRandomPowerCut(Rng& rng, sim::Scenario& scenario, const PacketPlan& plan,
                       const std::vector<sim::PacketKind>& kinds, const std::vector<uint32_t>& workUs,
                       uint64_t durationMs) {
    sim::PowerCut cut{};
    static const uint32_t offTimes[] = {0, 5, 300, 1000, 2500, 10000, 600000};
    cut.offMs = offTimes[rng.Below(sizeof offTimes / sizeof offTimes[0])];
    if (rng.Percent(35)) {
        cut.atMs = rng.Range(0, static_cast<uint32_t>(durationMs));
    } else {
        cut.atPacket = true;
        uint32_t which = rng.Below(static_cast<uint32_t>(kinds.size()));
        cut.kind = kinds[which];
        uint32_t expected = plan.packets[cut.kind];
        // One more than planned is possible: with 4 packets expected, nth is 1 to 5, and a cut at
        // the fifth may not happen.
        cut.nth = rng.Range(1, expected + 1);
        // One draw in five cuts at the packet's arrival. Otherwise work of 100 us gives 1 to 101
        // us, from inside the work to just past its end.
        cut.afterUs = rng.Percent(20) ? 0 : rng.Range(1, workUs[which] + 1);
    }
    scenario.powerCuts.push_back(cut);
}

// targets, and the masks of each target, must hold at least one entry. Packet and byte ranges
// include both ends.
void AddRandomInboundFault(Rng& rng, sim::Scenario& scenario, const std::vector<InboundTarget>& targets) {
    std::vector<uint32_t> weights;
    for (const InboundTarget& target : targets) weights.push_back(target.weight);
    const InboundTarget& target = targets[rng.Weighted(weights)];
    sim::InboundFault fault{};
    fault.kind = target.kind;
    fault.nth = rng.Range(target.firstPacket, target.lastPacket);
    fault.byte = rng.Range(target.firstByte, target.lastByte);
    fault.change = target.change;
    fault.mask = target.masks[rng.Below(static_cast<uint32_t>(target.masks.size()))];
    scenario.inboundFaults.push_back(fault);
}

// The values crowd around 100 and 2000 ms, one below, equal and one above, so that replies fall on
// either side of those marks.
static uint32_t RandomDelayMs(Rng& rng) {
    static const uint32_t delays[] = {1, 20, 99, 100, 101, 150, 500, 1000, 1999, 2000, 2001, 2500, 5000};
    return delays[rng.Below(sizeof delays / sizeof delays[0])];
}

void AddRandomFault(Rng& rng, sim::Scenario& scenario, uint32_t device, const PacketPlan& plan,
                    const std::vector<sim::PacketKind>& kinds, uint32_t latencyUs, uint32_t callCostUs,
                    uint64_t durationMs) {
    // The 2 extra also keep the ranges drawn from total valid when the plan is empty.
    uint32_t total = plan.totalPackets() + 2;
    uint32_t devices = static_cast<uint32_t>(scenario.devices.size());
    // These weights add up to 90, not 100: a failed call comes up in 30 of 90 draws, a third.
    switch (rng.Weighted({30, 35, 10, 15})) {
    case 0: {  // a failed library call
        sim::CallFault fault{};
        // The drawn index is cast straight to the operation, so the weights must stay in the order
        // of the sim::Operation values.
        fault.op = static_cast<sim::Operation>(
            rng.Weighted({6, 10, 6, 6, 14, 14, 6, 18}));  // count string open close read write flush queue
        uint32_t calls = 3;
        switch (fault.op) {
        case sim::OpCount: calls = 4; break;
        case sim::OpString: calls = 3 * devices + 3; break;
        case sim::OpOpen: case sim::OpClose: case sim::OpFlush: calls = 3; break;
        case sim::OpRead: case sim::OpWrite: calls = total; break;
        // The queue is polled while a reply is awaited, so calls grow with latency over call cost:
        // 12 packets at 1000 us and 100 us give 12 * 11 + 10 = 142. A call cost of 0 counts as 1
        // to avoid dividing by zero.
        case sim::OpQueue: calls = total * (latencyUs / (callCostUs ? callCostUs : 1) + 1) + 10; break;
        default: break;
        }
        fault.nth = rng.Range(1, calls);
        switch (rng.Weighted({70, 15, 15})) {
        case 0: fault.times = 1; break;
        case 1: fault.times = rng.Range(2, 3); break;
        default:
            // A call that keeps failing. Every failed poll of the queue shows a
            // box, so those stay short.
            fault.times = fault.op == sim::OpQueue ? rng.Range(4, 20) : 1000000;
            break;
        }
        scenario.callFaults.push_back(fault);
        break;
    }
    case 1: {  // a wrong, late or missing reply
        sim::ReplyFault fault{};
        fault.kind = kinds[rng.Below(static_cast<uint32_t>(kinds.size()))];
        uint32_t expected = plan.packets[fault.kind];
        // About a tenth beyond the plan: 50 expected packets give 1 to 56, none gives 1.
        fault.nth = rng.Range(1, expected + expected / 10 + 1);
        // The index becomes the ReplyFaultKind, so the order matters here too. The fourth kind has
        // weight only for PacketWriteHalf.
        std::vector<uint32_t> weights = {40, 30, 30, fault.kind == sim::PacketWriteHalf ? 30u : 0u};
        fault.fault = static_cast<sim::ReplyFaultKind>(rng.Weighted(weights));
        fault.delayMs = fault.fault == sim::ReplyLate ? RandomDelayMs(rng) : 0;
        scenario.replyFaults.push_back(fault);
        break;
    }
    case 2: {  // a read that brings nothing
        sim::ZeroReadFault fault{};
        fault.nth = rng.Range(1, total);
        scenario.zeroReads.push_back(fault);
        break;
    }
    default: {  // unplugged, and perhaps plugged in again
        sim::UnplugEvent unplug{};
        unplug.device = device;
        uint64_t atMs = 0;
        if (rng.Percent(60)) {
            unplug.atPacket = true;
            unplug.kind = kinds[rng.Below(static_cast<uint32_t>(kinds.size()))];
            uint32_t expected = plan.packets[unplug.kind];
            unplug.nth = rng.Range(1, expected + 1);
            // When the packet will come is not known while drawing, so a separate random time
            // serves as the base for plugging in again.
            atMs = rng.Range(0, static_cast<uint32_t>(durationMs));
        } else {
            unplug.atMs = rng.Range(0, static_cast<uint32_t>(durationMs));
            atMs = unplug.atMs;
        }
        scenario.unplugs.push_back(unplug);
        // In the other half of the draws the device stays unplugged for the rest of the run.
        if (rng.Percent(50)) {
            sim::UnplugEvent plug{};
            plug.device = device;
            plug.plugBack = true;
            plug.atMs = atMs + rng.Range(1, 5000);
            scenario.unplugs.push_back(plug);
        }
        break;
    }
    }
}

DrawnBus AddRandomForeignDevices(Rng& rng, sim::Scenario& scenario, const sim::DeviceSpec& ours,
                                 const std::vector<std::string>& foreignSerials) {
    // The loop walks others + 1 places, one of them ours. With 2 others and our position 1 on an
    // empty scenario, the order is foreign, ours, foreign and device is 1. If ours is absent its
    // place is skipped and device stays -1.
    DrawnBus bus;
    bus.others = rng.Weighted({70, 22, 8});
    uint32_t ourPosition = rng.Below(bus.others + 1);
    bool present = !rng.Percent(3);
    for (uint32_t i = 0; i <= bus.others; ++i) {
        if (i == ourPosition) {
            if (present) {
                bus.device = static_cast<int>(scenario.devices.size());
                scenario.devices.push_back(ours);
            }
            continue;
        }
        sim::DeviceSpec other;
        other.serial = foreignSerials[rng.Below(static_cast<uint32_t>(foreignSerials.size()))];
        other.latencyUs = ours.latencyUs;
        other.flashSize = 64u << 10;
        scenario.devices.push_back(other);
    }
    return bus;
}

}  // namespace chaos

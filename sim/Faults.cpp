// The scenario's faults, as they fire: failed library calls, reads that
// bring nothing, devices unplugged and plugged back at a time or at a
// packet, power cuts at a packet (those at a time are bus events), packets
// changed on their way in, and faulty replies. Each fault that fires is
// logged and recorded.
#include "SimState.h"

namespace sim {

// Runs of failures are matched by range: with nth 3 and times 2, calls 3 and 4 fail and call 5
// goes through. The first matching fault returns, so overlapping faults give one log line and one
// record per call.
bool CallFails(Operation op, uint32_t nth) {
    for (const CallFault& fault : world.scenario.callFaults) {
        // A times of 0 counts as 1.
        uint32_t times = fault.times ? fault.times : 1;
        // Comparing the difference, rather than nth with fault.nth + times, keeps a huge times
        // from overflowing. The check before it keeps the unsigned subtraction from wrapping.
        if (fault.op == op && nth >= fault.nth && nth - fault.nth < times) {
            LogNow("fault: %s call %u fails", OperationName(op), nth);
            RecordCallFault(op, nth);
            return true;
        }
    }
    return false;
}

// OnBusReadDevice passes its count of read calls over all handles, so nth is not per device. The
// read then succeeds with 0 bytes and leaves the queue alone, so a later read can still get them.
bool ZeroReadFires(const Device& device, uint32_t handle, uint32_t nth) {
    for (const ZeroReadFault& fault : world.scenario.zeroReads) {
        if (fault.nth == nth) {
            LogNow("fault: read call %u delivers 0 bytes", nth);
            RecordZeroRead(device.id, handle, nth);
            return true;
        }
    }
    return false;
}

// The index i is shared by the scenario's unplugs and world.unplugDone. The event is marked done
// before its device is checked, so one naming a device that does not exist is used up too.
void ApplyTimedFault(size_t i, uint64_t atUs) {
    world.unplugDone[i] = true;
    const UnplugEvent& event = world.scenario.unplugs[i];
    if (event.device >= world.devices.size()) return;
    Device& device = world.devices[event.device];
    if (event.plugBack) {
        if (device.attached) {
            LogAt(atUs, "plug dev%u: already on the bus", device.id);
            return;
        }
        LogAt(atUs, "fault: dev%u plugged in", device.id);
        RecordPlug(atUs, device.id);
        ComeOnBus(device, atUs, device.spec.startInBootloader ? BootloaderMode : ApplicationMode,
                  device.spec.comebackIndex);
        return;
    }
    LogAt(atUs, "fault: dev%u unplugged", device.id);
    // PacketKindCount with 0 stands for no packet, since this unplug came from the clock.
    RecordUnplug(atUs, device.id, PacketKindCount, 0);
    // A device already off the bus and due to return must lose that return as well, so this is set
    // whether or not it is attached.
    device.comebackAtUs = NeverUs;
    device.unplugged = true;
    if (device.attached) GoOffBus(device, atUs, "unplugged");
}

// Every matching event fires, and each may unplug a device other than the one being written to.
// The result is true only when the target itself went, which makes DeliverPacket drop the packet
// before its handler runs.
bool UnplugAtPacket(PacketKind kind, uint32_t nth, const Device& target) {
    bool lost = false;
    for (size_t i = 0; i < world.scenario.unplugs.size(); ++i) {
        const UnplugEvent& event = world.scenario.unplugs[i];
        if (world.unplugDone[i] || !event.atPacket || event.kind != kind || event.nth != nth) continue;
        world.unplugDone[i] = true;
        if (event.device >= world.devices.size()) continue;
        Device& device = world.devices[event.device];
        LogNow("fault: dev%u unplugged at %s packet %u", device.id, PacketKindName(kind), nth);
        RecordUnplug(NowUs(), device.id, kind, nth);
        device.comebackAtUs = NeverUs;
        device.unplugged = true;
        if (device.attached) GoOffBus(device, NowUs(), "unplugged");
        if (device.id == target.id) lost = true;
    }
    if (lost) EventsChanged();
    return lost;
}

// With afterUs 0 the power goes before the packet is handled, and true tells DeliverPacket that it
// is lost. Otherwise the packet is carried out and the cut waits, so it can land inside the flash
// work that packet began: at 2000 us with afterUs 500, it is due at 2500 us.
bool PowerCutAtPacket(PacketKind kind, uint32_t nth) {
    bool now = false;
    for (size_t i = 0; i < world.scenario.powerCuts.size(); ++i) {
        const PowerCut& cut = world.scenario.powerCuts[i];
        if (world.cutDone[i] || !cut.atPacket || cut.kind != kind || cut.nth != nth) continue;
        world.cutDone[i] = true;
        LogNow("fault: power cut at %s packet %u, %u us after it", PacketKindName(kind), nth, cut.afterUs);
        const PendingCut pending = {NowUs() + cut.afterUs, cut.offMs, kind, nth};
        if (cut.afterUs == 0) {
            CutPowerAt(pending.atUs, pending.offMs, &pending);
            now = true;
        } else {
            world.pendingCuts.push_back(pending);
            EventsChanged();
        }
    }
    return now;
}

// Runs after the handler, so the device has done its work whatever becomes of the reply. Matching
// faults apply in scenario order and their delays add up: 5 ms and 10 ms return 15000 us, which
// DeliverPacket adds to the due time of each byte.
uint64_t ApplyReplyFaults(const Device& device, uint32_t handle, PacketKind kind, uint32_t nth, Reply& reply) {
    uint64_t lateUs = 0;
    for (const ReplyFault& fault : world.scenario.replyFaults) {
        if (fault.kind != kind || fault.nth != nth) continue;
        LogNow("fault: %s packet %u reply %s", PacketKindName(kind), nth, ReplyFaultName(fault.fault));
        RecordReplyFault(device.id, handle, kind, nth, fault.fault);
        if (fault.fault == ReplyWrong)
            for (uint32_t i = 0; i < reply.count; ++i) reply.bytes[i] ^= 0x5A;
        else if (fault.fault == ReplyLate)
            lateUs += uint64_t(fault.delayMs) * 1000u;
        else if (fault.fault == ReplyNone)
            reply.count = 0;
        else if (fault.fault == ReplyNoCrc && reply.crcFrom < reply.count)
            reply.count = reply.crcFrom;
    }
    return lateUs;
}

// Changes the packet in place, so the caller must pass its own copy. Faults build on each other:
// setting mask 80 turns 12 into 92, and a second such fault then finds nothing to change. A byte
// past the packet's end does not fire.
bool ApplyInboundFaults(const Device& device, uint32_t handle, PacketKind kind, uint32_t nth, uint8_t* packet,
                        uint32_t length) {
    bool changed = false;
    for (const InboundFault& fault : world.scenario.inboundFaults) {
        if (fault.kind != kind || fault.nth != nth || fault.byte >= length) continue;
        const uint8_t was = packet[fault.byte];
        const uint8_t now = static_cast<uint8_t>(fault.change == InboundSet ? was | fault.mask : was ^ fault.mask);
        if (now == was) continue;   // nothing to change: the fault does not fire
        packet[fault.byte] = now;
        changed = true;
        LogNow("fault: %s packet %u byte %u arrives %02X, sent %02X", PacketKindName(kind), nth, fault.byte, now, was);
        RecordInboundFault(device.id, handle, kind, nth, fault.byte, was, now);
    }
    return changed;
}

// Devices already unplugged stay so, and the packet and call counters keep running.
void ClearFaults() {
    Scenario& s = world.scenario;
    s.callFaults.clear();
    s.replyFaults.clear();
    s.zeroReads.clear();
    s.inboundFaults.clear();
    s.unplugs.clear();
    s.powerCuts.clear();
    // The done flags are indexed in step with the scenario's lists, so both must be emptied
    // together.
    world.unplugDone.clear();
    world.cutDone.clear();
    world.pendingCuts.clear();
    for (int op = 0; op < OperationCount; ++op) world.faultsFor[op] = false;
    for (Device& device : world.devices) {
        device.spec.flashStaysBusy = false;
        // An erase that would never end gets the end it would have had from its start: begun at
        // 1000 us with eraseMs 20, it ends at 21000 us. If that has passed, FlashBusy reports it
        // finished at once.
        if (device.flashBusy && device.eraseEndUs == NeverUs)
            device.eraseEndUs = device.eraseStartUs + uint64_t(device.spec.eraseMs) * 1000u;
        if (device.spec.reenumerateMs == NeverMs) device.spec.reenumerateMs = DeviceSpec().reenumerateMs;
    }
    LogNow("faults cleared");
    EventsChanged();
}

}  // namespace sim

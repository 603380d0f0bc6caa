// The bus: which devices are attached and in what order, and the device
// events that change it or the devices' state over time.
//
// A device event is due at a time: a device leaves the bus (the application
// starting the bootloader) or comes back (re-enumerated, reset, or after a
// power cut), a chip erase ends, a timed fault of the scenario fires (unplug,
// plug), or the power goes (Power.cpp). Every
// event whose time has come is applied, in time order, at the start of the
// next library call. One scan finds the next event; both the wait for it
// (nextEventUs) and the applying of due events use it.
#include "DeviceFacts.h"
#include "SimState.h"

namespace sim {
namespace {

enum BusEventKind { EventLeave, EventComeback, EventEraseEnd, EventTimedFault, EventPowerCut };

struct BusEvent {
    uint64_t atUs;
    BusEventKind kind;
    size_t which;      // the device; the scenario's UnplugEvent; the world's PendingCut
};

void Consider(BusEvent& next, uint64_t atUs, BusEventKind kind, size_t which) {
    if (atUs < next.atUs) next = BusEvent{atUs, kind, which};
}

// The earliest pending event; false when there is none. Ties go to the
// first device, and within a device to leave, come back, erase end, in that
// order; the scenario's timed faults come after the devices, power cuts last.
bool NextBusEvent(BusEvent& next) {
    next = BusEvent{NeverUs, EventLeave, 0};
    for (size_t d = 0; d < world.devices.size(); ++d) {
        const Device& device = world.devices[d];
        Consider(next, device.leaveAtUs, EventLeave, d);
        Consider(next, device.comebackAtUs, EventComeback, d);
        if (device.flashBusy) Consider(next, device.eraseEndUs, EventEraseEnd, d);
    }
    for (size_t i = 0; i < world.scenario.unplugs.size(); ++i) {
        const UnplugEvent& event = world.scenario.unplugs[i];
        if (!world.unplugDone[i] && !event.atPacket) Consider(next, event.atMs * 1000u, EventTimedFault, i);
    }
    for (size_t i = 0; i < world.pendingCuts.size(); ++i) Consider(next, world.pendingCuts[i].atUs, EventPowerCut, i);
    return next.atUs != NeverUs;
}

void Apply(const BusEvent& event) {
    if (event.kind == EventTimedFault) {
        ApplyTimedFault(event.which, event.atUs);
        return;
    }
    if (event.kind == EventPowerCut) {
        const PendingCut cut = world.pendingCuts[event.which];
        world.pendingCuts.erase(world.pendingCuts.begin() + static_cast<long>(event.which));
        CutPowerAt(cut.atUs, cut.offMs, &cut);
        return;
    }
    Device& device = world.devices[event.which];
    switch (event.kind) {
    case EventLeave: {
        const uint32_t back = device.spec.reenumerateMs;
        device.comebackAtUs = back == NeverMs ? NeverUs : event.atUs + uint64_t(back) * 1000u;
        GoOffBus(device, event.atUs, "re-enumerating");
        break;
    }
    case EventComeback:
        device.comebackAtUs = NeverUs;
        ComeOnBus(device, event.atUs, device.comebackMode, device.spec.comebackIndex);
        break;
    case EventEraseEnd:
        device.flashBusy = false;
        device.eraseEndUs = NeverUs;
        LogAt(event.atUs, "dev%u chip erase finished", device.id);
        RecordDeviceEvent(event.atUs, device.id, EventEraseFinished, 0, false, 0);
        break;
    case EventTimedFault:
    case EventPowerCut: break;
    }
}

void ClearRamState(Device& device) {
    device.spiSpeedSelected = false;
    device.fpgaInReset = false;
    device.writeEnableLatch = false;
    device.selectedPage = -1;
    device.key1 = device.key2 = 0;
    device.work = CutIdle;
    ClearQueue(device.rx);
}

}  // namespace

int BusIndex(uint32_t id) {
    for (size_t i = 0; i < world.bus.size(); ++i)
        if (world.bus[i] == id) return static_cast<int>(i);
    return -1;
}

const char* SerialOf(const Device& device) {
    return device.mode == BootloaderMode ? BootloaderSerial : device.spec.serial.c_str();
}

void ComeOnBus(Device& device, uint64_t atUs, DeviceMode mode, int at) {
    device.attached = true;
    ++device.attachment;
    device.mode = mode;
    device.leaveAtUs = NeverUs;
    device.leaveAfterAnswerUs = NeverUs;
    device.comebackAtUs = NeverUs;
    device.unplugged = false;
    ClearRamState(device);
    if (at < 0 || at > static_cast<int>(world.bus.size())) at = static_cast<int>(world.bus.size());
    world.bus.insert(world.bus.begin() + at, device.id);
    LogAt(atUs, "dev%u comes on the bus at index %d as \"%s\" (%s)", device.id, at, SerialOf(device),
          mode == BootloaderMode ? "bootloader" : "application");
    RecordDeviceEvent(atUs, device.id, EventOnBus, static_cast<uint32_t>(at), mode == BootloaderMode, SerialOf(device));
}

void GoOffBus(Device& device, uint64_t atUs, const char* why) {
    int at = BusIndex(device.id);
    if (at >= 0) world.bus.erase(world.bus.begin() + at);
    device.attached = false;
    device.leaveAtUs = NeverUs;
    ClearQueue(device.rx);
    LogAt(atUs, "dev%u leaves the bus (%s)", device.id, why);
    RecordDeviceEvent(atUs, device.id, EventOffBus, 0, false, 0);
}

void AnswerTaken(Device& device) {
    if (device.leaveAfterAnswerUs == NeverUs) return;
    device.leaveAtUs = NowUs() + device.leaveAfterAnswerUs;
    device.leaveAfterAnswerUs = NeverUs;
    EventsChanged();
}

void LeaveBus(Device& device, uint64_t comebackAtUs, DeviceMode comebackMode) {
    device.comebackMode = comebackMode;
    device.comebackAtUs = comebackAtUs;
    GoOffBus(device, NowUs(), comebackMode == ApplicationMode ? "reset" : "re-enumerating");
    EventsChanged();
}

void ApplyDueEvents() {
    const uint64_t now = NowUs();
    BusEvent event;
    while (NextBusEvent(event) && event.atUs <= now) Apply(event);
    EventsChanged();
}

void EventsChanged() {
    BusEvent next;
    world.nextEventUs = NextBusEvent(next) ? next.atUs : NeverUs;
}

}  // namespace sim

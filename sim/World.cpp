// The simulated world: the devices on the bus, the open handles, simulated
// time, the fault counters and the device log, and the eight library
// operations as the bridge library carries them out against the devices.
//
// Time is kept in microseconds. Device events (an erase that ends, a device
// that leaves the bus or comes back, a scenario's unplug and plug) are due at
// a time and applied at the start of the first library call whose time has
// reached them. Replies are queued with a due time; the receive queue counts
// only bytes whose time has come.
//
// Handles: each OpenDevice gives a new handle naming one device and one of
// its attachments to the bus. Once that device has left the bus every call on
// the handle fails with StatusDeviceNotFound, except CloseDevice, which
// releases any handle that was opened. Several handles may name the same
// attachment; they share its receive queue.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "DeviceFacts.h"
#include "SimState.h"
#include "UsbBridgeLibrary.h"

namespace sim {
namespace {

// A power cut due at a time: an at-ms line of the scenario, or an at-packet
// line whose packet has arrived.
struct PendingCut {
    uint64_t atUs;
    uint32_t offMs;
    PacketKind kind;   // at a packet: its kind and number; else PacketKindCount, 0
    uint32_t nth;
};

struct HandleRecord {
    uint32_t device;
    uint32_t attachment;
    bool open;
};

// The in-memory log stops growing here, with one line that says so.
const size_t LogLineLimit = 1000000;
const uint32_t MaxPacketLength = 4096;

struct World {
    Scenario scenario;
    std::vector<Device> devices;
    std::vector<uint32_t> bus;                 // device ids in bus index order
    std::vector<HandleRecord> handles;         // handle value h is handles[h - 1]
    uint64_t nextEventUs = NeverUs;
    uint32_t calls[OperationCount] = {0};
    bool faultsFor[OperationCount] = {false};
    uint32_t packets[PacketKindCount] = {0};
    std::vector<bool> unplugDone;              // per scenario UnplugEvent
    std::vector<bool> cutDone;                 // per scenario PowerCut
    std::vector<PendingCut> pendingCuts;
    std::vector<std::string> log;
    bool logFull = false;
    // Queue polls are logged only when their answer changes.
    uint32_t pollHandle = 0;
    uint32_t pollAnswer = 0;
    uint32_t pollsUnlogged = 0;
};

World world;
std::atomic<uint64_t> nowUs{0};
bool logging = true;
bool keepLogInMemory = true;
void (*logSink)(const std::string&) = 0;
void (*persistHook)() = 0;

const char* const PacketKindNames[PacketKindCount] = {
    "select-speed", "fpga-mode", "write-enable", "chip-erase", "read-status", "page-program",
    "enter-bootloader", "get-info", "select-page", "erase-page", "write-half", "set-keys",
    "write-signature", "reset",
};
const char* const OperationNames[OperationCount] = {
    "count", "string", "open", "close", "read", "write", "flush", "queue",
};

// ------------------------------------------------------------------ log

// "  1234.567 ms  ": the time right-aligned in 10 characters, then two blanks.
size_t FormatTime(char* out, uint64_t atUs) {
    char digits[24];
    size_t n = 0;
    uint64_t ms = atUs / 1000u;
    uint32_t fraction = static_cast<uint32_t>(atUs % 1000u);
    digits[n++] = char('0' + fraction % 10);
    digits[n++] = char('0' + fraction / 10 % 10);
    digits[n++] = char('0' + fraction / 100);
    digits[n++] = '.';
    do {
        digits[n++] = char('0' + ms % 10);
        ms /= 10;
    } while (ms);
    size_t at = 0;
    for (size_t pad = n; pad < 10; ++pad) out[at++] = ' ';
    while (n) out[at++] = digits[--n];
    memcpy(out + at, " ms  ", 5);
    return at + 5;
}

void EmitLine(const char* line, size_t length) {
    std::string entry(line, length);
    if (logSink) logSink(entry);
    if (!keepLogInMemory || world.logFull) return;
    if (world.log.size() + 1 >= LogLineLimit) {
        world.logFull = true;
        world.log.push_back(entry.substr(0, 15) + "log full: later lines are not kept");
        return;
    }
    world.log.push_back(std::move(entry));
}

void LogAt(uint64_t atUs, const char* format, ...) {
    if (!logging || (world.logFull && !logSink)) return;
    char line[600];
    size_t at = FormatTime(line, atUs);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + at, sizeof line - at, format, args);
    va_end(args);
    if (n < 0) n = 0;
    size_t length = at + static_cast<size_t>(n);
    if (length > sizeof line - 1) length = sizeof line - 1;
    EmitLine(line, length);
}

#define LOG(...) LogAt(nowUs.load(std::memory_order_relaxed), __VA_ARGS__)

// "00 04 E0 06", or the first bytes and the length for long packets.
void FormatBytes(char* out, size_t capacity, const uint8_t* bytes, uint32_t count) {
    const uint32_t shown = count > 12 ? 8 : count;
    static const char digits[] = "0123456789ABCDEF";
    size_t at = 0;
    for (uint32_t i = 0; i < shown && at + 4 < capacity; ++i) {
        if (i) out[at++] = ' ';
        out[at++] = digits[bytes[i] >> 4];
        out[at++] = digits[bytes[i] & 15];
    }
    out[at] = 0;
    if (shown < count) snprintf(out + at, capacity - at, " ... (%u bytes)", count);
}

// ------------------------------------------------------------------ bus

int BusIndex(uint32_t id) {
    for (size_t i = 0; i < world.bus.size(); ++i)
        if (world.bus[i] == id) return static_cast<int>(i);
    return -1;
}

const char* SerialOf(const Device& device) {
    return device.mode == BootloaderMode ? BootloaderSerial : device.spec.serial.c_str();
}

void ClearQueue(ReceiveQueue& rx) {
    rx.bytes.clear();
    rx.head = 0;
    rx.dueEnd = 0;
}

// Brings the device onto the bus in `mode`, freshly started, at bus index
// `at` (-1 or beyond the end: last).
void ComeOnBus(Device& device, uint64_t atUs, DeviceMode mode, int at) {
    device.attached = true;
    ++device.attachment;
    device.mode = mode;
    device.leaveAtUs = NeverUs;
    device.comebackAtUs = NeverUs;
    device.spiSpeedSelected = false;
    device.fpgaInReset = false;
    device.writeEnableLatch = false;
    device.selectedPage = -1;
    device.key1 = device.key2 = 0;
    device.work = CutIdle;
    device.unplugged = false;
    ClearQueue(device.rx);
    if (at < 0 || at > static_cast<int>(world.bus.size())) at = static_cast<int>(world.bus.size());
    world.bus.insert(world.bus.begin() + at, device.id);
    LogAt(atUs, "dev%u comes on the bus at index %d as \"%s\" (%s)", device.id, at, SerialOf(device),
          mode == BootloaderMode ? "bootloader" : "application");
}

void GoOffBus(Device& device, uint64_t atUs, const char* why) {
    int at = BusIndex(device.id);
    if (at >= 0) world.bus.erase(world.bus.begin() + at);
    device.attached = false;
    device.leaveAtUs = NeverUs;
    ClearQueue(device.rx);
    LogAt(atUs, "dev%u leaves the bus (%s)", device.id, why);
}

void RecomputeNextEvent() {
    uint64_t next = NeverUs;
    for (const Device& device : world.devices) {
        if (device.leaveAtUs < next) next = device.leaveAtUs;
        if (device.comebackAtUs < next) next = device.comebackAtUs;
        if (device.flashBusy && device.eraseEndUs < next) next = device.eraseEndUs;
    }
    for (size_t i = 0; i < world.scenario.unplugs.size(); ++i) {
        const UnplugEvent& event = world.scenario.unplugs[i];
        if (!world.unplugDone[i] && !event.atPacket && event.atMs * 1000u < next) next = event.atMs * 1000u;
    }
    for (const PendingCut& cut : world.pendingCuts)
        if (cut.atUs < next) next = cut.atUs;
    world.nextEventUs = next;
}

void ApplyScenarioEvent(size_t i, uint64_t atUs) {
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
    RecordUnplug(atUs, device.id, PacketKindCount, 0);
    device.comebackAtUs = NeverUs;
    device.unplugged = true;
    if (device.attached) GoOffBus(device, atUs, "unplugged");
}

// Every device loses its power at `atUs` and comes back `offMs` later,
// powered up as Power.cpp says. An unplugged device has no power to lose and
// stays off, unless the cut is a user's power cycle (`cut` null), who plugs
// it in again first. A cut of the scenario goes into the record.
void CutPowerAt(uint64_t atUs, uint32_t offMs, const PendingCut* cut) {
    LogAt(atUs, "power cut: every device off for %u ms", offMs);
    for (Device& device : world.devices) {
        CutPhase phase = device.unplugged ? CutUnplugged : CutFlashWork(device, atUs);
        if (cut) RecordPowerCut(atUs, device.id, phase, cut->kind, cut->nth);
        if (phase == CutUnplugged && cut) continue;
        if (phase != CutIdle && phase != CutUnplugged)
            LogAt(atUs, "dev%u lost power in its %s", device.id, CutPhaseName(phase));
        device.leaveAtUs = NeverUs;
        if (device.attached) GoOffBus(device, atUs, "power cut");
        device.unplugged = false;
        device.comebackAtUs = atUs + uint64_t(offMs) * 1000u;
        device.comebackMode = PowerUpMode(device);
    }
    RecomputeNextEvent();
}

// Applies, in time order, every event whose time has come.
void ApplyDueEvents() {
    const uint64_t now = nowUs.load(std::memory_order_relaxed);
    if (now < world.nextEventUs) return;
    for (;;) {
        uint64_t best = NeverUs;
        int kind = -1;   // 0 leave, 1 comeback, 2 erase end, 3 scenario event
        size_t which = 0;
        for (size_t d = 0; d < world.devices.size(); ++d) {
            const Device& device = world.devices[d];
            if (device.leaveAtUs < best) best = device.leaveAtUs, kind = 0, which = d;
            if (device.comebackAtUs < best) best = device.comebackAtUs, kind = 1, which = d;
            if (device.flashBusy && device.eraseEndUs < best) best = device.eraseEndUs, kind = 2, which = d;
        }
        for (size_t i = 0; i < world.scenario.unplugs.size(); ++i) {
            const UnplugEvent& event = world.scenario.unplugs[i];
            if (!world.unplugDone[i] && !event.atPacket && event.atMs * 1000u < best)
                best = event.atMs * 1000u, kind = 3, which = i;
        }
        for (size_t i = 0; i < world.pendingCuts.size(); ++i)
            if (world.pendingCuts[i].atUs < best) best = world.pendingCuts[i].atUs, kind = 4, which = i;
        if (kind < 0 || best > now) break;
        if (kind == 3) {
            ApplyScenarioEvent(which, best);
            continue;
        }
        if (kind == 4) {
            const PendingCut cut = world.pendingCuts[which];
            world.pendingCuts.erase(world.pendingCuts.begin() + static_cast<long>(which));
            CutPowerAt(cut.atUs, cut.offMs, &cut);
            continue;
        }
        Device& device = world.devices[which];
        if (kind == 0) {
            uint32_t back = device.spec.reenumerateMs;
            device.comebackAtUs = back == NeverMs ? NeverUs : best + uint64_t(back) * 1000u;
            GoOffBus(device, best, "re-enumerating");
        } else if (kind == 1) {
            device.comebackAtUs = NeverUs;
            ComeOnBus(device, best, device.comebackMode, device.spec.comebackIndex);
        } else {
            device.flashBusy = false;
            device.eraseEndUs = NeverUs;
            LogAt(best, "dev%u chip erase finished", device.id);
        }
    }
    RecomputeNextEvent();
}

// ------------------------------------------------------------------ calls

// Counts the call, applies due events and tells whether an injected fault fails it.
bool StartCall(Operation op) {
    uint32_t nth = ++world.calls[op];
    ApplyDueEvents();
    if (!world.faultsFor[op]) return false;
    for (const CallFault& fault : world.scenario.callFaults) {
        uint32_t times = fault.times ? fault.times : 1;
        if (fault.op == op && nth >= fault.nth && nth - fault.nth < times) {
            LOG("fault: %s call %u fails", OperationNames[op], nth);
            RecordCallFault(op, nth);
            return true;
        }
    }
    return false;
}

// The device a handle names, or the status that refuses the call.
Device* DeviceOf(uint32_t handle, uint32_t& status) {
    if (handle == 0 || handle > world.handles.size() || !world.handles[handle - 1].open) {
        status = StatusInvalidHandle;
        return 0;
    }
    const HandleRecord& record = world.handles[handle - 1];
    Device& device = world.devices[record.device];
    if (!device.attached || device.attachment != record.attachment) {
        status = StatusDeviceNotFound;
        return 0;
    }
    status = StatusSuccess;
    return &device;
}

// Bytes of the queue that have arrived by now.
uint32_t DueBytes(ReceiveQueue& rx) {
    const uint64_t now = nowUs.load(std::memory_order_relaxed);
    while (rx.dueEnd < rx.bytes.size() && rx.bytes[rx.dueEnd].dueUs <= now) ++rx.dueEnd;
    return static_cast<uint32_t>(rx.dueEnd - rx.head);
}

void QueueByte(ReceiveQueue& rx, uint8_t value, uint64_t dueUs) {
    if (!rx.bytes.empty() && rx.bytes.back().dueUs > dueUs) dueUs = rx.bytes.back().dueUs;
    rx.bytes.push_back(ReceivedByte{value, dueUs});
}

const PacketShape* Classify(const Device& device, const uint8_t* packet, uint32_t length, const char*& why) {
    uint32_t count = 0;
    const PacketShape* table = device.mode == BootloaderMode ? BootloaderPackets(count) : ApplicationPackets(count);
    why = "unknown packet";
    for (uint32_t i = 0; i < count; ++i) {
        const PacketShape& shape = table[i];
        if (length < shape.prefixLength) continue;
        bool prefixMatches = true;
        for (uint32_t b = 0; b < shape.prefixLength; ++b)
            if (shape.prefix[b] >= 0 && packet[b] != shape.prefix[b]) prefixMatches = false;
        if (!prefixMatches) continue;
        if (length < shape.minLength || length > shape.maxLength) {
            why = "wrong length";
            continue;
        }
        if (shape.lengthInByte1 && packet[1] != length) {
            why = "byte 1 is not the packet length";
            continue;
        }
        return &shape;
    }
    return 0;
}

// A k-th-packet unplug of the scenario; true when it takes `target` off the bus.
bool UnplugAtPacket(PacketKind kind, uint32_t nth, const Device& target) {
    bool lost = false;
    for (size_t i = 0; i < world.scenario.unplugs.size(); ++i) {
        const UnplugEvent& event = world.scenario.unplugs[i];
        if (world.unplugDone[i] || !event.atPacket || event.kind != kind || event.nth != nth) continue;
        world.unplugDone[i] = true;
        if (event.device >= world.devices.size()) continue;
        Device& device = world.devices[event.device];
        LOG("fault: dev%u unplugged at %s packet %u", device.id, PacketKindNames[kind], nth);
        RecordUnplug(Now(), device.id, kind, nth);
        device.comebackAtUs = NeverUs;
        device.unplugged = true;
        if (device.attached) GoOffBus(device, nowUs.load(), "unplugged");
        if (device.id == target.id) lost = true;
    }
    if (lost) RecomputeNextEvent();
    return lost;
}

// A k-th-packet power cut of the scenario: at once (true: the packet is
// lost), or due a while after the packet, which is carried out first.
bool PowerCutAtPacket(PacketKind kind, uint32_t nth) {
    bool now = false;
    for (size_t i = 0; i < world.scenario.powerCuts.size(); ++i) {
        const PowerCut& cut = world.scenario.powerCuts[i];
        if (world.cutDone[i] || !cut.atPacket || cut.kind != kind || cut.nth != nth) continue;
        world.cutDone[i] = true;
        LOG("fault: power cut at %s packet %u, %u us after it", PacketKindNames[kind], nth, cut.afterUs);
        const PendingCut pending = {Now() + cut.afterUs, cut.offMs, kind, nth};
        if (cut.afterUs == 0) {
            CutPowerAt(pending.atUs, pending.offMs, &pending);
            now = true;
        } else {
            world.pendingCuts.push_back(pending);
            RecomputeNextEvent();
        }
    }
    return now;
}

void LogDelivery(const Device& device, uint32_t handle, const char* shown, PacketKind kind, const Reply& reply,
                 bool replied, uint64_t lastDue);

// The device interprets one packet at once and queues its reply.
void DeliverPacket(Device& device, uint32_t handle, const uint8_t* packet, uint32_t length) {
    char shown[64] = "";
    if (logging) FormatBytes(shown, sizeof shown, packet, length);
    const bool foreign = device.mode == ApplicationMode && device.spec.serial != ApplicationSerial;
    if (foreign) {
        LOG("write h=%u dev%u [%s] -> ignored by a foreign device", handle, device.id, shown);
        RecordPacket(device.id, handle, packet, length, PacketForeign, PacketKindCount);
        return;
    }
    const char* why = 0;
    const PacketShape* shape = Classify(device, packet, length, why);
    if (!shape) {
        LOG("write h=%u dev%u [%s] -> no reply: %s", handle, device.id, shown, why);
        RecordPacket(device.id, handle, packet, length, PacketNotUnderstood, PacketKindCount);
        return;
    }
    const PacketKind kind = shape->kind;
    const uint32_t nth = ++world.packets[kind];
    if (UnplugAtPacket(kind, nth, device) || PowerCutAtPacket(kind, nth)) {
        LOG("write h=%u dev%u [%s] %s -> lost", handle, device.id, shown, PacketKindNames[kind]);
        RecordPacket(device.id, handle, packet, length, PacketLost, kind);
        return;
    }

    Reply reply;
    shape->handler(device, packet, length, reply);

    uint64_t lateUs = 0;
    for (const ReplyFault& fault : world.scenario.replyFaults) {
        if (fault.kind != kind || fault.nth != nth) continue;
        LOG("fault: %s packet %u reply %s", PacketKindNames[kind], nth, ReplyFaultName(fault.fault));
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

    uint64_t lastDue = 0;
    const bool replied = device.attached && reply.count > 0;
    if (replied) {
        const uint64_t base = nowUs.load(std::memory_order_relaxed) + device.spec.latencyUs + lateUs;
        for (uint32_t i = 0; i < reply.count; ++i) QueueByte(device.rx, reply.bytes[i], base + reply.afterUs[i]);
        lastDue = device.rx.bytes.back().dueUs;
    }
    if (logging) LogDelivery(device, handle, shown, kind, reply, replied, lastDue);
    RecordPacket(device.id, handle, packet, length, reply.ignored ? PacketIgnored : PacketCarriedOut, kind);
    if (reply.persist && persistHook) persistHook();
}

void LogDelivery(const Device& device, uint32_t handle, const char* shown, PacketKind kind, const Reply& reply,
                 bool replied, uint64_t lastDue) {
    char replyText[80] = "no reply";
    if (replied) {
        char bytes[64];
        FormatBytes(bytes, sizeof bytes, reply.bytes, reply.count);
        snprintf(replyText, sizeof replyText, "reply %s due %llu.%03u", bytes,
                 static_cast<unsigned long long>(lastDue / 1000u), static_cast<unsigned>(lastDue % 1000u));
    }
    if (reply.note[0])
        LOG("write h=%u dev%u [%s] %s: %s -> %s", handle, device.id, shown, PacketKindNames[kind], reply.note, replyText);
    else
        LOG("write h=%u dev%u [%s] %s -> %s", handle, device.id, shown, PacketKindNames[kind], replyText);
}

}  // namespace

// ------------------------------------------------------------------ names

const char* PacketKindName(PacketKind kind) { return kind < PacketKindCount ? PacketKindNames[kind] : "?"; }
const char* OperationName(Operation op) { return op < OperationCount ? OperationNames[op] : "?"; }

const char* ReplyFaultName(ReplyFaultKind kind) {
    switch (kind) {
    case ReplyWrong: return "wrong";
    case ReplyLate: return "late";
    case ReplyNone: return "none";
    case ReplyNoCrc: return "nocrc";
    }
    return "?";
}

bool PacketKindFromName(const std::string& name, PacketKind& kind) {
    for (int i = 0; i < PacketKindCount; ++i)
        if (name == PacketKindNames[i]) {
            kind = static_cast<PacketKind>(i);
            return true;
        }
    return false;
}

bool OperationFromName(const std::string& name, Operation& op) {
    for (int i = 0; i < OperationCount; ++i)
        if (name == OperationNames[i]) {
            op = static_cast<Operation>(i);
            return true;
        }
    return false;
}

// ------------------------------------------------------------------ world

void Reset(const Scenario& scenario) {
    StopReplay();
    world.scenario = scenario;
    world.devices.clear();
    world.devices.resize(scenario.devices.size());
    world.bus.clear();
    world.handles.clear();
    for (int op = 0; op < OperationCount; ++op) {
        world.calls[op] = 0;
        world.faultsFor[op] = false;
    }
    for (const CallFault& fault : scenario.callFaults) world.faultsFor[fault.op] = true;
    for (int kind = 0; kind < PacketKindCount; ++kind) world.packets[kind] = 0;
    world.unplugDone.assign(scenario.unplugs.size(), false);
    world.cutDone.assign(scenario.powerCuts.size(), false);
    world.pendingCuts.clear();
    for (const PowerCut& cut : scenario.powerCuts)
        if (!cut.atPacket) world.pendingCuts.push_back(PendingCut{cut.atMs * 1000u, cut.offMs, PacketKindCount, 0});
    world.log.clear();
    world.logFull = false;
    ClearRecord();
    world.pollHandle = 0;
    world.pollAnswer = 0;
    world.pollsUnlogged = 0;
    nowUs.store(0);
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
    RecomputeNextEvent();
}

void LogNow(const char* format, ...) {
    if (!logging || (world.logFull && !logSink)) return;
    char text[600];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LOG("%s", text);
}

uint64_t NowUs() { return nowUs.load(std::memory_order_relaxed); }
uint64_t Now() { return nowUs.load(std::memory_order_relaxed); }
void AdvanceUs(uint64_t us) { nowUs.fetch_add(us, std::memory_order_relaxed); }
void SetNowUs(uint64_t us) { nowUs.store(us, std::memory_order_relaxed); }

uint32_t TickCountNow() {
    return static_cast<uint32_t>(world.scenario.tickStart + nowUs.load(std::memory_order_relaxed) / 1000u);
}

uint32_t CallCostUs() { return world.scenario.callCostUs; }

void LeaveBus(Device& device, uint64_t comebackAtUs, DeviceMode comebackMode) {
    device.comebackMode = comebackMode;
    device.comebackAtUs = comebackAtUs;
    GoOffBus(device, nowUs.load(std::memory_order_relaxed), comebackMode == ApplicationMode ? "reset" : "re-enumerating");
    RecomputeNextEvent();
}

void EventsChanged() { RecomputeNextEvent(); }

void PowerCycle(uint32_t offMs) {
    ApplyDueEvents();
    CutPowerAt(Now(), offMs, 0);
}

void ClearFaults() {
    Scenario& s = world.scenario;
    s.callFaults.clear();
    s.replyFaults.clear();
    s.zeroReads.clear();
    s.unplugs.clear();
    s.powerCuts.clear();
    world.unplugDone.clear();
    world.cutDone.clear();
    world.pendingCuts.clear();
    for (int op = 0; op < OperationCount; ++op) world.faultsFor[op] = false;
    for (Device& device : world.devices) {
        device.spec.flashStaysBusy = false;
        if (device.flashBusy && device.eraseEndUs == NeverUs)
            device.eraseEndUs = device.eraseStartUs + uint64_t(device.spec.eraseMs) * 1000u;
        if (device.spec.reenumerateMs == NeverMs) device.spec.reenumerateMs = DeviceSpec().reenumerateMs;
    }
    LOG("faults cleared");
    RecomputeNextEvent();
}

void SetTickCountNow(uint32_t tick) {
    world.scenario.tickStart = static_cast<uint32_t>(tick - nowUs.load(std::memory_order_relaxed) / 1000u);
}

// ------------------------------------------------------------------ library operations

uint32_t CountDevices(uint32_t* count) {
    if (Replaying()) return ReplayCountDevices(count);
    if (StartCall(OpCount)) return StatusInjectedFailure;
    if (!count) return StatusInvalidParameter;
    *count = static_cast<uint32_t>(world.bus.size());
    LOG("count -> %u", *count);
    return StatusSuccess;
}

uint32_t QueryDeviceString(uint32_t index, char* buffer256, uint32_t option) {
    if (Replaying()) return ReplayQueryDeviceString(index, buffer256, option);
    if (StartCall(OpString)) return StatusInjectedFailure;
    if (!buffer256 || (option != SerialStringOption && option != ProductStringOption)) {
        LOG("string index %u option %u -> invalid parameter", index, option);
        return StatusInvalidParameter;
    }
    if (index >= world.bus.size()) {
        LOG("string index %u -> no such device", index);
        return StatusDeviceNotFound;
    }
    const Device& device = world.devices[world.bus[index]];
    const char* text = option == SerialStringOption ? SerialOf(device) : device.spec.product.c_str();
    size_t length = strlen(text);
    if (length > DeviceStringSize - 1) length = DeviceStringSize - 1;
    memcpy(buffer256, text, length);
    buffer256[length] = 0;
    LOG("string index %u option %u -> \"%s\"", index, option, text);
    return StatusSuccess;
}

uint32_t OpenDevice(uint32_t index, uint32_t* handle) {
    if (Replaying()) return ReplayOpenDevice(index, handle);
    if (StartCall(OpOpen)) return StatusInjectedFailure;
    if (!handle) return StatusInvalidParameter;
    if (index >= world.bus.size()) {
        LOG("open index %u -> no such device", index);
        return StatusDeviceNotFound;
    }
    const Device& device = world.devices[world.bus[index]];
    world.handles.push_back(HandleRecord{device.id, device.attachment, true});
    *handle = static_cast<uint32_t>(world.handles.size());
    LOG("open index %u -> h=%u dev%u", index, *handle, device.id);
    RecordOpened(device.id, index, *handle);
    return StatusSuccess;
}

uint32_t CloseDevice(uint32_t handle) {
    if (Replaying()) return ReplayCloseDevice(handle);
    if (StartCall(OpClose)) return StatusInjectedFailure;
    if (handle == 0 || handle > world.handles.size() || !world.handles[handle - 1].open) {
        LOG("close h=%u -> invalid handle", handle);
        return StatusInvalidHandle;
    }
    world.handles[handle - 1].open = false;
    LOG("close h=%u", handle);
    return StatusSuccess;
}

uint32_t ReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (Replaying()) return ReplayReadDevice(handle, buffer, count, bytesRead);
    if (StartCall(OpRead)) return StatusInjectedFailure;
    if (!buffer || !bytesRead) return StatusInvalidParameter;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LOG("read h=%u -> status %u", handle, status);
        return status;
    }
    for (const ZeroReadFault& fault : world.scenario.zeroReads) {
        if (fault.nth == world.calls[OpRead]) {
            *bytesRead = 0;
            LOG("fault: read call %u delivers 0 bytes", world.calls[OpRead]);
            RecordZeroRead(device->id, handle, world.calls[OpRead]);
            return StatusSuccess;
        }
    }
    ReceiveQueue& rx = device->rx;
    uint32_t due = DueBytes(rx);
    uint32_t n = count < due ? count : due;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) out[i] = rx.bytes[rx.head + i].value;
    rx.head += n;
    if (rx.head == rx.bytes.size()) ClearQueue(rx);
    *bytesRead = n;
    world.pollHandle = handle;
    world.pollAnswer = due - n;
    world.pollsUnlogged = 0;
    if (logging) {
        char shown[64];
        FormatBytes(shown, sizeof shown, out, n);
        LOG("read h=%u want %u -> %u [%s]", handle, count, n, shown);
    }
    return StatusSuccess;
}

uint32_t WriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten) {
    if (Replaying()) return ReplayWriteDevice(handle, buffer, count, bytesWritten);
    if (StartCall(OpWrite)) return StatusInjectedFailure;
    if (!buffer || count == 0 || count > MaxPacketLength) return StatusInvalidParameter;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LOG("write h=%u -> status %u", handle, status);
        return status;
    }
    if (bytesWritten) *bytesWritten = count;
    DeliverPacket(*device, handle, static_cast<const uint8_t*>(buffer), count);
    return StatusSuccess;
}

uint32_t FlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive) {
    if (Replaying()) return ReplayFlushDevice(handle, transmit, receive);
    if (StartCall(OpFlush)) return StatusInjectedFailure;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LOG("flush h=%u -> status %u", handle, status);
        return status;
    }
    size_t dropped = device->rx.bytes.size() - device->rx.head;
    if (receive) ClearQueue(device->rx);
    world.pollHandle = handle;
    world.pollAnswer = receive ? 0 : DueBytes(device->rx);
    world.pollsUnlogged = 0;
    LOG("flush h=%u transmit %u receive %u%s", handle, transmit, receive,
        receive && dropped ? " (queued bytes dropped)" : "");
    return StatusSuccess;
}

uint32_t QueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
    if (Replaying()) return ReplayQueryReceiveQueue(handle, bytesWaiting, queueStatus);
    if (StartCall(OpQueue)) return StatusInjectedFailure;
    if (!bytesWaiting) return StatusInvalidParameter;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LOG("queue h=%u -> status %u", handle, status);
        return status;
    }
    uint32_t waiting = DueBytes(device->rx);
    *bytesWaiting = waiting;
    if (queueStatus) *queueStatus = waiting ? 1u : 0u;
    if (handle == world.pollHandle && waiting == world.pollAnswer) {
        ++world.pollsUnlogged;
        return StatusSuccess;
    }
    if (world.pollsUnlogged)
        LOG("queue h=%u -> %u waiting (after %u polls unchanged)", handle, waiting, world.pollsUnlogged);
    else
        LOG("queue h=%u -> %u waiting", handle, waiting);
    world.pollHandle = handle;
    world.pollAnswer = waiting;
    world.pollsUnlogged = 0;
    return StatusSuccess;
}

// ------------------------------------------------------------------ inspection

namespace {
const std::vector<uint8_t> noBytes;
}

const std::vector<uint8_t>& FpgaFlash(uint32_t d) { return d < world.devices.size() ? world.devices[d].flash : noBytes; }
const std::vector<uint8_t>& McuFlash(uint32_t d) { return d < world.devices.size() ? world.devices[d].mcuFlash : noBytes; }
bool InBootloader(uint32_t d) { return d < world.devices.size() && world.devices[d].mode == BootloaderMode; }
bool Attached(uint32_t d) { return d < world.devices.size() && world.devices[d].attached; }
uint16_t StoredSignature(uint32_t d) { return d < world.devices.size() ? world.devices[d].storedSignature : 0xFFFF; }

bool McuKeysSet(uint32_t d) {
    return d < world.devices.size() && world.devices[d].key1 == FlashKeyCode1 && world.devices[d].key2 == FlashKeyCode2;
}

uint32_t PacketsSeen(PacketKind kind) { return kind < PacketKindCount ? world.packets[kind] : 0; }
const std::vector<std::string>& Log() { return world.log; }

std::string LogText() {
    std::string text;
    for (const std::string& line : world.log) {
        text += line;
        text += '\n';
    }
    return text;
}

bool FpgaHeldInReset(uint32_t d) { return d < world.devices.size() && world.devices[d].fpgaInReset; }

bool FlashBusy(uint32_t d) {
    if (d >= world.devices.size()) return false;
    const Device& device = world.devices[d];
    return device.flashBusy && device.eraseEndUs > nowUs.load(std::memory_order_relaxed);
}

int BusIndexOf(uint32_t d) { return BusIndex(d); }

uint32_t OpenHandles() {
    uint32_t open = 0;
    for (const HandleRecord& record : world.handles)
        if (record.open) ++open;
    return open;
}

uint32_t CallsMade(Operation op) { return op < OperationCount ? world.calls[op] : 0; }

const char* CutPhaseName(CutPhase phase) {
    switch (phase) {
    case CutIdle: return "idle";
    case CutInChipErase: return "chip-erase";
    case CutInPageProgram: return "page-program";
    case CutInPageErase: return "page-erase";
    case CutInPageWrite: return "page-write";
    case CutInSignatureWrite: return "signature-write";
    case CutUnplugged: return "unplugged";
    case CutPhaseCount: break;
    }
    return "?";
}

void SetLogSink(void (*sink)(const std::string& line), bool keepInMemory) {
    logSink = sink;
    keepLogInMemory = keepInMemory;
}

void SetLogging(bool on) { logging = on; }
bool LoggingOn() { return logging; }
bool KeepingInMemory() { return keepLogInMemory; }
void SetPersistHook(void (*hook)()) { persistHook = hook; }

}  // namespace sim

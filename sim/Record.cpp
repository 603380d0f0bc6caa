// The record: what happened in the world, as plain entries for the tests and
// the fault campaign (see Sim.h). The log says the same for people.
#include <stdint.h>
#include <string.h>

#include "SimState.h"

namespace sim {
namespace {

const size_t RecordLimit = 1000000;
const size_t NotKept = SIZE_MAX;   // bytesAt of an entry handed to the sink only

std::vector<RecordEntry> entries;
std::vector<uint8_t> packetBytes;     // every recorded packet's bytes, one after the other
bool full = false;
void (*recordSink)(const RecordEntry&) = 0;

RecordEntry NewEntry(EntryKind what, uint32_t device) {
    RecordEntry entry;
    memset(&entry, 0, sizeof entry);
    entry.what = what;
    entry.atUs = NowUs();
    entry.device = device;
    entry.kind = PacketKindCount;
    return entry;
}

// Every Record function returns at once while logging is off (benchmarks).
void Keep(RecordEntry entry, const uint8_t* bytes, uint32_t length) {
    entry.length = length;
    entry.bytesAt = NotKept;
    if (KeepingInMemory() && !full) {
        if (entries.size() + 1 >= RecordLimit) {
            full = true;
            entries.push_back(NewEntry(EntryRecordFull, 0));
        } else {
            entry.bytesAt = packetBytes.size();
            if (length) packetBytes.insert(packetBytes.end(), bytes, bytes + length);
            entries.push_back(entry);
        }
    }
    if (recordSink) recordSink(entry);
}

RecordEntry FaultEntry(FaultKind fault, uint32_t device) {
    RecordEntry entry = NewEntry(EntryFault, device);
    entry.fault = fault;
    return entry;
}

}  // namespace

void ClearRecord() {
    entries.clear();
    packetBytes.clear();
    full = false;
}

void RecordOpened(uint32_t device, uint32_t index, uint32_t handle) {
    if (!LoggingOn()) return;
    RecordEntry entry = NewEntry(EntryDeviceOpened, device);
    entry.index = index;
    entry.handle = handle;
    Keep(entry, 0, 0);
}

void RecordPacket(uint32_t device, uint32_t handle, const uint8_t* packet, uint32_t length, PacketFate fate,
                  PacketKind kind) {
    if (!LoggingOn()) return;
    RecordEntry entry = NewEntry(EntryPacket, device);
    entry.handle = handle;
    entry.fate = fate;
    entry.kind = kind;
    Keep(entry, packet, length);
}

void RecordCallFault(Operation op, uint32_t nth) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultCall, 0);
    entry.op = op;
    entry.nth = nth;
    Keep(entry, 0, 0);
}

void RecordZeroRead(uint32_t device, uint32_t handle, uint32_t nth) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultZeroRead, device);
    entry.handle = handle;
    entry.op = OpRead;
    entry.nth = nth;
    Keep(entry, 0, 0);
}

void RecordReplyFault(uint32_t device, uint32_t handle, PacketKind kind, uint32_t nth, ReplyFaultKind reply) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultReply, device);
    entry.handle = handle;
    entry.kind = kind;
    entry.nth = nth;
    entry.reply = reply;
    Keep(entry, 0, 0);
}

void RecordInboundFault(uint32_t device, uint32_t handle, PacketKind kind, uint32_t nth, uint32_t byte, uint8_t was,
                        uint8_t now) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultInbound, device);
    entry.handle = handle;
    entry.kind = kind;
    entry.nth = nth;
    entry.byte = byte;
    entry.was = was;
    entry.now = now;
    Keep(entry, 0, 0);
}

void RecordUnplug(uint64_t atUs, uint32_t device, PacketKind atKind, uint32_t atNth) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultUnplug, device);
    entry.atUs = atUs;
    entry.kind = atKind;
    entry.nth = atNth;
    Keep(entry, 0, 0);
}

void RecordPlug(uint64_t atUs, uint32_t device) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultPlug, device);
    entry.atUs = atUs;
    Keep(entry, 0, 0);
}

void RecordPowerCut(uint64_t atUs, uint32_t device, CutPhase phase, PacketKind atKind, uint32_t atNth) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultPowerCut, device);
    entry.atUs = atUs;
    entry.phase = phase;
    entry.kind = atKind;
    entry.nth = atNth;
    Keep(entry, 0, 0);
}

const std::vector<RecordEntry>& Record() { return entries; }

std::vector<uint8_t> PacketBytes(const RecordEntry& entry) {
    if (entry.what != EntryPacket || entry.bytesAt > packetBytes.size() ||
        entry.length > packetBytes.size() - entry.bytesAt)
        return std::vector<uint8_t>();
    return std::vector<uint8_t>(packetBytes.begin() + entry.bytesAt, packetBytes.begin() + entry.bytesAt + entry.length);
}

void SetRecordSink(void (*sink)(const RecordEntry& entry)) { recordSink = sink; }

}  // namespace sim

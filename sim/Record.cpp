// The record: what happened in the world, as plain entries for the tests and
// the fault campaign (see Sim.h), and the one writer of its lines, which the
// stand-in DLL's record file and RecordText() are made of. The log says the
// same for people.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "SimState.h"

namespace sim {
namespace {

// Counts entries with the closing marker included: Keep stores at most 999,999 ordinary entries,
// and the millionth is the EntryRecordFull marker.
const size_t RecordLimit = 1000000;
const size_t NotKept = SIZE_MAX;   // bytesAt of an entry handed to the sink only

std::vector<RecordEntry> entries;
// Serials of device events lie here too. Entries refer to this buffer by offset, not by pointer,
// so its growth leaves earlier entries valid.
std::vector<uint8_t> packetBytes;     // every recorded packet's bytes, one after the other
// Set when the marker is stored; from then until ClearRecord, new entries reach only the sinks.
bool full = false;
void (*recordSink)(const RecordEntry&) = 0;
void (*recordLineSink)(const std::string&) = 0;

// Stamps the current simulated time; callers that are given a time of their own overwrite atUs
// afterwards. Kind 0 is a real packet kind, so the field starts at PacketKindCount, which Kind()
// writes as "-".
RecordEntry NewEntry(EntryKind what, uint32_t device) {
    RecordEntry entry;
    // Gives the fields a caller leaves alone a defined value: a replyCount of 0, for instance,
    // becomes reply=- due=- in the line.
    memset(&entry, 0, sizeof entry);
    entry.what = what;
    entry.atUs = NowUs();
    entry.device = device;
    entry.kind = PacketKindCount;
    return entry;
}

// Every Record function returns at once while logging is off (benchmarks).
void Keep(RecordEntry entry, const uint8_t* bytes, uint32_t length) {
    // The entry is the function's own copy, so the caller's stays as it was. The length is the
    // full one even when the bytes are not kept.
    entry.length = length;
    entry.bytesAt = NotKept;
    if (KeepingInMemory() && !full) {
        if (entries.size() + 1 >= RecordLimit) {
            full = true;
            // The entry that meets the limit is dropped from memory and the marker takes its
            // place. The marker does not go to the sinks; they still get the arriving entry below.
            entries.push_back(NewEntry(EntryRecordFull, 0));
        } else {
            // Taken before the insertion, so it is the offset of the first new byte: with 100
            // bytes stored, a packet of 12 gets bytesAt 100 and the buffer grows to 112.
            entry.bytesAt = packetBytes.size();
            if (length) packetBytes.insert(packetBytes.end(), bytes, bytes + length);
            entries.push_back(entry);
        }
    }
    // The sinks run whether or not the entry was stored. That is why the line is made from the
    // caller's bytes and not read back from packetBytes.
    if (recordSink) recordSink(entry);
    if (recordLineSink) recordLineSink(RecordLine(entry, bytes));
}

RecordEntry FaultEntry(FaultKind fault, uint32_t device) {
    RecordEntry entry = NewEntry(EntryFault, device);
    entry.fault = fault;
    return entry;
}

}  // namespace

// Leaves both sinks set. A copy of an entry taken before this call must not be given to
// PacketBytes afterwards, since its offset would point into whatever is recorded next.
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
                  PacketKind kind, const uint8_t* reply, uint32_t replyCount, uint64_t replyDueUs) {
    if (!LoggingOn()) return;
    RecordEntry entry = NewEntry(EntryPacket, device);
    entry.handle = handle;
    entry.fate = fate;
    entry.kind = kind;
    if (reply && replyCount) {
        // A reply longer than replyBytes is cut to fit, so the copy cannot run past the array; the
        // line then shows only the part kept. Without a reply the count and the due time stay 0.
        entry.replyCount = replyCount < sizeof entry.replyBytes ? replyCount : sizeof entry.replyBytes;
        memcpy(entry.replyBytes, reply, entry.replyCount);
        entry.replyDueUs = replyDueUs;
    }
    Keep(entry, packet, length);
}

void RecordClosed(uint32_t device, uint32_t handle) {
    if (!LoggingOn()) return;
    RecordEntry entry = NewEntry(EntryDeviceClosed, device);
    entry.handle = handle;
    Keep(entry, 0, 0);
}

void RecordDeviceEvent(uint64_t atUs, uint32_t device, DeviceEvent event, uint32_t index, bool bootloader,
                       const char* serial) {
    if (!LoggingOn()) return;
    RecordEntry entry = NewEntry(EntryDeviceEvent, device);
    // The event's own time replaces the current one. Entries stay in the order of the calls and
    // are not sorted by time.
    entry.atUs = atUs;
    entry.event = event;
    entry.index = index;
    entry.bootloader = bootloader;
    // A null serial counts as no bytes and is written as "-". The terminating NUL is not recorded.
    const uint32_t length = serial ? static_cast<uint32_t>(strlen(serial)) : 0;
    Keep(entry, reinterpret_cast<const uint8_t*>(serial), length);
}

void RecordCallFault(Operation op, uint32_t nth) {
    if (!LoggingOn()) return;
    // The line of a call fault has no dev field, so device 0 here is only a filler.
    RecordEntry entry = FaultEntry(FaultCall, 0);
    entry.op = op;
    entry.nth = nth;
    Keep(entry, 0, 0);
}

void RecordZeroRead(uint32_t device, uint32_t handle, uint32_t nth) {
    if (!LoggingOn()) return;
    RecordEntry entry = FaultEntry(FaultZeroRead, device);
    entry.handle = handle;
    // The line writer does not print op for a zero read; it is there for readers of the entry
    // itself.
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

// Gives the live list: a later Record call may move its elements, so references into it must not
// be held across one.
const std::vector<RecordEntry>& Record() { return entries; }

std::vector<uint8_t> PacketBytes(const RecordEntry& entry) {
    // The offset is tested first, which turns away NotKept and keeps the subtraction from
    // wrapping. With 100 bytes stored, an entry at 90 of length 20 fails, as 20 > 100 - 90.
    if ((entry.what != EntryPacket && entry.what != EntryDeviceEvent) || entry.bytesAt > packetBytes.size() ||
        entry.length > packetBytes.size() - entry.bytesAt)
        return std::vector<uint8_t>();
    return std::vector<uint8_t>(packetBytes.begin() + entry.bytesAt, packetBytes.begin() + entry.bytesAt + entry.length);
}

// There is one sink of each sort: setting another replaces it, and null turns it off.
void SetRecordSink(void (*sink)(const RecordEntry& entry)) { recordSink = sink; }

void SetRecordLineSink(void (*sink)(const std::string& line)) { recordLineSink = sink; }

// ---------------------------------------------------------------- the record's lines

namespace {

// Every line the writer makes, by its words after the time: the word, then
// each field's key in the order written. The description and the tests come
// from this table.
struct LineForm {
    const char* form;
    const char* meaning;
};

// RecordLine spells out its lines itself and does not read this table, so a field added, renamed
// or moved there must be changed here as well.
const LineForm LineForms[] = {
    {"opened dev= index= handle=", "OpenDevice gave the handle for the device, found at that bus index"},
    {"closed dev= handle=", "CloseDevice closed the handle"},
    {"packet dev= handle= kind= fate= bytes= reply= due=",
     "WriteDevice brought the packet to the device: its kind (- when not\n"
     "understood), what became of it (carried-out, ignored, not-understood,\n"
     "foreign, lost), its bytes as the device got them, the reply the device\n"
     "queued (- for none) and the time its last byte is due (- for none)"},
    {"on-bus dev= index= mode= serial=",
     "the device came on the bus at that index, in application or bootloader\n"
     "mode, answering with that serial (its bytes)"},
    {"off-bus dev=", "the device left the bus"},
    {"erase-finished dev=", "the device's chip erase ended"},
    {"fault call op= nth=", "call nth of op failed (a \"fail\" line)"},
    {"fault zero-read dev= handle= nth=", "read call nth delivered 0 bytes"},
    {"fault reply dev= handle= kind= nth= reply=", "packet nth of the kind got that reply fault"},
    {"fault inbound dev= handle= kind= nth= byte= was= now=",
     "byte `byte` of packet nth of the kind arrived as `now`, sent as `was`"},
    {"fault unplug dev= kind= nth=", "the device was unplugged (at a time: kind - and nth 0)"},
    {"fault plug dev=", "the device was plugged in again"},
    {"fault power-cut dev= phase= kind= nth=",
     "the device lost its power in that phase (at a time: kind - and nth 0)"},
    {"full", "the record stopped growing here: later entries are not kept"},
};

// Indexed by PacketFate, so the order must be that of the enum, with PacketLost last.
const char* const FateNames[] = {"carried-out", "ignored", "not-understood", "foreign", "lost"};

std::string Hex(const uint8_t* bytes, uint32_t count) {
    static const char digits[] = "0123456789ABCDEF";
    // Returns before the bytes are touched, so a null pointer is fine with a count of 0.
    if (count == 0) return "-";
    std::string text;
    text.reserve(2 * count);
    for (uint32_t i = 0; i < count; ++i) {
        // The high half comes first: 0x5A gives digits[5] and digits[10], "5A".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string Kind(PacketKind kind) { return kind < PacketKindCount ? PacketKindName(kind) : "-"; }

std::string Number(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

}  // namespace

// Takes the bytes apart from the entry because an entry that was not kept has no offset to find
// them by. Null bytes are written as "-" whatever the entry's length.
std::string RecordLine(const RecordEntry& e, const uint8_t* bytes) {
    std::string line = Number(e.atUs) + " ";
    const std::string dev = "dev=" + Number(e.device);
    const std::string handle = " handle=" + Number(e.handle);
    switch (e.what) {
    case EntryDeviceOpened:
        return line + "opened " + dev + " index=" + Number(e.index) + handle;
    case EntryDeviceClosed:
        return line + "closed " + dev + handle;
    case EntryPacket:
        return line + "packet " + dev + handle + " kind=" + Kind(e.kind) + " fate=" +
               (e.fate <= PacketLost ? FateNames[e.fate] : "?") + " bytes=" + Hex(bytes, bytes ? e.length : 0) +
               " reply=" + Hex(e.replyBytes, e.replyCount) + " due=" + (e.replyCount ? Number(e.replyDueUs) : "-");
    case EntryDeviceEvent:
        if (e.event == EventOnBus)
            return line + "on-bus " + dev + " index=" + Number(e.index) + " mode=" +
                   (e.bootloader ? "bootloader" : "application") + " serial=" + Hex(bytes, bytes ? e.length : 0);
        // Whatever is neither on-bus nor off-bus is written as erase-finished, so a new
        // DeviceEvent needs a branch of its own here.
        return line + (e.event == EventOffBus ? "off-bus " : "erase-finished ") + dev;
    case EntryRecordFull:
        return line + "full";
    case EntryFault:
        break;
    }
    line += "fault ";
    // The fields shared by the faults tied to a packet. A fault set by time has no kind, and
    // Kind() makes that "-".
    const std::string at = " kind=" + Kind(e.kind) + " nth=" + Number(e.nth);
    switch (e.fault) {
    case FaultCall: return line + "call op=" + OperationName(e.op) + " nth=" + Number(e.nth);
    case FaultZeroRead: return line + "zero-read " + dev + handle + " nth=" + Number(e.nth);
    case FaultReply: return line + "reply " + dev + handle + at + " reply=" + ReplyFaultName(e.reply);
    case FaultInbound:
        return line + "inbound " + dev + handle + at + " byte=" + Number(e.byte) + " was=" + Hex(&e.was, 1) +
               " now=" + Hex(&e.now, 1);
    case FaultUnplug: return line + "unplug " + dev + at;
    case FaultPlug: return line + "plug " + dev;
    case FaultPowerCut: return line + "power-cut " + dev + " phase=" + CutPhaseName(e.phase) + at;
    }
    return line + "fault ?";
}

std::string RecordText() {
    std::string text = std::string(RecordFileHeader) + "\n";
    for (const RecordEntry& entry : entries) {
        // For entries other than packets and device events this is empty, and RecordLine gets
        // null.
        const std::vector<uint8_t> bytes = PacketBytes(entry);
        text += RecordLine(entry, bytes.empty() ? 0 : bytes.data());
        text += '\n';
    }
    return text;
}

std::string RecordFormat() {
    std::string text = std::string(RecordFileHeader) +
                       "\n"
                       "  the first line, and again where a new world is appended\n"
                       "TIME-US WORD KEY=VALUE ...\n"
                       "  every other line: the simulated time in microseconds, then one of\n"
                       "  the entries below with its fields in this order. Numbers are\n"
                       "  decimal, bytes hex (upper case, two digits a byte); - for none.\n";
    for (const LineForm& row : LineForms) {
        text += "\n";
        text += row.form;
        text += "\n  ";
        // Each newline inside a meaning also gets the two-blank indent, so "a\nb" comes out as two
        // lines that both stand under the form.
        for (const char* c = row.meaning; *c; ++c) text += *c == '\n' ? std::string("\n  ") : std::string(1, *c);
        text += "\n";
    }
    return text;
}

}  // namespace sim

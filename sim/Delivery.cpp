// A packet on its way into the device and its reply on the way back.
//
// Every WriteDevice call brings one packet. A foreign device ignores it; any
// other device looks it up in the packet table of its mode (Bridge.cpp,
// Bootloader.cpp), carries it out at once and queues its reply, each byte due
// after the link latency plus the device's own working time. Faults of the
// scenario may take the device off the bus at the packet, cut the power,
// change bytes of the packet on its way in, or change its reply.
//
// A packet changed on its way in is counted and matched to faults as it was
// sent, and then looked up again as it arrived: the device acts on what it
// got, which may be a packet of another kind or one it does not understand.
#include <stdio.h>
#include <string.h>

#include "DeviceFacts.h"
#include "SimState.h"

namespace sim {
namespace {

const uint32_t MostPacketLength = 258;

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

// Bytes come in the order they were sent: none is due before the one ahead of it.
void QueueByte(ReceiveQueue& rx, uint8_t value, uint64_t dueUs) {
    if (!rx.bytes.empty() && rx.bytes.back().dueUs > dueUs) dueUs = rx.bytes.back().dueUs;
    rx.bytes.push_back(ReceivedByte{value, dueUs});
}

// "reply 16 due 1.000" or "no reply".
void DescribeReply(char* out, size_t capacity, const Reply& reply, bool replied, uint64_t lastDueUs) {
    if (!replied) {
        snprintf(out, capacity, "no reply");
        return;
    }
    char bytes[64];
    FormatBytes(bytes, sizeof bytes, reply.bytes, reply.count);
    snprintf(out, capacity, "reply %s due %llu.%03u", bytes, static_cast<unsigned long long>(lastDueUs / 1000u),
             static_cast<unsigned>(lastDueUs % 1000u));
}

// A packet the device's tables do not know: logged and recorded, no reply.
void LogNotUnderstood(const Device& device, uint32_t handle, const uint8_t* packet, uint32_t length, const char* why) {
    char outcome[64];
    snprintf(outcome, sizeof outcome, "no reply: %s", why);
    LogPacket(device, handle, packet, length, "", "", outcome);
    RecordPacket(device.id, handle, packet, length, PacketNotUnderstood, PacketKindCount);
}

}  // namespace

void DeliverPacket(Device& device, uint32_t handle, const uint8_t* packet, uint32_t length) {
    if (device.mode == ApplicationMode && device.spec.serial != ApplicationSerial) {
        LogPacket(device, handle, packet, length, "", "", "ignored by a foreign device");
        RecordPacket(device.id, handle, packet, length, PacketForeign, PacketKindCount);
        return;
    }
    const char* why = 0;
    const PacketShape* shape = Classify(device, packet, length, why);
    if (!shape) {
        LogNotUnderstood(device, handle, packet, length, why);
        return;
    }
    const PacketKind sentKind = shape->kind;
    const uint32_t nth = ++world.packets[sentKind];
    if (UnplugAtPacket(sentKind, nth, device) || PowerCutAtPacket(sentKind, nth)) {
        LogPacket(device, handle, packet, length, PacketKindName(sentKind), "", "lost");
        RecordPacket(device.id, handle, packet, length, PacketLost, sentKind);
        return;
    }
    // Every packet the tables understand fits here (the longest is a half page).
    uint8_t arrived[MostPacketLength];
    if (!world.scenario.inboundFaults.empty() && length <= sizeof arrived) {
        memcpy(arrived, packet, length);
        if (ApplyInboundFaults(device, handle, sentKind, nth, arrived, length)) {
            packet = arrived;
            shape = Classify(device, packet, length, why);
            if (!shape) {
                LogNotUnderstood(device, handle, packet, length, why);
                return;
            }
        }
    }
    const PacketKind kind = shape->kind;

    Reply reply;
    shape->handler(device, packet, length, reply);
    const uint64_t lateUs = ApplyReplyFaults(device, handle, sentKind, nth, reply);

    uint64_t lastDueUs = 0;
    const bool replied = device.attached && reply.count > 0;
    if (replied) {
        const uint64_t base = NowUs() + device.spec.latencyUs + lateUs;
        for (uint32_t i = 0; i < reply.count; ++i) QueueByte(device.rx, reply.bytes[i], base + reply.afterUs[i]);
        lastDueUs = device.rx.bytes.back().dueUs;
    }
    if (LoggingOn()) {
        char outcome[80];
        DescribeReply(outcome, sizeof outcome, reply, replied, lastDueUs);
        LogPacket(device, handle, packet, length, PacketKindName(kind), reply.note, outcome);
    }
    RecordPacket(device.id, handle, packet, length, reply.ignored ? PacketIgnored : PacketCarriedOut, kind, reply.bytes,
                 replied ? reply.count : 0, lastDueUs);
    if (reply.persist) Persist();
}

}  // namespace sim

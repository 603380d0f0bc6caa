// Bootloader commands. Each is one packet written with one call over the
// link, most of them answered by a short reply that is awaited for at most
// ZelvaneReplyBoundMs.
#include "BootloaderLink.h"

#include <string.h>

#include <initializer_list>

#include "DeviceFacts.h"
#include "McuTexts.h"

namespace {

// One exchange with a one-byte reply that must be CommandAccepted. A reply
// that does not come in time counts as success; one that comes with bytes
// beyond it, or cannot be read whole, fails.
bool ExchangeAccepted(BridgeLink& link, const BootloaderPacket& packet) {
    uint8_t reply = 0xFF;
    switch (Exchange(link, packet.bytes, packet.length, &reply, 1)) {
    case LinkReplied: return reply == CommandAccepted;
    case LinkTimedOut: return true;
    default: return false;
    }
}

// Outcome of one awaited acknowledgement inside a half page.
enum HalfStep { StepAccepted, StepEndsHalf, StepEndsHalfFailed, StepFails };

HalfStep AwaitAcknowledgement(BridgeLink& link, bool last) {
    uint8_t reply = 0xFF;
    switch (AwaitReply(link, &reply, 1, last)) {
    case LinkReplied: return reply == CommandAccepted ? StepAccepted : StepFails;
    case LinkTimedOut: return StepEndsHalf;
    case LinkQueryFailed: return StepEndsHalfFailed;
    default: return StepFails;
    }
}

// A packet of the given bytes.
BootloaderPacket PacketOf(std::initializer_list<uint8_t> bytes) {
    BootloaderPacket packet = {};
    for (uint8_t b : bytes) packet.bytes[packet.length++] = b;
    return packet;
}

bool Send(BridgeLink& link, const BootloaderPacket& packet) {
    return SendPacket(link, packet.bytes, packet.length) == LinkReplied;
}

}  // namespace

BridgeLink NewBootloaderLink() {
    return MakeLink({ZelvaneReplyBoundMs, ZelvaneOwedReplyWaitMs, ZelvanePollPauseMs});
}

BootloaderPacket BuildGetInfo() { return PacketOf({GetInfoCommand}); }

BootloaderPacket BuildSelectPage(uint8_t page) { return PacketOf({SelectPageCommand, page}); }

BootloaderPacket BuildErasePage() { return PacketOf({ErasePageCommand}); }

BootloaderPacket BuildWriteHalfPage(const uint8_t* imageBytes, uint8_t page, uint8_t half) {
    BootloaderPacket packet = PacketOf({WriteHalfPageCommand, half});
    memcpy(packet.bytes + 2, imageBytes + static_cast<uint32_t>(page) * FlashPageSize + half * HalfPageSize,
           HalfPageSize);
    packet.length = 2 + HalfPageSize;
    return packet;
}

BootloaderPacket BuildSetKeys(uint8_t key1, uint8_t key2) { return PacketOf({SetKeysCommand, key1, key2}); }

BootloaderPacket BuildWriteSignature(uint16_t signature) {
    return PacketOf({WriteSignatureCommand, static_cast<uint8_t>(signature & 0xFF), static_cast<uint8_t>(signature >> 8)});
}

BootloaderPacket BuildReset() { return PacketOf({ResetCommand}); }

McuText GetDeviceInfo(BridgeLink& link, DeviceInfo& info, bool* replied) {
    if (replied) *replied = false;
    if (link.handle == NoDeviceHandle) {
        McuReporter.tell(InvalidHandleText);
        return InvalidHandleText;
    }
    const BootloaderPacket packet = BuildGetInfo();
    switch (SendPacket(link, packet.bytes, packet.length)) {
    case LinkReplied: break;
    case LinkQueryFailed: return McuQueueCheckFailedText;
    case LinkReadFailed:
        McuReporter.tell(McuReadFailedText);
        return McuReadFailedText;
    default:
        McuReporter.tell(McuSendFailedText);
        return McuSendFailedText;
    }
    uint8_t reply[DeviceInfoReplySize];
    switch (AwaitReply(link, reply, DeviceInfoReplySize, true)) {
    case LinkReplied: break;
    case LinkTimedOut: return NoMcuText;
    case LinkQueryFailed: return McuQueueCheckFailedText;
    // A read that failed or brought fewer bytes, or a reply with bytes
    // beyond it: nothing of it is taken.
    default:
        McuReporter.tell(McuReadFailedText);
        return McuReadFailedText;
    }
    memcpy(info.identity, reply, 4);
    info.appVersionMajor = reply[4];
    info.appVersionMinor = reply[5];
    info.validationSignature = static_cast<uint32_t>(reply[6]) * 256u + reply[7];
    info.deviceCode = reply[8];
    if (replied) *replied = true;
    return NoMcuText;
}

bool SelectPage(BridgeLink& link, uint8_t page) {
    if (link.handle == NoDeviceHandle) return false;
    return ExchangeAccepted(link, BuildSelectPage(page));
}

bool ErasePage(BridgeLink& link, uint8_t page) {
    if (!SelectPage(link, page)) return false;
    return ExchangeAccepted(link, BuildErasePage());
}

bool WritePage(BridgeLink& link, uint8_t page, const uint8_t* imageBytes, uint32_t& crc, bool& crcReceived) {
    crcReceived = false;
    if (!ErasePage(link, page)) return false;
    bool result = true;
    for (uint8_t half = 0; half < 2; ++half) {
        if (!Send(link, BuildWriteHalfPage(imageBytes, page, half))) return false;

        // Two acknowledgements, then (second half only) the page CRC. A wait
        // that runs out, or whose queue query fails, ends this half there.
        // The half's last reply must be the last byte waiting.
        // A half that ends early still owes the replies after the one
        // its wait missed: they are dropped before the next packet.
        bool halfGoesOn = true;
        for (int ack = 0; ack < 2 && halfGoesOn; ++ack) {
            HalfStep step = AwaitAcknowledgement(link, half == 0 && ack == 1);
            if (step == StepFails) return false;
            if (step == StepEndsHalfFailed) result = false;
            halfGoesOn = step == StepAccepted;
            if (!halfGoesOn) OweReplies(link, (ack == 0 ? 1 : 0) + (half == 1 ? PageCrcReplySize : 0));
        }
        if (half == 1 && halfGoesOn) {
            uint8_t reply[PageCrcReplySize];
            switch (AwaitReply(link, reply, PageCrcReplySize, true)) {
            case LinkReplied:
                crc = static_cast<uint32_t>(reply[0]) * 256u + reply[1];
                crcReceived = true;
                break;
            // A read that brought fewer bytes is no CRC: the caller finds it missing.
            case LinkTimedOut:
            case LinkShortRead: break;
            case LinkQueryFailed: result = false; break;
            default: return false;
            }
        }
    }
    return result;
}

bool SetKeyCodes(BridgeLink& link, uint8_t key1, uint8_t key2) {
    return ExchangeAccepted(link, BuildSetKeys(key1, key2));
}

bool WriteSignature(BridgeLink& link) {
    if (link.handle == NoDeviceHandle) return false;
    return ExchangeAccepted(link, BuildWriteSignature(ValidationSignature));
}

McuText ResetDevice(BridgeLink& link) {
    if (link.handle != NoDeviceHandle && Send(link, BuildReset())) return NoMcuText;
    McuReporter.tell(ResetFailedText);
    return ResetFailedText;
}

McuText SendEnterBootloader(BridgeLink& link, const uint8_t* message32) {
    // A failed write (no device open included) sends nothing and is no error.
    switch (SendPacket(link, message32, 32)) {
    case LinkReplied: break;
    case LinkQueryFailed:
        McuReporter.tell(McuQueueCheckFailedText);
        return McuQueueCheckFailedText;
    default: return NoMcuText;
    }
    // One failed queue query is told and ends the wait.
    if (AwaitUnread(link, 1) == LinkQueryFailed) {
        McuReporter.tell(McuQueueCheckFailedText);
        return McuQueueCheckFailedText;
    }
    return NoMcuText;
}

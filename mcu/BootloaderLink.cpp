// Bootloader commands. Each is one packet written with one call, most of them
// answered by a short reply that is awaited for at most ReplyTimeoutMs by
// polling the receive queue without pause.
#include "BootloaderLink.h"

#include <string.h>

#include <initializer_list>

#include "DeviceFacts.h"
#include "Services.h"
#include "McuTexts.h"

namespace {

using UsbBridgeLibrary::ReplyWait;
using UsbBridgeLibrary::ReplyQueryFailed;
using UsbBridgeLibrary::ReplyTimedOut;
using UsbBridgeLibrary::ReplyWaiting;

// Waits up to ReplyTimeoutMs for `count` reply bytes; a failed queue query ends
// the wait.
ReplyWait AwaitReply(uint32_t handle, uint32_t count) {
    return UsbBridgeLibrary::AwaitReply(handle, count, ReplyTimeoutMs, nullptr, nullptr);
}

void TellQueueCheck() { McuReporter.tell(McuQueueCheckFailedText); }

bool WritePacket(uint32_t handle, const uint8_t* packet, uint32_t length) {
    uint32_t written = 0;
    return UsbBridgeLibrary::WriteDevice(handle, packet, length, &written) == 0;
}

// Reads `count` reply bytes. The buffer starts as 0xFF so that a read that
// delivers fewer bytes than asked can never pass for a CommandAccepted reply.
bool ReadReply(uint32_t handle, uint8_t* reply, uint32_t count) {
    memset(reply, 0xFF, count);
    uint32_t read = 0;
    return UsbBridgeLibrary::ReadDevice(handle, reply, count, &read) == 0;
}

// One exchange with a one-byte reply that must be CommandAccepted. A reply that does not
// come in time counts as success.
bool ExchangeAccepted(uint32_t handle, const BootloaderPacket& packet) {
    if (!WritePacket(handle, packet.bytes, packet.length)) return false;
    ReplyWait wait = AwaitReply(handle, 1);
    if (wait == ReplyQueryFailed) return false;
    if (wait == ReplyTimedOut) return true;
    uint8_t reply;
    if (!ReadReply(handle, &reply, 1)) return false;
    return reply == CommandAccepted;
}

// Outcome of one awaited acknowledgement inside a half page.
enum HalfStep { StepAccepted, StepEndsHalf, StepEndsHalfFailed, StepFails };

HalfStep AwaitAcknowledgement(uint32_t handle) {
    ReplyWait wait = AwaitReply(handle, 1);
    if (wait == ReplyQueryFailed) return StepEndsHalfFailed;
    if (wait == ReplyTimedOut) return StepEndsHalf;
    uint8_t reply;
    if (!ReadReply(handle, &reply, 1) || reply != CommandAccepted) return StepFails;
    return StepAccepted;
}

// A packet of the given bytes.
BootloaderPacket PacketOf(std::initializer_list<uint8_t> bytes) {
    BootloaderPacket packet = {};
    for (uint8_t b : bytes) packet.bytes[packet.length++] = b;
    return packet;
}

bool WritePacket(uint32_t handle, const BootloaderPacket& packet) {
    return WritePacket(handle, packet.bytes, packet.length);
}

}  // namespace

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

McuText GetDeviceInfo(BootloaderContext& context, bool* replied) {
    if (replied) *replied = false;
    if (context.handle == NoDeviceHandle) {
        McuReporter.tell(InvalidHandleText);
        return InvalidHandleText;
    }
    if (!WritePacket(context.handle, BuildGetInfo())) {
        McuReporter.tell(McuSendFailedText);
        return McuSendFailedText;
    }
    ReplyWait wait = AwaitReply(context.handle, DeviceInfoReplySize);
    if (wait == ReplyQueryFailed) return McuQueueCheckFailedText;
    if (wait == ReplyTimedOut) return NoMcuText;
    uint8_t reply[DeviceInfoReplySize];
    if (!ReadReply(context.handle, reply, DeviceInfoReplySize)) {
        McuReporter.tell(McuReadFailedText);
        return McuReadFailedText;
    }
    memcpy(context.info.identity, reply, 4);
    context.info.appVersionMajor = reply[4];
    context.info.appVersionMinor = reply[5];
    context.info.validationSignature = static_cast<uint32_t>(reply[6]) * 256u + reply[7];
    context.info.deviceCode = reply[8];
    if (!context.firstInfoRead) context.firstInfo = context.info;
    context.firstInfoRead = true;
    if (replied) *replied = true;
    return NoMcuText;
}

bool SelectPage(BootloaderContext& context, uint8_t page) {
    if (context.handle == NoDeviceHandle) return false;
    return ExchangeAccepted(context.handle, BuildSelectPage(page));
}

bool ErasePage(BootloaderContext& context, uint8_t page) {
    if (!SelectPage(context, page)) return false;
    return ExchangeAccepted(context.handle, BuildErasePage());
}

bool WritePage(BootloaderContext& context, uint8_t page, const uint8_t* imageBytes, uint32_t& crc,
               bool& crcReceived) {
    crcReceived = false;
    if (!ErasePage(context, page)) return false;
    bool result = true;
    for (uint8_t half = 0; half < 2; ++half) {
        if (!WritePacket(context.handle, BuildWriteHalfPage(imageBytes, page, half))) return false;

        // Two acknowledgements, then (second half only) the page CRC. A wait
        // that runs out, or whose queue query fails, ends this half there.
        bool halfGoesOn = true;
        for (int ack = 0; ack < 2 && halfGoesOn; ++ack) {
            HalfStep step = AwaitAcknowledgement(context.handle);
            if (step == StepFails) return false;
            if (step == StepEndsHalfFailed) result = false;
            halfGoesOn = step == StepAccepted;
        }
        if (half == 1 && halfGoesOn) {
            ReplyWait wait = AwaitReply(context.handle, PageCrcReplySize);
            if (wait == ReplyQueryFailed) {
                result = false;
            } else if (wait == ReplyWaiting) {
                uint8_t reply[PageCrcReplySize];
                if (!ReadReply(context.handle, reply, PageCrcReplySize)) return false;
                crc = static_cast<uint32_t>(reply[0]) * 256u + reply[1];
                crcReceived = true;
            }
        }
    }
    return result;
}

bool SetKeyCodes(BootloaderContext& context, uint8_t key1, uint8_t key2) {
    return ExchangeAccepted(context.handle, BuildSetKeys(key1, key2));
}

bool WriteSignature(BootloaderContext& context) {
    if (context.handle == NoDeviceHandle) return false;
    return ExchangeAccepted(context.handle, BuildWriteSignature(ValidationSignature));
}

McuText ResetDevice(BootloaderContext& context) {
    if (context.handle != NoDeviceHandle && WritePacket(context.handle, BuildReset())) return NoMcuText;
    McuReporter.tell(ResetFailedText);
    return ResetFailedText;
}

McuText SendEnterBootloader(BootloaderContext& context, const uint8_t* message32) {
    // A failed write (no device open included) sends nothing and is no error.
    if (!WritePacket(context.handle, message32, 32)) return NoMcuText;
    // Every failed queue query is told and the wait goes on to the reply or
    // the bound.
    if (UsbBridgeLibrary::AwaitReply(context.handle, 1, ReplyTimeoutMs, TellQueueCheck, nullptr) == ReplyQueryFailed)
        return McuQueueCheckFailedText;
    return NoMcuText;
}

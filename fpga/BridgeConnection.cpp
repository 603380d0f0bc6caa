#include "BridgeConnection.h"

#include <string.h>

#include <initializer_list>

#include "DeviceFacts.h"
#include "Services.h"
#include "UpdateTexts.h"
#include "UsbBridgeLibrary.h"

namespace {

// Closes the held handle, if any, and forgets it; HandleNotClosedText when
// the close failed.
UpdateText CloseHeldHandle(BridgeLink& link) {
    UpdateText failure = NoUpdateText;
    if (link.handle != NoDeviceHandle && UsbBridgeLibrary::CloseDevice(link.handle) != 0)
        failure = HandleNotClosedText;
    ForgetDevice(link);
    return failure;
}

// A packet of the given bytes.
BridgePacket PacketOf(std::initializer_list<uint8_t> bytes) {
    BridgePacket packet = {};
    for (uint8_t b : bytes) packet.bytes[packet.length++] = b;
    return packet;
}

}  // namespace

BridgePacket BuildSelectSpeed() { return PacketOf({EchoPacketHead, EchoPacketHead, SelectSpeed6MHz}); }

BridgePacket BuildSetFpgaMode(uint8_t mode) { return PacketOf({EchoPacketHead, EchoPacketHead, mode}); }

BridgePacket BuildFlashInstruction(uint8_t instruction) {
    return PacketOf({ChecksumPacketHead, 4, SpiInstruction, instruction});
}

BridgePacket BuildReadStatus() { return PacketOf({EchoPacketHead, EchoPacketHead, SpiInstruction, FlashReadStatus}); }

BridgePacket BuildPageProgram(uint32_t address, const uint8_t* data, uint32_t count) {
    BridgePacket packet = PacketOf({ChecksumPacketHead, 0, SpiPageProgram, FlashPageProgram,
                                    static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address)});
    packet.length = PageProgramDataAt + count;
    packet.bytes[PageProgramLengthAt] = static_cast<uint8_t>(packet.length);
    for (uint32_t i = 0; i < count; ++i) packet.bytes[PageProgramDataAt + i] = data[i];
    return packet;
}

BridgeConnection NewConnection() {
    BridgeConnection connection;
    connection.link = MakeLink({BrannicReplyBoundMs, BrannicOwedReplyWaitMs, BrannicPollPauseMs});
    connection.matchedSerial[0] = 0;
    connection.bytesAcknowledged = 0;
    return connection;
}

DeviceSearch BeginDeviceSearch(BridgeConnection& connection) {
    BridgeLink& link = connection.link;
    ForgetDevice(link);
    connection.matchedSerial[0] = 0;
    connection.bytesAcknowledged = 0;
    MakeLinkLock(link);

    // A failed count leaves no device to search: "Usb device not connected!".
    DeviceSearch search = {};
    if (UsbBridgeLibrary::CountDevices(&search.count) != 0) search.count = 0;
    return search;
}

SearchStep SearchOn(BridgeConnection& connection, DeviceSearch& search) {
    char text[DeviceStringSize];
    while (search.next < search.count) {
        const uint32_t index = search.next++;
        text[0] = 0;
        if (UsbBridgeLibrary::QueryDeviceString(index, text, SerialStringOption) != 0) return SerialUnreadable;
        text[DeviceStringSize - 1] = 0;
        if (strcmp(text, ApplicationSerial) == 0) {
            memcpy(connection.matchedSerial, text, sizeof connection.matchedSerial);
            search.found = index;
            return DeviceFound;
        }
    }
    return SearchEnded;
}

ConnectionAttempt OpenFoundDevice(BridgeConnection& connection, const DeviceSearch& search, SearchStep step) {
    ConnectionAttempt attempt = {NoUpdateText, NoUpdateText, NoUpdateText};
    BridgeLink& link = connection.link;
    if (step != DeviceFound) {
        attempt.failure = attempt.box = DeviceNotConnectedText;
    } else {
        // The device found but not opened fails the attempt without a box of its own.
        char text[DeviceStringSize];
        uint32_t handle = NoDeviceHandle;
        if (UsbBridgeLibrary::QueryDeviceString(search.found, text, ProductStringOption) != 0) {
            attempt.failure = DeviceNotConnectedText;
        } else if (UsbBridgeLibrary::OpenDevice(search.found, &handle) != 0) {
            attempt.failure = DeviceNotConnectedText;
        } else {
            link.handle = handle;
            if (UsbBridgeLibrary::FlushDevice(handle, 1, 1) != 0) attempt.failure = DeviceNotConnectedText;
        }
    }
    if (attempt.failure != NoUpdateText) attempt.closeFailure = CloseHeldHandle(link);
    return attempt;
}

UpdateText CloseConnection(BridgeConnection& connection) {
    const UpdateText failure = CloseHeldHandle(connection.link);
    EndLinkLock(connection.link);
    return failure;
}

bool ExchangePacket(BridgeLink& link, uint8_t* reply, const uint8_t* packet, uint32_t length) {
    uint32_t bytesRead = 0;
    return ExchangePacketCounted(link, reply, packet, length, &bytesRead);
}

bool ExchangePacketCounted(BridgeLink& link, uint8_t* reply, const uint8_t* packet, uint32_t length,
                           uint32_t* bytesRead) {
    *bytesRead = 0;
    switch (Exchange(link, packet, length, reply, 1, bytesRead)) {
    case LinkReplied: return true;
    case LinkShortRead:
        *bytesRead = 0;
        Reporter.tell(ShortReadText);
        return true;
    case LinkSendFailed: Reporter.tell(SendFailedText); return false;
    // One box for the exchange, whichever of its queries failed: the wait
    // ends at the failed query, so an unplugged cable shows one box per
    // exchange, not one per query.
    case LinkQueryFailed: Reporter.tell(QueueCheckFailedText); return false;
    case LinkReadFailed: Reporter.tell(ReadFailedText); return false;
    // No device, a reply that did not come in time, or one that came with
    // bytes beyond it: no reply, no box.
    case LinkNoDevice:
    case LinkTimedOut:
    case LinkAmbiguous: return false;
    }
    return false;
}

uint8_t PacketChecksum(const uint8_t* packet, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

UpdateText SelectSpiSpeed(BridgeLink& link) {
    Reporter.tell(SpeedSelectedText);
    const BridgePacket packet = BuildSelectSpeed();
    uint8_t reply = 0;
    bool ok = ExchangePacket(link, &reply, packet.bytes, packet.length);
    if (!ok || reply != SelectSpeed6MHz) {
        if (ok) ReplyRejected(link, 1);
        reply = 0;
        ok = ExchangePacket(link, &reply, packet.bytes, packet.length);
        Reporter.tell(SpeedRetransmitText);
    }
    return ok && reply == SelectSpeed6MHz ? NoUpdateText : SpeedNotSelectedText;
}

UpdateText SetFpgaMode(BridgeLink& link, uint8_t mode) {
    Reporter.tell(mode == FpgaResetActive ? FpgaResetText : FpgaNormalText);
    const BridgePacket packet = BuildSetFpgaMode(mode);
    uint8_t reply = 0;
    bool ok = ExchangePacket(link, &reply, packet.bytes, packet.length);
    if (!ok || reply != mode) {
        if (ok) ReplyRejected(link, 1);
        reply = 0;
        ok = ExchangePacket(link, &reply, packet.bytes, packet.length);
        Reporter.tell(FpgaModeRetransmitText);
    }
    return ok && reply == mode ? NoUpdateText : FpgaModeNotSetText;
}

UpdateText EraseChip(BridgeLink& link) {
    Reporter.tell(EraseStartedText);

    const BridgePacket writeEnable = BuildFlashInstruction(FlashWriteEnable);
    uint8_t reply = 0;
    if (!ExchangePacket(link, &reply, writeEnable.bytes, writeEnable.length) ||
        reply != PacketChecksum(writeEnable.bytes, writeEnable.length))
        return WriteEnableRefusedText;
    Pause(WriteEnableSettleMs);

    const BridgePacket chipErase = BuildFlashInstruction(FlashChipErase);
    reply = 0;
    if (!ExchangePacket(link, &reply, chipErase.bytes, chipErase.length) ||
        reply != PacketChecksum(chipErase.bytes, chipErase.length))
        return EraseFailedText;

    // Poll the status register until the write-in-progress bit clears. The
    // pause comes before the test; a device that stops answering ends the
    // poll, and so does a flash still busy when EraseTimeLimitMs have passed
    // since the poll began. The clock is read before each status read, so
    // the last one is always asked after the time is over.
    const BridgePacket readStatus = BuildReadStatus();
    const uint32_t pollStartMs = TickCount();
    uint32_t failedInARow = 0;
    for (;;) {
        const bool overdue = static_cast<uint32_t>(TickCount() - pollStartMs) >= EraseTimeLimitMs;
        // A read that brought no byte is no word from the flash: it counts
        // toward the bound as a failed exchange does, and the status stays
        // at "busy".
        uint8_t status = FlashStatusBusy;
        uint32_t bytesRead = 0;
        bool answered = ExchangePacketCounted(link, &status, readStatus.bytes, readStatus.length, &bytesRead) && bytesRead == 1;
        Pause(StatusPollIntervalMs);
        if (answered) {
            failedInARow = 0;
            if ((status & FlashStatusBusy) == 0) return NoUpdateText;
        } else {
            ++failedInARow;
        }
        if (failedInARow >= StatusFailuresCount || overdue) return EraseFailedText;
    }
}

#include "BridgeConnection.h"

#include <string.h>

#include <initializer_list>

#include "DeviceFacts.h"
#include "LinkLock.h"
#include "Services.h"
#include "UpdateTexts.h"
#include "UsbBridgeLibrary.h"

BridgeConnection Connection = {NoDeviceHandle, false, false, {0}, 0};

namespace {

// Consecutive failed status exchanges after which the erase poll gives up on
// a device that no longer answers.
const int StatusFailuresAllowed = 5;

// Attempts (queue query and read) the drop of an owed reply makes before it
// gives the reply up.
const int DropReadsAllowed = 4;

// The flash's settling time after the write enable, and the pause after
// each status read of the erase poll.
const uint32_t WriteEnableSettleMs = 3;
const uint32_t StatusPollIntervalMs = 1000;

// Closes the held handle, if any, and forgets it.
void CloseHeldHandle() {
    if (Connection.deviceHandle != NoDeviceHandle) {
        if (UsbBridgeLibrary::CloseDevice(Connection.deviceHandle) != 0)
            Reporter.tell(HandleNotClosedText);
    }
    Connection.deviceHandle = NoDeviceHandle;
    Connection.replyOwed = false;
    Connection.lateReplyPossible = false;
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

UpdateText OpenConnection() {
    // NoUpdateText until the first failed step of the attempt.
    UpdateText failure = NoUpdateText;
    Connection.deviceHandle = NoDeviceHandle;
    Connection.replyOwed = false;
    Connection.lateReplyPossible = false;
    Connection.matchedSerial[0] = 0;
    Connection.bytesAcknowledged = 0;
    CreateLinkLock();

    uint32_t count = 0;
    if (UsbBridgeLibrary::CountDevices(&count) != 0) {
        failure = DeviceNotConnectedText;
        count = 0;
    }

    char text[DeviceStringSize];
    uint32_t index = 0;
    bool found = false;
    for (; index < count; ++index) {
        text[0] = 0;
        if (UsbBridgeLibrary::QueryDeviceString(index, text, SerialStringOption) != 0) {
            Reporter.tell(SerialUnreadableText);
            continue;
        }
        text[DeviceStringSize - 1] = 0;
        if (strcmp(text, ApplicationSerial) == 0) {
            found = true;
            memcpy(Connection.matchedSerial, text, sizeof Connection.matchedSerial);
            break;
        }
    }
    if (!found) {
        Reporter.tell(DeviceNotConnectedText);
        failure = DeviceNotConnectedText;
    }

    // The device found but not opened fails the attempt without a box of its own.
    if (failure == NoUpdateText) {
        uint32_t handle = NoDeviceHandle;
        if (UsbBridgeLibrary::QueryDeviceString(index, text, ProductStringOption) != 0) {
            failure = DeviceNotConnectedText;
        } else if (UsbBridgeLibrary::OpenDevice(index, &handle) != 0) {
            failure = DeviceNotConnectedText;
        } else {
            Connection.deviceHandle = handle;
            if (UsbBridgeLibrary::FlushDevice(handle, 1, 1) != 0) failure = DeviceNotConnectedText;
        }
    }

    if (failure != NoUpdateText) {
        CloseHeldHandle();
        DestroyLinkLock();
    }
    return failure;
}

void CloseConnection() {
    CloseHeldHandle();
    DestroyLinkLock();
}

bool ExchangePacket(uint8_t* reply, const uint8_t* packet, uint32_t length) {
    uint32_t bytesRead = 0;
    return ExchangePacketCounted(reply, packet, length, &bytesRead);
}

namespace {

void TellQueueCheck() { Reporter.tell(QueueCheckFailedText); }

// Before a packet is written: a reply an earlier exchange left owed is
// awaited for at most the exchange's own time-out and dropped, so that the
// reply read next is this packet's. A read that fails or brings fewer bytes
// than are waiting, or a failed queue query, is tried again within the same
// time, a few times at most, silently: the exchange that follows meets the
// same trouble and tells it. Whatever the wait comes to, nothing is owed
// afterwards: a reply that does not come in that time, or cannot be taken,
// is given up, though it may still turn up (lateReplyPossible).
void DropOwedReply() {
    Connection.replyOwed = false;
    const uint32_t startMs = TickCount();
    for (int read = 0; read < DropReadsAllowed; ++read) {
        const uint32_t elapsedMs = TickCount() - startMs;
        const uint32_t leftMs = elapsedMs < ReplyTimeoutMs ? ReplyTimeoutMs - elapsedMs : 0;
        uint32_t waiting = 0;
        UsbBridgeLibrary::ReplyWait wait =
            UsbBridgeLibrary::AwaitReply(Connection.deviceHandle, 1, leftMs, nullptr, &waiting);
        if (wait == UsbBridgeLibrary::ReplyTimedOut) break;
        if (wait == UsbBridgeLibrary::ReplyQueryFailed) continue;
        uint8_t dropped[64];
        if (waiting > sizeof dropped) waiting = sizeof dropped;
        uint32_t got = 0;
        if (UsbBridgeLibrary::ReadDevice(Connection.deviceHandle, dropped, waiting, &got) == 0 && got >= waiting) {
            Connection.lateReplyPossible = false;
            return;
        }
    }
    Connection.lateReplyPossible = true;
}

}  // namespace

bool ExchangePacketCounted(uint8_t* reply, const uint8_t* packet, uint32_t length, uint32_t* bytesRead) {
    *bytesRead = 0;
    if (Connection.deviceHandle == NoDeviceHandle) return false;
    if (Connection.replyOwed) DropOwedReply();

    uint32_t written = 0;
    if (UsbBridgeLibrary::WriteDevice(Connection.deviceHandle, packet, length, &written) != 0) {
        Reporter.tell(SendFailedText);
        return false;
    }

    // From here on the packet's reply is owed until a read takes it. Every
    // failed queue query is told and the wait goes on to the reply or the
    // time-out; the exchange has failed all the same.
    Connection.replyOwed = true;
    if (UsbBridgeLibrary::AwaitReply(Connection.deviceHandle, 1, ReplyTimeoutMs, TellQueueCheck, nullptr) !=
        UsbBridgeLibrary::ReplyWaiting)
        return false;

    if (UsbBridgeLibrary::ReadDevice(Connection.deviceHandle, reply, 1, bytesRead) != 0) {
        *bytesRead = 0;
        Reporter.tell(ReadFailedText);
        return false;
    }
    if (*bytesRead != 1) {
        Reporter.tell(ShortReadText);
        return true;
    }
    Connection.replyOwed = false;
    return true;
}

void ReplyRejected() {
    if (Connection.deviceHandle != NoDeviceHandle && Connection.lateReplyPossible) Connection.replyOwed = true;
}

uint8_t PacketChecksum(const uint8_t* packet, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

UpdateText SelectSpiSpeed() {
    Reporter.tell(SpeedSelectedText);
    const BridgePacket packet = BuildSelectSpeed();
    uint8_t reply = 0;
    bool ok = ExchangePacket(&reply, packet.bytes, packet.length);
    if (!ok || reply != SelectSpeed6MHz) {
        if (ok) ReplyRejected();
        reply = 0;
        ok = ExchangePacket(&reply, packet.bytes, packet.length);
        Reporter.tell(SpeedRetransmitText);
    }
    return ok && reply == SelectSpeed6MHz ? NoUpdateText : SpeedNotSelectedText;
}

UpdateText SetFpgaMode(uint8_t mode) {
    Reporter.tell(mode == FpgaResetActive ? FpgaResetText : FpgaNormalText);
    const BridgePacket packet = BuildSetFpgaMode(mode);
    uint8_t reply = 0;
    bool ok = ExchangePacket(&reply, packet.bytes, packet.length);
    if (!ok || reply != mode) {
        if (ok) ReplyRejected();
        reply = 0;
        ok = ExchangePacket(&reply, packet.bytes, packet.length);
        Reporter.tell(FpgaModeRetransmitText);
    }
    return ok && reply == mode ? NoUpdateText : FpgaModeNotSetText;
}

UpdateText EraseChip() {
    Reporter.tell(EraseStartedText);

    const BridgePacket writeEnable = BuildFlashInstruction(FlashWriteEnable);
    uint8_t reply = 0;
    if (!ExchangePacket(&reply, writeEnable.bytes, writeEnable.length) ||
        reply != PacketChecksum(writeEnable.bytes, writeEnable.length))
        return WriteEnableRefusedText;
    Pause(WriteEnableSettleMs);

    const BridgePacket chipErase = BuildFlashInstruction(FlashChipErase);
    reply = 0;
    if (!ExchangePacket(&reply, chipErase.bytes, chipErase.length) ||
        reply != PacketChecksum(chipErase.bytes, chipErase.length))
        return EraseFailedText;

    // Poll the status register until the write-in-progress bit clears. The
    // pause comes before the test; a device that stops answering ends the
    // poll, and so does a flash still busy when EraseTimeLimitMs have passed
    // since the poll began. The clock is read before each status read, so
    // the last one is always asked after the time is over.
    const BridgePacket readStatus = BuildReadStatus();
    const uint32_t pollStartMs = TickCount();
    int failedInARow = 0;
    for (;;) {
        const bool overdue = static_cast<uint32_t>(TickCount() - pollStartMs) >= EraseTimeLimitMs;
        // A read that brought no byte is no word from the flash: it counts
        // toward the bound as a failed exchange does, and the status stays
        // at "busy".
        uint8_t status = FlashStatusBusy;
        uint32_t bytesRead = 0;
        bool answered = ExchangePacketCounted(&status, readStatus.bytes, readStatus.length, &bytesRead) && bytesRead == 1;
        Pause(StatusPollIntervalMs);
        if (answered) {
            failedInARow = 0;
            if ((status & FlashStatusBusy) == 0) return NoUpdateText;
        } else {
            ++failedInARow;
        }
        if (failedInARow >= StatusFailuresAllowed || overdue) return EraseFailedText;
    }
}

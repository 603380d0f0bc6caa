#include "BridgeConnection.h"

#include <string.h>

#include "DeviceFacts.h"
#include "LinkLock.h"
#include "Services.h"
#include "UsbBridgeLibrary.h"

BridgeConnection Connection = {NoDeviceHandle};

namespace {

const wchar_t Blank[] = L" ";
const wchar_t CriticalError[] = L"Critical Error!!! ";

// Consecutive failed status exchanges after which the erase poll gives up on
// a device that no longer answers.
const int StatusFailuresAllowed = 5;

const uint8_t SelectSpeedPacket[3] = {EchoPacketHead, EchoPacketHead, SelectSpeed6MHz};
const uint8_t WriteEnablePacket[4] = {ChecksumPacketHead, 4, SpiInstruction, FlashWriteEnable};
const uint8_t ChipErasePacket[4] = {ChecksumPacketHead, 4, SpiInstruction, FlashChipErase};
const uint8_t ReadStatusPacket[4] = {EchoPacketHead, EchoPacketHead, SpiInstruction, FlashReadStatus};

void Warn(const wchar_t* text, const wchar_t* caption) { ShowMessageBox(text, caption, WarningOkBox); }

// Closes the held handle, if any, and forgets it.
void CloseHeldHandle() {
    if (Connection.deviceHandle != NoDeviceHandle) {
        if (UsbBridgeLibrary::CloseDevice(Connection.deviceHandle) != 0)
            Warn(L"Unable to close device handle!", Blank);
    }
    Connection.deviceHandle = NoDeviceHandle;
}

}  // namespace

void OpenConnection() {
    // The attempt's state word: "Open" until the first failed step sets "Close".
    const char* state = "Open";
    Connection.deviceHandle = NoDeviceHandle;
    CreateLinkLock();

    uint32_t count = 0;
    if (UsbBridgeLibrary::CountDevices(&count) != 0) {
        state = "Close";
        count = 0;
    }

    char text[DeviceStringSize];
    uint32_t index = 0;
    bool found = false;
    for (; index < count; ++index) {
        text[0] = 0;
        if (UsbBridgeLibrary::QueryDeviceString(index, text, SerialStringOption) != 0) {
            Warn(L"Error retrieving serial string!", Blank);
            continue;
        }
        text[DeviceStringSize - 1] = 0;
        if (strcmp(text, ApplicationSerial) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        Warn(L"Usb device not connected!", Blank);
        state = "Close";
    }

    if (strcmp(state, "Open") == 0) {
        uint32_t handle = NoDeviceHandle;
        if (UsbBridgeLibrary::QueryDeviceString(index, text, ProductStringOption) != 0) {
            state = "Close";
        } else if (UsbBridgeLibrary::OpenDevice(index, &handle) != 0) {
            state = "Close";
        } else {
            Connection.deviceHandle = handle;
            if (UsbBridgeLibrary::FlushDevice(handle, 1, 1) != 0) state = "Close";
        }
    }

    if (strcmp(state, "Close") == 0) {
        CloseHeldHandle();
        DestroyLinkLock();
    }
}

void CloseConnection() {
    CloseHeldHandle();
    DestroyLinkLock();
}

bool ExchangePacket(uint8_t* reply, const uint8_t* packet, uint32_t length) {
    uint32_t bytesRead = 0;
    return ExchangePacketCounted(reply, packet, length, &bytesRead);
}

bool ExchangePacketCounted(uint8_t* reply, const uint8_t* packet, uint32_t length, uint32_t* bytesRead) {
    *bytesRead = 0;
    if (Connection.deviceHandle == NoDeviceHandle) return false;

    uint32_t written = 0;
    if (UsbBridgeLibrary::WriteDevice(Connection.deviceHandle, packet, length, &written) != 0) {
        Warn(L"Error Sending Code", Blank);
        return false;
    }

    // Busy-poll the receive queue; unsigned difference survives the wrap.
    uint32_t start = TickCount();
    bool failed = false;
    uint32_t waiting = 0;
    while (TickCount() - start < ReplyTimeoutMs) {
        uint32_t queueStatus = 0;
        waiting = 0;
        if (UsbBridgeLibrary::QueryReceiveQueue(Connection.deviceHandle, &waiting, &queueStatus) != 0) {
            Warn(L"Error Checking Queue", Blank);
            failed = true;
            waiting = 0;
            continue;
        }
        if (waiting >= 1) break;
    }
    if (failed || waiting == 0) return false;

    if (UsbBridgeLibrary::ReadDevice(Connection.deviceHandle, reply, 1, bytesRead) != 0) {
        *bytesRead = 0;
        Warn(L"Error Reading Data", Blank);
        return false;
    }
    if (*bytesRead != 1) DrawPaddedStatusLine(UpperStatusLine, L"BytesRead not same as datalength", 48);
    return true;
}

uint8_t PacketChecksum(const uint8_t* packet, uint32_t length) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

bool SelectSpiSpeed() {
    DrawPaddedStatusLine(UpperStatusLine, L"Spi speed = 6 MHz", 31);
    uint8_t reply = 0;
    bool ok = ExchangePacket(&reply, SelectSpeedPacket, 3);
    if (!ok || reply != SelectSpeed6MHz) {
        reply = 0;
        ok = ExchangePacket(&reply, SelectSpeedPacket, 3);
        DrawPaddedStatusLine(UpperStatusLine, L"Select Speed error:  retransmit...", 37);
    }
    if (ok && reply == SelectSpeed6MHz) return true;
    Warn(L"ERROR Selecting Speed!", CriticalError);
    return false;
}

bool SetFpgaMode(uint8_t mode) {
    if (mode == FpgaResetActive)
        DrawPaddedStatusLine(UpperStatusLine, L"FPGA reset active", 31);
    else
        DrawPaddedStatusLine(UpperStatusLine, L"FPGA normal", 32);
    const uint8_t packet[3] = {EchoPacketHead, EchoPacketHead, mode};
    uint8_t reply = 0;
    bool ok = ExchangePacket(&reply, packet, 3);
    if (!ok || reply != mode) {
        reply = 0;
        ok = ExchangePacket(&reply, packet, 3);
        DrawPaddedStatusLine(UpperStatusLine, L"Reset FPGA error:  retransmit...", 46);
    }
    if (ok && reply == mode) return true;
    Warn(L"ERROR Resetting FPGA!", CriticalError);
    return false;
}

bool EraseChip() {
    DrawPaddedStatusLine(UpperStatusLine, L"Chip Erase started...", 45);

    uint8_t reply = 0;
    if (!ExchangePacket(&reply, WriteEnablePacket, 4) || reply != PacketChecksum(WriteEnablePacket, 4)) {
        Warn(L"ERROR Write Enable!", CriticalError);
        return false;
    }
    Pause(3);

    reply = 0;
    if (!ExchangePacket(&reply, ChipErasePacket, 4) || reply != PacketChecksum(ChipErasePacket, 4)) {
        Warn(L"Erase Chip ERROR!", CriticalError);
        return false;
    }

    // Poll the status register until the write-in-progress bit clears. The
    // pause comes before the test; a flash reporting busy keeps the poll
    // going, a device that stops answering ends it.
    int failedInARow = 0;
    for (;;) {
        // A read that brought no byte is no word from the flash: it counts
        // toward the bound as a failed exchange does, and the status stays
        // at "busy".
        uint8_t status = FlashStatusBusy;
        uint32_t bytesRead = 0;
        bool answered = ExchangePacketCounted(&status, ReadStatusPacket, 4, &bytesRead) && bytesRead == 1;
        Pause(1000);
        if (!answered) {
            if (++failedInARow >= StatusFailuresAllowed) {
                Warn(L"Erase Chip ERROR!", CriticalError);
                return false;
            }
            continue;
        }
        failedInARow = 0;
        if ((status & FlashStatusBusy) == 0) return true;
    }
}

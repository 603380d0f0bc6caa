// Brannic's connection to the device's USB bridge and its command layer:
// each command is one small packet answered by exactly one byte.
#ifndef KIT_BRIDGE_CONNECTION_H
#define KIT_BRIDGE_CONNECTION_H

#include <stdint.h>

#include "BrannicPolicy.h"
#include "BridgeLink.h"
#include "UpdateTexts.h"
#include "UsbBridgeLibrary.h"

// One run's connection: the link every command is given (handle, LinkLock,
// reply state, Brannic's policy), and for the run's log, kept after the
// close, the serial string of the device the search matched (empty when
// none was) and the bytes of image data the bridge has acknowledged since.
struct BridgeConnection {
    BridgeLink link;
    char matchedSerial[DeviceStringSize];
    uint32_t bytesAcknowledged;
};

// A connection with no device, no LinkLock and Brannic's policy.
BridgeConnection NewConnection();

// The bridge's packets. A packet answered by its checksum starts with
// ChecksumPacketHead and its own length; any other starts with
// EchoPacketHead twice. The third byte names the bridge command.
static const uint8_t ChecksumPacketHead = 0x00;
static const uint8_t EchoPacketHead = 0x01;

// Bridge commands (byte 2).
static const uint8_t SelectSpeed6MHz = 0xD5;  // answered by itself
static const uint8_t FpgaResetActive = 0xC1;  // mode bytes of SetFpgaMode, answered by themselves
static const uint8_t FpgaNormal = 0xC0;
static const uint8_t SpiInstruction = 0xE0;   // byte 3 goes to the flash as an instruction
static const uint8_t SpiPageProgram = 0xE7;   // byte 3 is the page-program instruction; address and data follow

// The SPI NOR flash's instruction codes (byte 3) and its status register's
// write-in-progress bit.
static const uint8_t FlashWriteEnable = 0x06;
static const uint8_t FlashChipErase = 0xC7;
static const uint8_t FlashReadStatus = 0x05;
static const uint8_t FlashPageProgram = 0x02;
static const uint8_t FlashStatusBusy = 0x01;

// Offsets in the page-program packet: its length, the 24-bit flash address
// (high byte first) and the data.
static const uint32_t PageProgramLengthAt = 1;
static const uint32_t PageProgramAddressAt = 4;
static const uint32_t PageProgramDataAt = 7;

// Bytes of image data one page-program packet carries at most, and the
// length of the largest packet.
static const uint32_t ChunkSize = 32;
static const uint32_t PageProgramPacketSize = PageProgramDataAt + ChunkSize;

// One packet for the bridge: its bytes and how many of them are sent.
struct BridgePacket {
    uint8_t bytes[PageProgramPacketSize];
    uint32_t length;
};

// The packets, built without touching the bridge.
// Selects the 6 MHz SPI clock; answered by SelectSpeed6MHz.
BridgePacket BuildSelectSpeed();
// FpgaResetActive or FpgaNormal; answered by the mode byte.
BridgePacket BuildSetFpgaMode(uint8_t mode);
// One flash instruction without arguments (FlashWriteEnable,
// FlashChipErase); answered by the packet's checksum.
BridgePacket BuildFlashInstruction(uint8_t instruction);
// Reads the flash's status register; answered by the status byte.
BridgePacket BuildReadStatus();
// Programs `count` bytes of `data` (1 to ChunkSize) at the 24-bit flash
// `address`; answered by the packet's checksum.
BridgePacket BuildPageProgram(uint32_t address, const uint8_t* data, uint32_t count);

// Opening the connection, in steps that show nothing: each returns what
// happened, and the worker shows its boxes as they come (ConnectAndShow,
// UpdateWorker.h), so that each box stands where it stood between the calls.
//
// The search for the device whose serial string is the ApplicationSerial:
// BeginDeviceSearch forgets any device, makes the LinkLock and counts the
// devices (none when the count fails); SearchOn reads serials from `next`
// on and stops at ours (DeviceFound, `found` its index, its serial kept as
// matchedSerial), at one that cannot be read (SerialUnreadable, a box; the
// search goes on at the next), or at the end (SearchEnded).
struct DeviceSearch {
    uint32_t count;
    uint32_t next;
    uint32_t found;
};
enum SearchStep { DeviceFound, SerialUnreadable, SearchEnded };
DeviceSearch BeginDeviceSearch(BridgeConnection& connection);
SearchStep SearchOn(BridgeConnection& connection, DeviceSearch& search);

// What opening the device the search ended at came to. `failure` is
// NoUpdateText when the link holds the opened and flushed handle; else
// DeviceNotConnectedText, with the handle closed and forgotten, and the
// LinkLock still held for the worker to end after the boxes. `box` is
// DeviceNotConnectedText when no device had the serial (a device found but
// not opened and flushed fails without a box of its own); `closeFailure`
// HandleNotClosedText when the close after a failure failed.
struct ConnectionAttempt {
    UpdateText failure;
    UpdateText box;
    UpdateText closeFailure;
};
ConnectionAttempt OpenFoundDevice(BridgeConnection& connection, const DeviceSearch& search, SearchStep step);
// Closes the handle if one is held, forgets it and ends the LinkLock;
// HandleNotClosedText when the close failed, for the caller to show.
UpdateText CloseConnection(BridgeConnection& connection);

// Writes `length` bytes of `packet` and reads its one reply byte into
// `reply` (link/BridgeLink.h: whatever waits before is dropped, and a byte
// beyond the reply fails the exchange). True when a reply byte was read in
// time, and also when the read brought none ("BytesRead not same as
// datalength"); each failure of a call is told once.
bool ExchangePacket(BridgeLink& link, uint8_t* reply, const uint8_t* packet, uint32_t length);
// The same exchange; `bytesRead` receives the count the read reported (0
// when the exchange failed before reading).
bool ExchangePacketCounted(BridgeLink& link, uint8_t* reply, const uint8_t* packet, uint32_t length,
                           uint32_t* bytesRead);

// The checksum reply to a packet: the byte that makes the sum of the packet
// and the reply 0 modulo 256.
uint8_t PacketChecksum(const uint8_t* packet, uint32_t length);

// Device commands. Each returns NoUpdateText when it succeeded, else the box
// that tells its failure; the status texts on the way go to Reporter.
UpdateText SelectSpiSpeed(BridgeLink& link);
UpdateText SetFpgaMode(BridgeLink& link, uint8_t mode);
UpdateText EraseChip(BridgeLink& link);

#endif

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
// close, the serial string of the device OpenConnection matched (empty when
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

// Finds the device whose serial string is the ApplicationSerial, opens and
// flushes it. NoUpdateText when the connection's link then holds its
// handle; else DeviceNotConnectedText, with NoDeviceHandle and no LinkLock.
// The boxes are told through Reporter as they come: each serial that cannot
// be read, and DeviceNotConnectedText when no device has the serial. A
// device found but not opened and flushed fails without a box of its own.
UpdateText OpenConnection(BridgeConnection& connection);
// Closes the handle if one is held, forgets it and ends the LinkLock.
void CloseConnection(BridgeConnection& connection);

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

// Brannic's connection to the device's USB bridge and its command layer:
// each command is one small packet answered by exactly one byte.
#ifndef KIT_BRIDGE_CONNECTION_H
#define KIT_BRIDGE_CONNECTION_H

#include <stdint.h>

// The one process-wide connection. The LinkLock that goes with it exists
// from the start of OpenConnection until the attempt fails or the
// connection is closed.
struct BridgeConnection {
    uint32_t deviceHandle;  // NoDeviceHandle when no device is open
};

extern BridgeConnection Connection;

// Mode bytes of SetFpgaMode.
static const uint8_t FpgaResetActive = 0xC1;
static const uint8_t FpgaNormal = 0xC0;

// How long ExchangePacket waits for its reply byte.
static const uint32_t ReplyTimeoutMs = 2000;

// Finds the device whose serial string is the ApplicationSerial, opens and
// flushes it. Afterwards Connection holds its handle, or NoDeviceHandle and
// no LinkLock when the attempt failed (the user has been told).
void OpenConnection();
// Closes the handle if one is held, forgets it and destroys the LinkLock.
void CloseConnection();

// Writes `length` bytes of `packet` and reads the one reply byte into
// `reply`. True when a reply byte was read in time.
bool ExchangePacket(uint8_t* reply, const uint8_t* packet, uint32_t length);
// The same exchange; `bytesRead` receives the count the read reported (0
// when the exchange failed before reading).
bool ExchangePacketCounted(uint8_t* reply, const uint8_t* packet, uint32_t length, uint32_t* bytesRead);

// The checksum reply to a packet: the byte that makes the sum of the packet
// and the reply 0 modulo 256.
uint8_t PacketChecksum(const uint8_t* packet, uint32_t length);

// Device commands; each reports its own failure by a message box.
bool SelectSpiSpeed();
bool SetFpgaMode(uint8_t mode);
bool EraseChip();

#endif

// Bootloader mode: the microcontroller's USB bootloader and its flash.
//
// Flash: 126 pages of 512 bytes. Pages 0 to 8 hold the bootloader itself and
// are never changed; pages 9 to 125 hold the application. Writing can only
// clear bits; erasing sets a page to FF. The application's signature page
// (by device code, as device/DeviceCodes.h tables it) carries the device code
// at byte 507 and the version at bytes 508 and 509. The validation signature
// is kept by the bootloader beside the flash: the value of the last write
// signature since the signature page was last erased, FFFF after an erase.
//
// Flash commands need the key codes E8 F9; any other pair clears them.
//
// | Packet                 | Length | Kind            | Reply                                        | Refused        |
// |------------------------|--------|-----------------|----------------------------------------------|----------------|
// | 00                     | 1      | get-info        | identity[4], version major, minor,           |                |
// |                        |        |                 | signature high, low, device code             |                |
// | 01 p                   | 2      | select-page     | 00                                           | 01: p < 9 or p > 125 |
// | 02                     | 1      | erase-page      | 00, after the page erase time                | 02: no keys or no page |
// | 03 h + 256 bytes       | 258    | write-half      | 00, 00 after the program time; after h = 1   | 04 04          |
// |                        |        |                 | also the page CRC, high byte first           |                |
// | 05                     | 1      | reset           | none; leaves the bus, back as the application |               |
// |                        |        |                 | when the signature is valid, else as bootloader |             |
// | 06 k1 k2               | 3      | set-keys        | 00                                           |                |
// | 07 lo hi               | 3      | write-signature | 00 after the program time; stores lo | hi << 8 | 03: no keys    |
//
// Page CRC: CRC-16/KERMIT (reflected polynomial 8408, initial value 0, no
// final xor) over the 512 bytes in the flash page after the write.
#include <string.h>

#include <stdio.h>

#include "DeviceCodes.h"
#include "DeviceFacts.h"
#include "SimState.h"

namespace sim {
namespace {

const uint32_t PageEraseUs = 10000;
const uint32_t HalfProgramUs = 2000;
const uint32_t SignatureProgramUs = 1000;

const uint8_t Accepted = 0x00;
const uint8_t RefusedPage = 0x01;
const uint8_t RefusedErase = 0x02;
const uint8_t RefusedSignature = 0x03;
const uint8_t RefusedWrite = 0x04;

bool KeysSet(const Device& device) {
    return device.key1 == FlashKeyCode1 && device.key2 == FlashKeyCode2;
}

uint8_t* Page(Device& device, int page) {
    return device.mcuFlash.data() + uint32_t(page) * McuPageSize;
}

void GetInfo(Device& device, const uint8_t*, uint32_t, Reply& reply) {
    int signaturePage = SignaturePageFor(device.spec.deviceCode);
    uint8_t major = 0xFF, minor = 0xFF;
    if (signaturePage != 0) {
        major = Page(device, signaturePage)[508];
        minor = Page(device, signaturePage)[509];
    }
    for (int i = 0; i < 4; ++i) reply.Add(device.spec.identity[i]);
    reply.Add(major);
    reply.Add(minor);
    reply.Add(static_cast<uint8_t>(device.storedSignature >> 8));
    reply.Add(static_cast<uint8_t>(device.storedSignature & 0xFF));
    reply.Add(device.spec.deviceCode);
}

void SelectPage(Device& device, const uint8_t* packet, uint32_t, Reply& reply) {
    uint8_t page = packet[1];
    if (page < McuBootloaderPages || page >= McuPageCount) {
        device.selectedPage = -1;
        snprintf(reply.note, sizeof reply.note, "page %u is protected", page);
        reply.ignored = true;
        reply.Add(RefusedPage);
        return;
    }
    device.selectedPage = page;
    reply.Add(Accepted);
}

void ErasePage(Device& device, const uint8_t*, uint32_t, Reply& reply) {
    if (!KeysSet(device) || device.selectedPage < 0) {
        snprintf(reply.note, sizeof reply.note, "%s", !KeysSet(device) ? "keys not set" : "no page selected");
        reply.ignored = true;
        reply.Add(RefusedErase);
        return;
    }
    memset(Page(device, device.selectedPage), 0xFF, McuPageSize);
    BeginWork(device, CutInPageErase, PageEraseUs);
    device.workPage = device.selectedPage;
    if (device.selectedPage == SignaturePageFor(device.spec.deviceCode)) {
        device.storedSignature = 0xFFFF;
        snprintf(reply.note, sizeof reply.note, "signature page %d erased", device.selectedPage);
    } else {
        snprintf(reply.note, sizeof reply.note, "page %d erased", device.selectedPage);
    }
    reply.Add(Accepted, PageEraseUs);
}

void WriteHalf(Device& device, const uint8_t* packet, uint32_t, Reply& reply) {
    uint8_t half = packet[1];
    if (!KeysSet(device) || device.selectedPage < 0 || half > 1) {
        snprintf(reply.note, sizeof reply.note, "%s",
                 !KeysSet(device) ? "keys not set" : device.selectedPage < 0 ? "no page selected" : "no such half");
        reply.ignored = true;
        reply.Add(RefusedWrite);
        reply.Add(RefusedWrite);
        return;
    }
    uint8_t* page = Page(device, device.selectedPage);
    uint8_t* target = page + half * 256u;
    for (uint32_t i = 0; i < 256; ++i) target[i] &= packet[2 + i];
    BeginWork(device, CutInPageWrite, HalfProgramUs);
    device.workPage = device.selectedPage;
    reply.Add(Accepted);
    reply.Add(Accepted, HalfProgramUs);
    if (half == 1) {
        uint16_t crc = PageCrc(page, McuPageSize);
        reply.crcFrom = reply.count;
        reply.Add(static_cast<uint8_t>(crc >> 8), HalfProgramUs);
        reply.Add(static_cast<uint8_t>(crc & 0xFF), HalfProgramUs);
        snprintf(reply.note, sizeof reply.note, "page %d written, CRC %04X", device.selectedPage, crc);
    }
}

void ResetDevice(Device& device, const uint8_t*, uint32_t, Reply& reply) {
    snprintf(reply.note, sizeof reply.note, "bootloader resets the device");
    reply.persist = true;
    LeaveBus(device, NowUs() + uint64_t(device.spec.resetMs) * 1000u, PowerUpMode(device));
}

void SetKeys(Device& device, const uint8_t* packet, uint32_t, Reply& reply) {
    device.key1 = packet[1];
    device.key2 = packet[2];
    snprintf(reply.note, sizeof reply.note, "%s", KeysSet(device) ? "flash keys set" : "flash keys cleared");
    reply.Add(Accepted);
}

void WriteSignature(Device& device, const uint8_t* packet, uint32_t, Reply& reply) {
    if (!KeysSet(device)) {
        snprintf(reply.note, sizeof reply.note, "keys not set");
        reply.ignored = true;
        reply.Add(RefusedSignature);
        return;
    }
    device.storedSignature = static_cast<uint16_t>(packet[1] | (packet[2] << 8));
    BeginWork(device, CutInSignatureWrite, SignatureProgramUs);
    device.workSignature = device.storedSignature;
    snprintf(reply.note, sizeof reply.note, "signature %04X stored", device.storedSignature);
    reply.Add(Accepted, SignatureProgramUs);
}

const PacketShape BootloaderPacketTable[] = {
    // kind                length     prefix  len  byte1=len handler         meaning
    {PacketGetInfo,        1, 1,      {0x00}, 1,   false, GetInfo,        "get info"},
    {PacketSelectPage,     2, 2,      {0x01}, 1,   false, SelectPage,     "select page"},
    {PacketErasePage,      1, 1,      {0x02}, 1,   false, ErasePage,      "erase page"},
    {PacketWriteHalf,      258, 258,  {0x03}, 1,   false, WriteHalf,      "write half page"},
    {PacketReset,          1, 1,      {0x05}, 1,   false, ResetDevice,    "reset"},
    {PacketSetKeys,        3, 3,      {0x06}, 1,   false, SetKeys,        "set key codes"},
    {PacketWriteSignature, 3, 3,      {0x07}, 1,   false, WriteSignature, "write signature"},
};

}  // namespace

const PacketShape* BootloaderPackets(uint32_t& count) {
    count = sizeof BootloaderPacketTable / sizeof BootloaderPacketTable[0];
    return BootloaderPacketTable;
}

uint16_t PageCrc(const uint8_t* bytes, uint32_t length) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Bootloader pages carry a fixed pattern; the application is either erased
// or an old version whose signature page names the device code and version
// and whose validation signature is in place.
void InitialiseMcuFlash(Device& device) {
    device.mcuFlash.assign(McuPageCount * McuPageSize, 0xFF);
    for (uint32_t i = 0; i < McuBootloaderPages * McuPageSize; ++i)
        device.mcuFlash[i] = static_cast<uint8_t>((i * 7u + 0x5Bu) ^ (i >> 9));
    device.storedSignature = 0xFFFF;
    int signaturePage = SignaturePageFor(device.spec.deviceCode);
    if (device.spec.appVersionMajor >= 0 && signaturePage != 0) {
        uint8_t* page = Page(device, signaturePage);
        page[507] = device.spec.deviceCode;
        page[508] = static_cast<uint8_t>(device.spec.appVersionMajor);
        page[509] = static_cast<uint8_t>(device.spec.appVersionMinor < 0 ? 0 : device.spec.appVersionMinor);
        device.storedSignature = ValidationSignature;
    }
}

}  // namespace sim

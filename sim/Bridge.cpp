// Application mode: the USB bridge's command interpreter, the SPI NOR flash
// behind it, and the application firmware's one packet, the request to start
// the bootloader.
//
// Every packet is one WriteDevice call. Packets answered by a checksum carry
// 00 and their own length in bytes 0 and 1; the others carry 01 01.
//
// | Packet                               | Length | Kind             | Reply                         |
// |--------------------------------------|--------|------------------|-------------------------------|
// | 01 01 D5                             | 3      | select-speed     | D5                            |
// | 01 01 C1 / 01 01 C0                  | 3      | fpga-mode        | the mode byte (hold / release) |
// | 00 04 E0 06                          | 4      | write-enable     | checksum 16; latch set        |
// | 00 04 E0 C7                          | 4      | chip-erase       | checksum 55; erase if latched |
// | 01 01 E0 05                          | 4      | read-status      | status register               |
// | 00 n+7 E7 02 a2 a1 a0 + n bytes      | 8..39  | page-program     | checksum                      |
// | 00 16 A8 00 00 15 + phrase + 10 x 00 | 32     | enter-bootloader | 00; leaves the bus 10 ms after |
// |                                      |        |                  | the PC has taken it           |
//
// Checksum: the two's complement of the low 8 bits of the byte sum, so that
// packet plus reply sums to 0 modulo 256.
//
// Flash status register: bit 0 write in progress, bit 1 write-enable latch.
// A chip erase needs the latch; it sets every byte to FF at once and keeps
// the flash busy for eraseMs. The bridge carries out a page program as one
// step (its own write enable, then the program); programming only clears
// bits, and an address run wraps inside its 256-byte flash page. While the
// flash is busy, write enable, erase and program are ignored (the bridge
// still answers the checksum).
#include <string.h>

#include <stdio.h>

#include "DeviceFacts.h"
#include "SimState.h"

namespace sim {
namespace {

const uint32_t FlashPageSize = 256;
const uint8_t StatusWriteInProgress = 0x01;
const uint8_t StatusWriteEnableLatch = 0x02;
// The application answers the bootloader request and drops off the bus this
// much after the PC has taken the answer: a queue query that counts it, a
// read, or the handle closed without either (Bus.cpp, AnswerTaken).
const uint32_t LeaveAfterEnterBootloaderUs = 10000;

uint8_t Checksum(const uint8_t* packet, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += packet[i];
    return static_cast<uint8_t>(0u - sum);
}

void SelectSpeed(Device& device, const uint8_t*, uint32_t, Reply& reply) {
    device.spiSpeedSelected = true;
    reply.Add(0xD5);
}

void FpgaMode(Device& device, const uint8_t* packet, uint32_t, Reply& reply) {
    device.fpgaInReset = packet[2] == 0xC1;
    snprintf(reply.note, sizeof reply.note, "%s", device.fpgaInReset ? "FPGA held in reset" : "FPGA released");
    if (!device.fpgaInReset) reply.persist = true;
    reply.Add(packet[2]);
}

void WriteEnable(Device& device, const uint8_t* packet, uint32_t length, Reply& reply) {
    if (device.flashBusy) {
        snprintf(reply.note, sizeof reply.note, "flash busy: write enable ignored");
        reply.ignored = true;
    } else {
        device.writeEnableLatch = true;
    }
    reply.Add(Checksum(packet, length));
}

void ChipErase(Device& device, const uint8_t* packet, uint32_t length, Reply& reply) {
    if (device.flashBusy) {
        snprintf(reply.note, sizeof reply.note, "flash busy: chip erase ignored");
        reply.ignored = true;
    } else if (!device.writeEnableLatch) {
        snprintf(reply.note, sizeof reply.note, "write-enable latch clear: chip erase ignored");
        reply.ignored = true;
    } else {
        device.flashBeforeErase = device.flash;  // what a cut short erase leaves beyond its reach
        memset(device.flash.data(), 0xFF, device.flash.size());
        device.writeEnableLatch = false;
        device.flashBusy = true;
        device.eraseStartUs = NowUs();
        if (device.spec.flashStaysBusy) {
            device.eraseEndUs = NeverUs;
            snprintf(reply.note, sizeof reply.note, "chip erase started, never ends");
        } else {
            device.eraseEndUs = NowUs() + uint64_t(device.spec.eraseMs) * 1000u;
            snprintf(reply.note, sizeof reply.note, "chip erase started, busy for %u ms", device.spec.eraseMs);
            EventsChanged();
        }
    }
    reply.Add(Checksum(packet, length));
}

void ReadStatus(Device& device, const uint8_t*, uint32_t, Reply& reply) {
    uint8_t status = 0;
    if (device.flashBusy) status |= StatusWriteInProgress;
    if (device.writeEnableLatch) status |= StatusWriteEnableLatch;
    reply.Add(status);
}

void PageProgram(Device& device, const uint8_t* packet, uint32_t length, Reply& reply) {
    uint32_t address = (uint32_t(packet[4]) << 16) | (uint32_t(packet[5]) << 8) | packet[6];
    const uint8_t* data = packet + 7;
    uint32_t count = length - 7;
    if (device.flashBusy) {
        snprintf(reply.note, sizeof reply.note, "flash busy: program at %06X ignored", address);
        reply.ignored = true;
    } else if (address >= device.flash.size()) {
        snprintf(reply.note, sizeof reply.note, "program at %06X beyond the flash: ignored", address);
        reply.ignored = true;
    } else {
        // The program lasts until the bridge's answer is due.
        BeginWork(device, CutInPageProgram, device.spec.latencyUs);
        device.workCount = 0;
        uint32_t pageBase = address & ~(FlashPageSize - 1);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t at = pageBase | ((address + i) & (FlashPageSize - 1));
            if (at >= device.flash.size()) continue;
            device.workAddresses[device.workCount] = at;
            device.workBefore[device.workCount++] = device.flash[at];
            device.flash[at] &= data[i];
        }
        if ((address & (FlashPageSize - 1)) + count > FlashPageSize)
            snprintf(reply.note, sizeof reply.note, "program at %06X wraps inside its flash page", address);
        device.writeEnableLatch = false;
    }
    reply.Add(Checksum(packet, length));
}

void EnterBootloader(Device& device, const uint8_t* packet, uint32_t, Reply& reply) {
    if (memcmp(packet + 6, EnablingPhrase, 16) != 0) {
        snprintf(reply.note, sizeof reply.note, "wrong phrase: ignored");
        reply.ignored = true;
        return;
    }
    reply.Add(0x00);
    if (device.leaveAtUs != NeverUs || device.leaveAfterAnswerUs != NeverUs) {
        snprintf(reply.note, sizeof reply.note, "bootloader start already under way");
        return;
    }
    device.leaveAfterAnswerUs = LeaveAfterEnterBootloaderUs;
    device.comebackMode = BootloaderMode;
    snprintf(reply.note, sizeof reply.note, "application starts the bootloader");
    EventsChanged();
}

const PacketShape ApplicationPacketTable[] = {
    // kind                 length  prefix                                    len   byte1=len handler          meaning
    {PacketSelectSpeed,     3, 3,   {0x01, 0x01, 0xD5},                       3,    false, SelectSpeed,     "select SPI speed 6 MHz"},
    {PacketFpgaMode,        3, 3,   {0x01, 0x01, 0xC1},                       3,    false, FpgaMode,        "FPGA reset active"},
    {PacketFpgaMode,        3, 3,   {0x01, 0x01, 0xC0},                       3,    false, FpgaMode,        "FPGA normal"},
    {PacketWriteEnable,     4, 4,   {0x00, 0x04, 0xE0, 0x06},                 4,    false, WriteEnable,     "write enable"},
    {PacketChipErase,       4, 4,   {0x00, 0x04, 0xE0, 0xC7},                 4,    false, ChipErase,       "chip erase"},
    {PacketReadStatus,      4, 4,   {0x01, 0x01, 0xE0, 0x05},                 4,    false, ReadStatus,      "read status"},
    {PacketPageProgram,     8, 39,  {0x00, -1, 0xE7, 0x02},                   4,    true,  PageProgram,     "page program"},
    {PacketEnterBootloader, 32, 32, {0x00, 0x16, 0xA8, 0x00, 0x00, 0x15},     6,    false, EnterBootloader, "enter bootloader"},
};

}  // namespace

const PacketShape* ApplicationPackets(uint32_t& count) {
    count = sizeof ApplicationPacketTable / sizeof ApplicationPacketTable[0];
    return ApplicationPacketTable;
}

void InitialiseFpgaFlash(Device& device) {
    device.flash.assign(device.spec.flashSize, 0xFF);
}

}  // namespace sim

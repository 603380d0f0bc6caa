// Power cuts. When the unit loses its power every device leaves the bus and
// comes back once the power returns. What lives in RAM is lost: the FPGA's
// reset line (the FPGA runs again), the selected SPI speed, the flash's
// write-enable latch and an erase under way, the bootloader's key codes and
// page selection, and every reply still on its way. What is in flash is kept,
// except where the power went in the middle of flash work:
//
// | Cut inside                 | What the flash holds afterwards                                  |
// |----------------------------|-------------------------------------------------------------------|
// | chip erase                 | erased from address 0 up to the 4 KiB sector the erase had        |
// |                            | reached (in proportion to its time); the rest as before the erase |
// | page program (SPI flash)   | each byte of the chunk somewhere between its old value and the    |
// |                            | programmed one: some of the bits to clear are cleared             |
// | page erase (bootloader)    | that 512-byte page undefined: a pattern neither erased nor the    |
// |                            | old contents; the signature of the signature page reads FFFF      |
// | page write (either half)   | that page undefined                                               |
// | signature write            | its low byte written, its high byte still erased: FF lo, invalid  |
// | anything else              | unchanged                                                         |
//
// Work lasts from the packet's arrival: a chip erase for its erase time, a
// page program until its reply is due (the bridge answers when done), a page
// erase, a half-page write and a signature write for their working times in
// Bootloader.cpp. The bootloader programs each half page as it arrives, so
// nothing of a page waits in RAM: a cut between the two halves leaves the
// first half written and the second as erased. Pages 0 to 8, the
// bootloader's own, are written by no command (select-page refuses them), so
// no cut can reach them.
//
// Power-up: the microcontroller starts its application only when the stored
// signature is the validation signature; otherwise it stays in its
// bootloader. A foreign bridge device comes back as it started.
#include <string.h>

#include "DeviceFacts.h"
#include "SimState.h"

namespace sim {
namespace {

const uint32_t EraseSectorSize = 4096;

// A byte of undefined flash: the same for the same cut and place, unrelated
// between neighbours.
uint8_t Undefined(uint64_t atUs, uint64_t where) {
    uint64_t x = atUs * 0x9E3779B97F4A7C15ull ^ (where + 1) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 29;
    return static_cast<uint8_t>(x);
}

void CutChipErase(Device& device, uint64_t atUs) {
    const uint64_t sectors = (device.flash.size() + EraseSectorSize - 1) / EraseSectorSize;
    const uint64_t spanUs = uint64_t(device.spec.eraseMs) * 1000u;
    uint64_t reached = spanUs == 0 ? sectors : (atUs - device.eraseStartUs) * sectors / spanUs;
    if (reached > sectors) reached = sectors;
    const size_t from = static_cast<size_t>(reached * EraseSectorSize);
    if (from < device.flash.size() && device.flashBeforeErase.size() == device.flash.size())
        memcpy(device.flash.data() + from, device.flashBeforeErase.data() + from, device.flash.size() - from);
}

void CutPageProgram(Device& device, uint64_t atUs) {
    for (uint32_t i = 0; i < device.workCount; ++i) {
        uint32_t at = device.workAddresses[i];
        // Programming only clears bits: a partly programmed byte keeps some
        // of the bits it was to lose.
        device.flash[at] = static_cast<uint8_t>(device.workBefore[i] & (device.flash[at] | Undefined(atUs, at)));
    }
}

void MakePageUndefined(Device& device, uint64_t atUs) {
    uint8_t* page = device.mcuFlash.data() + uint32_t(device.workPage) * McuPageSize;
    for (uint32_t i = 0; i < McuPageSize; ++i) page[i] = Undefined(atUs, uint64_t(device.workPage) * McuPageSize + i);
}

}  // namespace

// An unplugged device has no power to lose and stays off, unless the cut is
// a user's power cycle (`cut` null), who plugs it in again first. A cut of
// the scenario goes into the record.
void CutPowerAt(uint64_t atUs, uint32_t offMs, const PendingCut* cut) {
    LogAt(atUs, "power cut: every device off for %u ms", offMs);
    for (Device& device : world.devices) {
        CutPhase phase = device.unplugged ? CutUnplugged : CutFlashWork(device, atUs);
        if (cut) RecordPowerCut(atUs, device.id, phase, cut->kind, cut->nth);
        if (phase == CutUnplugged && cut) continue;
        if (phase != CutIdle && phase != CutUnplugged)
            LogAt(atUs, "dev%u lost power in its %s", device.id, CutPhaseName(phase));
        device.leaveAtUs = NeverUs;
        device.leaveAfterAnswerUs = NeverUs;
        if (device.attached) GoOffBus(device, atUs, "power cut");
        device.unplugged = false;
        device.comebackAtUs = atUs + uint64_t(offMs) * 1000u;
        device.comebackMode = PowerUpMode(device);
    }
    EventsChanged();
}

void BeginWork(Device& device, CutPhase work, uint64_t durationUs) {
    device.work = work;
    device.workEndUs = NowUs() + durationUs;
}

CutPhase CutFlashWork(Device& device, uint64_t atUs) {
    CutPhase phase = CutIdle;
    if (device.flashBusy && atUs < device.eraseEndUs) phase = CutInChipErase;
    else if (device.work != CutIdle && atUs < device.workEndUs) phase = device.work;
    switch (phase) {
    case CutInChipErase: CutChipErase(device, atUs); break;
    case CutInPageProgram: CutPageProgram(device, atUs); break;
    case CutInPageErase:
    case CutInPageWrite: MakePageUndefined(device, atUs); break;
    case CutInSignatureWrite: device.storedSignature = static_cast<uint16_t>(0xFF00u | (device.workSignature & 0xFFu)); break;
    default: break;
    }
    device.flashBusy = false;
    device.eraseEndUs = NeverUs;
    device.flashBeforeErase.clear();
    device.work = CutIdle;
    return phase;
}

DeviceMode PowerUpMode(const Device& device) {
    if (device.spec.serial != ApplicationSerial) return device.spec.startInBootloader ? BootloaderMode : ApplicationMode;
    return device.storedSignature == ValidationSignature ? ApplicationMode : BootloaderMode;
}

const char* CutPhaseName(CutPhase phase) {
    switch (phase) {
    case CutIdle: return "idle";
    case CutInChipErase: return "chip-erase";
    case CutInPageProgram: return "page-program";
    case CutInPageErase: return "page-erase";
    case CutInPageWrite: return "page-write";
    case CutInSignatureWrite: return "signature-write";
    case CutUnplugged: return "unplugged";
    case CutPhaseCount: break;
    }
    return "?";
}

}  // namespace sim

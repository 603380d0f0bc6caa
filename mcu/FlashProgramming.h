// The version check and the programming of the microcontroller's flash.
#ifndef KIT_MCU_FLASH_PROGRAMMING_H
#define KIT_MCU_FLASH_PROGRAMMING_H

#include <stdint.h>

#include "BootloaderLink.h"
#include "McuTexts.h"

// CRC-16/KERMIT of one page's 512 bytes of `imageBytes`.
uint16_t PageCrc(const PageImage& image, uint8_t page);
// CRC-16/KERMIT of any bytes.
uint16_t Crc16Kermit(const uint8_t* bytes, uint32_t length);

// The question the versions ask before programming (the firmware carries
// no version, or is older than the device's), or NoMcuText: none.
McuText VersionQuestion(const BootloaderContext& context);

// What the programming did: NoMcuText when all of it succeeded, else the
// warning that names the step that failed, with its cause where it has
// one: the page being erased, written or checked, and for a page's check
// whether the device's CRC came and its value beside the image's.
const uint32_t NoPage = 0xFFFFFFFF;
struct ProgramResult {
    McuText failure;
    uint32_t page;  // NoPage: the failure was no page's
    bool crcReceived;
    uint32_t deviceCrc;
    uint16_t imageCrc;
    // The signature read-back's own warning (its information unreadable, or
    // an unknown device code), shown before `failure`; NoMcuText: none.
    McuText readBackWarning;
};

// Keys, signature page erase, every used page with its CRC check, the
// validation signature and its read-back; the keys stay set. Shows nothing
// of its own: the warnings of the commands it sends are told as they fail,
// and the worker shows the read-back's warning and the failure returned.
// The read-back's warning comes before the keys are cleared, so the step
// ends there and the worker has ClearFlashKeys finish the programming.
ProgramResult ProgramFlash(BootloaderContext& context);
// Clears the flash keys: the end of a programming that succeeded. Fails
// with KeysNotClearedText.
ProgramResult ClearFlashKeys(BootloaderContext& context);

#endif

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

// How the version check and the programming ended. A failed programming
// has told the warning ProgramFlash returned; a declined one tells nothing.
enum ProgramOutcome { Programmed, ProgrammingDeclined, ProgrammingFailed };

// Compares image and device versions, asks before a downgrade, programs.
ProgramOutcome CheckVersionAndProgram(BootloaderContext& context);
// Keys, signature page erase, every used page with its CRC check, the
// validation signature and its read-back, keys cleared. NoMcuText when all
// of it succeeded, else the warning that tells the step that failed.
McuText ProgramFlash(BootloaderContext& context);

#endif

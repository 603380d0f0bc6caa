// Turning the embedded firmware text into the flash image and checking it
// against the device.
#ifndef KIT_MCU_FIRMWARE_IMAGE_H
#define KIT_MCU_FIRMWARE_IMAGE_H

#include <stdint.h>

#include "BootloaderLink.h"
#include "McuFlashLayout.h"
#include "McuTexts.h"

// The value of two hex characters, the first the high nibble; any character
// other than '0'..'9' and 'A'..'F' counts as 0.
uint8_t DecodeHexPair(uint8_t first, uint8_t second);

// Parses `length` characters of restored Intel HEX text into `image`. Never
// reads beyond `length`; shows no message.
bool ParseHexText(const uint8_t* text, uint32_t length, PageImage& image);

// The highest used page, or 0 when no page is used.
uint8_t HighestUsedPage(const PageImage& image);

// Restores the embedded firmware, parses and validates it. NoMcuText when it
// loaded, else the one warning met, for the worker to show: FirmwareMissingText,
// DeviceNotSupportedText, DeviceCodeUnknownText or DeviceCodeMismatchText.
McuText LoadFirmwareImage(BootloaderContext& context);
// The same for any stored (scrambled) text.
McuText LoadFirmwareImageFrom(BootloaderContext& context, const uint8_t* stored, uint32_t length);

#endif

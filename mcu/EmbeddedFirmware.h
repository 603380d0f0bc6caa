// The application firmware Zelvane carries: Intel HEX text, stored scrambled
// (RestoreHexTextByte restores it). Generated at build time.
#ifndef KIT_MCU_EMBEDDED_FIRMWARE_H
#define KIT_MCU_EMBEDDED_FIRMWARE_H

#include <stdint.h>

extern const uint8_t EmbeddedFirmware[];
// Its length in bytes.
extern const uint32_t EmbeddedFirmwareLength;

// What the firmware is, "version=1.4 device-code=0x82" ("version=none"
// without a version), from its signature page at build time. The Windows
// program exports it by name, so that the recording SiUSBXp.dll can note in
// its trace which firmware the program carried; nothing in the program reads it.
#ifdef _WIN32
#define KIT_FIRMWARE_FACTS_EXPORT __declspec(dllexport)
#else
#define KIT_FIRMWARE_FACTS_EXPORT
#endif
extern "C" KIT_FIRMWARE_FACTS_EXPORT const char EmbeddedFirmwareFacts[];

#endif

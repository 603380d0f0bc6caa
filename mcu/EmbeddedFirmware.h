// The application firmware Zelvane carries: Intel HEX text, stored scrambled
// (RestoreHexTextByte restores it). Generated at build time.
#ifndef KIT_MCU_EMBEDDED_FIRMWARE_H
#define KIT_MCU_EMBEDDED_FIRMWARE_H

#include <stdint.h>

extern const uint8_t EmbeddedFirmware[];
// Its length in bytes.
extern const uint32_t EmbeddedFirmwareLength;

#endif

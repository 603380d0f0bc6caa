// The bootloader device codes the kit supports, each with the flash page that
// carries the application's validation signature, device code and version.
#ifndef KIT_DEVICE_CODES_H
#define KIT_DEVICE_CODES_H

#include <stdint.h>

struct DeviceCodeEntry {
    uint8_t deviceCode;
    uint8_t signaturePage;
};

static const DeviceCodeEntry DeviceCodes[] = {
    // code  signature page
    {0x81, 29},
    {0x82, 29},
    {0x83, 62},
    {0x84, 124},
};

// The signature page of `deviceCode`; 0 for a code the kit does not support.
uint8_t SignaturePageFor(uint8_t deviceCode);

// True when `page` is the signature page of some supported device code.
bool IsSignaturePage(uint32_t page);

#endif

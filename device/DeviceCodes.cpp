/*
 * Both lookups scan the DeviceCodes table in order, so a row added there reaches both without
 * changes here.
 */
#include "DeviceCodes.h"

uint8_t SignaturePageFor(uint8_t deviceCode) {
    for (const DeviceCodeEntry& entry : DeviceCodes)
        if (entry.deviceCode == deviceCode) return entry.signaturePage;
    return 0;
}

bool IsSignaturePage(uint32_t page) {
    for (const DeviceCodeEntry& entry : DeviceCodes)
        if (entry.signaturePage == page) return true;
    return false;
}

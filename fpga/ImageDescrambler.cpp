#include "ImageDescrambler.h"

#include "DeviceConstants.h"

namespace {

// Finds `stored` among the table's 19 values; false when it is not one of them.
bool LookUp(uint8_t stored, uint8_t* restored) {
    for (int i = 0; i < 19; ++i) {
        if (DescramblerTable[i].stored == stored) {
            *restored = DescramblerTable[i].restored;
            return true;
        }
    }
    return false;
}

}  // namespace

uint8_t ImageDescrambler(uint8_t stored) {
    uint8_t restored;
    if (LookUp(stored, &restored)) return restored;
    return stored;
}

uint8_t RestoreHexTextByte(uint8_t stored) {
    uint8_t restored;
    if (LookUp(stored, &restored)) return restored;
    return 0;
}

// A maker's library that lacks all but its first ordinal, for the recorder's
// check: CountDevices alone, which would report one device.
#include <stdint.h>

extern "C" uint32_t __stdcall CountDevices(uint32_t* count) {
    if (count) *count = 1;
    return 0;
}

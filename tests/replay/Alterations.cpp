/*
 * Passes packet writes and pauses on to the real calls, counting each kind, and changes the one
 * whose number AlterProgram set. Compile it without KIT_ALTERED_PROGRAM, or the macros would make
 * the shims call themselves.
 */
#include "Alterations.h"

#include <string.h>

namespace {

Alteration alteration = Unaltered;
uint32_t nth = 0;
uint32_t writes = 0;
uint32_t pauses = 0;

}  // namespace

// Counting restarts at 1 here, so a call between replays keeps one from shifting the next.
void AlterProgram(Alteration chosen, uint32_t which) {
    alteration = chosen;
    nth = which;
    writes = 0;
    pauses = 0;
}

namespace UsbBridgeLibrary {

uint32_t AlteredWriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten) {
    ++writes;
    if (writes == nth && alteration == OneCallMore) {
        uint32_t devices = 0;
        CountDevices(&devices);
    }
    // A packet over 4096 bytes would not fit the copy and goes out unchanged.
    if (writes == nth && alteration == OtherPacketByte && buffer && count > 0 && count <= 4096) {
        uint8_t changed[4096];
        memcpy(changed, buffer, count);
        changed[count - 1] ^= 0x01;
        return WriteDevice(handle, changed, count, bytesWritten);
    }
    return WriteDevice(handle, buffer, count, bytesWritten);
}

}  // namespace UsbBridgeLibrary

void AlteredPause(uint32_t milliseconds) {
    ++pauses;
    Pause(pauses == nth && alteration == ShorterPause ? milliseconds / 2 : milliseconds);
}

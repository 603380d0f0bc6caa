// A program changed for the replay tests, as a developer might change it by
// mistake: the program's own sources compiled a second time with this header
// included first, so that their calls of two seams go through the shims of
// Alterations.cpp. Which change, if any, is chosen at run time.
#ifndef KIT_TESTS_REPLAY_ALTERATIONS_H
#define KIT_TESTS_REPLAY_ALTERATIONS_H

#include <stdint.h>

#include "Services.h"
#include "UsbBridgeLibrary.h"

enum Alteration {
    Unaltered,
    OtherPacketByte,   // the nth packet goes out with its last byte changed
    ShorterPause,      // the nth pause lasts half as long
    OneCallMore,       // a CountDevices call comes before the nth packet
};

void AlterProgram(Alteration alteration, uint32_t nth);

namespace UsbBridgeLibrary {
uint32_t AlteredWriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten);
}
void AlteredPause(uint32_t milliseconds);

#ifdef KIT_ALTERED_PROGRAM
#define WriteDevice AlteredWriteDevice
// The link's pauses between queue queries are not the program's pauses.
#ifndef KIT_ALTERED_LINK
#define Pause AlteredPause
#endif
#endif

#endif

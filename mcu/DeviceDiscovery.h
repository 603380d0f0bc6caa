// Finding the device on the USB bridge in application or bootloader mode,
// switching it into its bootloader, opening it and reading its information.
#ifndef KIT_MCU_DEVICE_DISCOVERY_H
#define KIT_MCU_DEVICE_DISCOVERY_H

#include <stdint.h>

#include "BootloaderLink.h"
#include "McuTexts.h"

// Serial strings a device in application mode may report: 20 texts of at
// most 9 characters; only entry 0 is filled.
static const int ApplicationSerialEntries = 20;
static const int ApplicationSerialEntrySize = 10;
typedef char ApplicationSerialTable[ApplicationSerialEntries][ApplicationSerialEntrySize];

void BuildApplicationSerialTable(ApplicationSerialTable& table);
// Index of the first entry equal to `serial`, or -1. An empty serial matches
// no entry: a device that does not name itself is not taken for ours.
int MatchApplicationSerial(const ApplicationSerialTable& table, const char* serial);

static const uint32_t EnterBootloaderMessageSize = 32;
void BuildEnterBootloaderMessage(uint8_t* message32);

// What a search or a selection came to. `failure` names the warning that
// ended it, NoMcuText when the device was found; the step has told its
// warnings through McuReporter as they came. `inApplication` tells that the
// device was found by its application serial.
struct FoundDevice {
    McuText failure;
    bool inApplication;
};

// Looks for our device on the bus. Found in its application, it is opened,
// asked to start its bootloader and closed again (inApplication); found in
// its bootloader (not inApplication), nothing is opened. Only the latter lets
// an update go on. Fails with NothingConnectedText or DeviceNotFoundText.
FoundDevice FindDevice(BootloaderContext& context);
// Opens the device in either mode and, in its bootloader, reads its
// information. On failure the handle is closed and the devices are reported,
// except after an unreadable serial (McuSerialUnreadableText), which ends
// the selection at once; `failure` is the first warning told.
FoundDevice SelectDevice(BootloaderContext& context);
// Reads the device information and takes the signature page from its device
// code. Fails with BootloaderVersionUnreadableText or
// BootloaderIncompatibleText, both told; with no device open, with
// InvalidHandleText and nothing told. `replied`, when given, tells whether a
// fresh information reply was read.
McuText ReadDeviceInfo(BootloaderContext& context, bool* replied = nullptr);
void ReportDevices(BootloaderContext& context);
// Closes the handle if one is open; forgets it in any case. McuHandleNotClosedText
// (told) when the close failed.
McuText CloseSelectedDevice(BootloaderContext& context);

#endif

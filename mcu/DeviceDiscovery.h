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

// The warnings a step met, in the order it met them. The step shows none of
// them: the worker shows them in this order once the step has returned,
// before anything else is done. A step ends where it meets a warning that
// would come before more library calls, so that every box comes where it
// would have come had it been shown as it was met.
static const uint32_t MostStepWarnings = 3;
struct StepWarnings {
    McuText ids[MostStepWarnings];
    uint32_t count;
};
// Adds `id` after the warnings met before; NoMcuText adds nothing.
void AddWarning(StepWarnings& warnings, McuText id);

// What a search or a selection came to. `failure` names the warning that
// ended it, NoMcuText when the device was found; `warnings` holds every
// warning met, `failure` among them. `inApplication` tells that the device
// was found by its application serial. What a step leaves due is done by
// the worker after the warnings, in this order:
struct FoundDevice {
    StepWarnings warnings;
    McuText failure;
    bool inApplication;
    // The selection failed, maybe with the device open: close it
    // (CloseSelectedDevice, whose failure is a warning of its own), then
    // report the devices on the bus (the worker's ReportDevices).
    bool closeAndReportDue;
    // FindDevice only: its selection of the device found in its application
    // failed and it stopped there; EndSearchInApplication(context,
    // selectedInApplication) ends the search.
    bool searchEndDue;
    bool selectedInApplication;
};

// Looks for our device on the bus. Found in its application, it is selected
// (SelectDevice), asked to start its bootloader and closed again
// (inApplication); found in its bootloader (not inApplication), nothing is
// opened. Only the latter lets an update go on. Fails with
// NothingConnectedText or DeviceNotFoundText. A selection that fails ends
// the search with its warnings and what it left due, and searchEndDue.
FoundDevice FindDevice(BootloaderContext& context);
// The end of a search that found our device in its application and selected
// it: when the selection found it in its application, the update counts as
// changing the device and the device is asked to start its bootloader; then
// whatever the selection opened is closed (McuHandleNotClosedText, a warning
// returned). After a failed selection the handle is forgotten already and
// nothing is sent or closed; "Bootload is enabled" is still written.
FoundDevice EndSearchInApplication(BootloaderContext& context, bool selectedInApplication);
// Opens the device in either mode and, in its bootloader, reads its
// information. On failure it stops with closeAndReportDue, except after an
// unreadable serial (McuSerialUnreadableText), which ends the selection with
// nothing open and nothing due. `failure` is the first of the selection's
// own warnings (a count failure before the "not found" it leads to;
// InfoNotReadText after the warning of ReadDeviceInfo).
FoundDevice SelectDevice(BootloaderContext& context);
// Reads the device information and takes the signature page from its device
// code. Fails with BootloaderVersionUnreadableText or
// BootloaderIncompatibleText, for its caller to show; with no device open,
// with InvalidHandleText, which is no warning (InfoWarning). `replied`, when
// given, tells whether a fresh information reply was read.
McuText ReadDeviceInfo(BootloaderContext& context, bool* replied = nullptr);
// The warning a ReadDeviceInfo result shows: none for InvalidHandleText.
McuText InfoWarning(McuText readInfo);
// Closes the handle if one is open; forgets it in any case. Returns
// McuHandleNotClosedText when the close failed, for its caller to show.
McuText CloseSelectedDevice(BootloaderContext& context);

// A device's serial string at bus index `index`, cut to DeviceStringSize;
// false when it cannot be read.
bool ReadDeviceSerial(uint32_t index, char* serial);
// A serial of the bootloader's form: it ends in '~'.
bool IsBootloaderStyleSerial(const char* serial);

#endif

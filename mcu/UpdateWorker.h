// Zelvane's update worker, and the part of it that asks about the versions
// and has the flash programmed.
#ifndef KIT_MCU_UPDATE_WORKER_H
#define KIT_MCU_UPDATE_WORKER_H

#include "BootloaderLink.h"
#include "DeviceDiscovery.h"
#include "FlashProgramming.h"

// The discovery steps as the worker takes them: each step's warnings shown
// in the order it met them, then what it left due done, each failure of
// that shown as it comes (DeviceDiscovery.h). Returns what the search or the
// selection came to.
FoundDevice FindAndShow(BootloaderContext& context);
FoundDevice SelectAndShow(BootloaderContext& context);

// The report of the devices on the bus after a failed selection: counts
// them, reads each one's serial, showing a box for each serial that cannot
// be read as it comes, and writes the number of devices and of those in
// their bootloader to standard output.
void ReportDevices(BootloaderContext& context);

// How the version check and the programming ended. A failed programming
// has shown the warning ProgramFlash returned; a declined one shows nothing more.
enum ProgramOutcome { Programmed, ProgrammingDeclined, ProgrammingFailed };

// Asks the question the versions ask, if any, and on Yes or without one has
// the flash programmed (ProgramFlash, then ClearFlashKeys), showing the
// read-back's warning and the failure it returns; `cause`, when given,
// receives what the programming returned last.
ProgramOutcome CheckVersionAndProgram(BootloaderContext& context, ProgramResult* cause = nullptr);

#endif

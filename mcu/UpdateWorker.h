// Zelvane's update worker, and the part of it that asks about the versions
// and has the flash programmed.
#ifndef KIT_MCU_UPDATE_WORKER_H
#define KIT_MCU_UPDATE_WORKER_H

#include "BootloaderLink.h"

// How the version check and the programming ended. A failed programming
// has shown the warning ProgramFlash returned; a declined one shows nothing more.
enum ProgramOutcome { Programmed, ProgrammingDeclined, ProgrammingFailed };

// Asks the question the versions ask, if any, and on Yes or without one has
// the flash programmed, showing the failure it returns.
ProgramOutcome CheckVersionAndProgram(BootloaderContext& context);

#endif

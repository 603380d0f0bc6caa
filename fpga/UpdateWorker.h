// Brannic's update worker and its fatal path.
#ifndef KIT_FPGA_UPDATE_WORKER_H
#define KIT_FPGA_UPDATE_WORKER_H

#include <stdint.h>

#include "BridgeConnection.h"
#include "UpdateTexts.h"

// Why an update ended the program; the number is the code FailUpdate takes.
enum UpdateFailure {
    SpiSpeedFailure = 1,
    SelectFlashFailure = 2,
    BootFailure = 3,
    FlashReadFailure = 4,
    FpgaModeFailure = 5,
    ChipEraseFailure = 6,
    ChipWriteFailure = 7,
    ChipEraseFailure2 = 8
};

// Draws the code's text, shows the critical-error box, tells the run's facts,
// closes the connection, has the main window destroyed and ends the process
// with exit code 1. Does not return.
void FailUpdate(BridgeConnection& connection, int code);

// Opens the run's connection (BridgeConnection.h) and shows its boxes as
// they come: one for each serial that cannot be read, between the reads;
// then "Usb device not connected!" when no device has the serial, or the
// close's failure after a device found but not opened. NoUpdateText when
// the link holds the handle; else DeviceNotConnectedText, with no handle
// and the LinkLock ended.
UpdateText ConnectAndShow(BridgeConnection& connection);

// Shows `text` as the table of texts says (UpdateTexts.h); NoUpdateText
// shows nothing. What the worker gives Reporter.tell.
void ShowUpdateText(UpdateText text);

// UpdateWorker itself is declared in Services.h.

#endif

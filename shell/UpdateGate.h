// Lets one update run at a time and knows how far it has come. The window
// thread begins an update before it starts the worker thread; the worker
// reports its progress (ReportUpdateProgress, Services.h) and notes each box
// it shows; the worker thread ends the update when its UpdateWorker has
// returned. From the stage the window thread decides what closing the window
// and a second Update Firmware do. Portable and lock-free, so that it can be
// tested natively.
#ifndef KIT_SHELL_UPDATE_GATE_H
#define KIT_SHELL_UPDATE_GATE_H

#include <wchar.h>

#include "Services.h"

// Stages of one update; an update only ever moves forward through them.
enum UpdateStage {
    NoUpdateRunning,
    UpdatePreparing,       // the worker runs; nothing on the device has been changed yet
    UpdateChangingDevice,  // the device is being changed: stopping now leaves it unfinished
    UpdateFinishing,       // the outcome is known; the worker closes the device and reports
    UpdateFailedFatally    // a fatal error was met; the worker ends the program with exit code 1
};

// True when no update was running and this call marked one as preparing.
bool TryBeginUpdate();
// Marks the running update as ended.
void EndUpdate();
// True while an update runs, whatever its stage.
bool UpdateRunning();
UpdateStage CurrentUpdateStage();

// Called by each binding of ShowMessageBox around a box of the worker.
void NoteWorkerBoxShown();
void NoteWorkerBoxClosed();
// True while the worker waits for the user to close one of its boxes.
bool WorkerBoxOpen();

// What closing the main window does in a stage.
enum CloseAction {
    CloseAtOnce,       // nothing to lose: the window goes and the program ends
    AskBeforeClosing,  // the device is being changed: ask, No being the default
    CloseAfterWorker   // the window goes; the program ends when the worker has
                       // closed the device (and with exit code 1 after a fatal error)
};
CloseAction CloseActionFor(UpdateStage stage);

// Once the main window is gone: whether the program must wait for the worker
// to end before it ends, and the exit code it then ends with.
struct ProgramEnd {
    bool awaitWorker;
    int exitCode;
};
ProgramEnd ProgramEndFor(UpdateStage stage);

// The text of the box that refuses a second Update Firmware while an update
// runs: while a box of the worker is open, the user is pointed to it.
const wchar_t* RefusalText(bool workerBoxOpen);

extern const wchar_t UpdateRunningText[];
extern const wchar_t CloseOpenMessageText[];

#endif

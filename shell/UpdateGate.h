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
// True once the update begun last has reported DeviceBeingChanged, until the
// next update begins; still true after it ended.
bool UpdateReachedChangingDevice();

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

// A request to close the main window, as the window thread handles it. While
// the device is being changed it asks, but never over an open box of the
// worker: the request then waits until that box is closed. A question still
// open, or a request still waiting, when the update reaches its outcome (or
// ends) is overtaken by it: the question is withdrawn and the window stays,
// showing the outcome; closing it again then asks nothing.
enum CloseStep {
    CloseWindowNow,       // nothing to lose, or the outcome is known: the window goes
    AskBeforeClosingNow,  // the question is open from now on; EndCloseQuestion takes its answer
    WaitForWorkerBox,     // asked again (TakeCloseRequestAgain) once the worker's box is closed
    KeepWindowOpen        // overtaken by the outcome, or already waiting: nothing to do now
};
// A new request, by Exit or the close box.
CloseStep TakeCloseRequest();
// The request that waited for the worker's box, taken up again when the gate
// asks for it; never CloseWindowNow.
CloseStep TakeWaitingCloseRequest();
// The question's answer; true when the window is to go: Yes, and the question
// was not withdrawn meanwhile.
bool EndCloseQuestion(bool answeredYes);
// True from the moment the open question is withdrawn until EndCloseQuestion.
bool CloseQuestionWithdrawn();

// What the gate asks of the window thread, from the worker's thread.
enum WindowThreadRequest {
    WithdrawCloseQuestion,  // close the open question box; it counts as unanswered
    TakeCloseRequestAgain   // the worker's box has been closed: TakeWaitingCloseRequest
};
// The shell's way to pass a request to its window thread (Win32: a posted
// message), set once before any worker starts; null: requests are dropped.
void SetWindowThreadRequests(void (*post)(WindowThreadRequest request));

// The text of the box that refuses a second Update Firmware while an update
// runs: while a box of the worker is open, the user is pointed to it.
const wchar_t* RefusalText(bool workerBoxOpen);


#endif

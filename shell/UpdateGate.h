// Lets one update run at a time. The window thread begins an update before it
// starts the worker thread; the worker thread ends it when its UpdateWorker
// has returned. Portable and lock-free, so that it can be tested natively.
#ifndef KIT_SHELL_UPDATE_GATE_H
#define KIT_SHELL_UPDATE_GATE_H

// True when no update was running and this call marked one as running.
bool TryBeginUpdate();
// Marks the running update as ended.
void EndUpdate();
// True while an update runs.
bool UpdateRunning();

#endif

#include "UpdateGate.h"

#include <atomic>

const wchar_t UpdateRunningText[] = L"An update is already running.";
const wchar_t CloseOpenMessageText[] = L"Close the update's open message first.";

namespace {

std::atomic<int> Stage(NoUpdateRunning);
std::atomic<int> WorkerBoxes(0);

// Moves a running update forward to `next`; never back, never from no update.
void Advance(UpdateStage next) {
    int current = Stage.load();
    while (current != NoUpdateRunning && current < next &&
           !Stage.compare_exchange_weak(current, next)) {
    }
}

}  // namespace

bool TryBeginUpdate() {
    int expected = NoUpdateRunning;
    return Stage.compare_exchange_strong(expected, UpdatePreparing);
}

void EndUpdate() {
    WorkerBoxes.store(0);
    Stage.store(NoUpdateRunning);
}

bool UpdateRunning() { return Stage.load() != NoUpdateRunning; }

UpdateStage CurrentUpdateStage() { return static_cast<UpdateStage>(Stage.load()); }

void ReportUpdateProgress(UpdateProgress progress) {
    switch (progress) {
    case DeviceBeingChanged:
        Advance(UpdateChangingDevice);
        break;
    case OutcomeKnown:
        Advance(UpdateFinishing);
        break;
    case FatalErrorMet:
        Advance(UpdateFailedFatally);
        break;
    }
}

void NoteWorkerBoxShown() { WorkerBoxes.fetch_add(1); }

void NoteWorkerBoxClosed() {
    int open = WorkerBoxes.load();
    while (open > 0 && !WorkerBoxes.compare_exchange_weak(open, open - 1)) {
    }
}

bool WorkerBoxOpen() { return WorkerBoxes.load() > 0; }

CloseAction CloseActionFor(UpdateStage stage) {
    switch (stage) {
    case UpdateChangingDevice:
        return AskBeforeClosing;
    case UpdateFinishing:
    case UpdateFailedFatally:
        return CloseAfterWorker;
    default:
        return CloseAtOnce;
    }
}

ProgramEnd ProgramEndFor(UpdateStage stage) {
    ProgramEnd end = {false, 0};
    switch (stage) {
    case UpdateChangingDevice:
        // The user chose to leave the update unfinished: not a success.
        end.exitCode = 1;
        break;
    case UpdateFinishing:
        end.awaitWorker = true;
        break;
    case UpdateFailedFatally:
        end.awaitWorker = true;
        end.exitCode = 1;
        break;
    default:
        break;
    }
    return end;
}

const wchar_t* RefusalText(bool workerBoxOpen) {
    return workerBoxOpen ? CloseOpenMessageText : UpdateRunningText;
}

#include "UpdateGate.h"

#include "ShellTexts.h"

#include <atomic>


namespace {

enum QuestionState { NoQuestion, QuestionOpen, QuestionWithdrawn };

std::atomic<int> Stage(NoUpdateRunning);
std::atomic<int> WorkerBoxes(0);
std::atomic<bool> ReachedChanging(false);
// A close request waits for the worker's box to be closed.
std::atomic<bool> CloseWaiting(false);
std::atomic<int> Question(NoQuestion);
std::atomic<void (*)(WindowThreadRequest)> PostToWindowThread(nullptr);

void Tell(WindowThreadRequest request) {
    void (*post)(WindowThreadRequest) = PostToWindowThread.load();
    if (post) post(request);
}

// Called after the stage has left UpdateChangingDevice for good. The window
// thread marks a question open before it reads the stage, and this runs
// after the stage was written: one of the two always sees the other.
void OvertakeCloseRequest() {
    CloseWaiting.store(false);
    int open = QuestionOpen;
    if (Question.compare_exchange_strong(open, QuestionWithdrawn)) Tell(WithdrawCloseQuestion);
}

// Moves a running update forward to `next`; never back, never from no update.
void Advance(UpdateStage next) {
    int current = Stage.load();
    while (current != NoUpdateRunning && current < next &&
           !Stage.compare_exchange_weak(current, next)) {
    }
    if (Stage.load() >= UpdateFinishing) OvertakeCloseRequest();
}

CloseStep TakeRequest(bool waited) {
    if (CloseActionFor(CurrentUpdateStage()) != AskBeforeClosing) return waited ? KeepWindowOpen : CloseWindowNow;
    CloseWaiting.store(true);
    if (WorkerBoxOpen()) return WaitForWorkerBox;
    // No box open: take the request back, unless a box that closed meanwhile
    // (which asks for it again) or the outcome took it first.
    if (!CloseWaiting.exchange(false)) return KeepWindowOpen;
    Question.store(QuestionOpen);
    if (Stage.load() != UpdateChangingDevice) {
        Question.store(NoQuestion);
        return KeepWindowOpen;
    }
    return AskBeforeClosingNow;
}

}  // namespace

bool TryBeginUpdate() {
    int expected = NoUpdateRunning;
    if (!Stage.compare_exchange_strong(expected, UpdatePreparing)) return false;
    ReachedChanging.store(false);
    return true;
}

void EndUpdate() {
    WorkerBoxes.store(0);
    Stage.store(NoUpdateRunning);
    OvertakeCloseRequest();
}

bool UpdateRunning() { return Stage.load() != NoUpdateRunning; }

UpdateStage CurrentUpdateStage() { return static_cast<UpdateStage>(Stage.load()); }

bool UpdateReachedChangingDevice() { return ReachedChanging.load(); }

void ReportUpdateProgress(UpdateProgress progress) {
    switch (progress) {
    case DeviceBeingChanged:
        if (UpdateRunning()) ReachedChanging.store(true);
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
    if (CloseWaiting.exchange(false)) Tell(TakeCloseRequestAgain);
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

CloseStep TakeCloseRequest() { return TakeRequest(false); }

CloseStep TakeWaitingCloseRequest() { return TakeRequest(true); }

bool EndCloseQuestion(bool answeredYes) { return Question.exchange(NoQuestion) == QuestionOpen && answeredYes; }

bool CloseQuestionWithdrawn() { return Question.load() == QuestionWithdrawn; }

void SetWindowThreadRequests(void (*post)(WindowThreadRequest request)) { PostToWindowThread.store(post); }

const wchar_t* RefusalText(bool workerBoxOpen) {
    return workerBoxOpen ? ShellTexts[CloseOpenMessageText].text : ShellTexts[UpdateRunningText].text;
}

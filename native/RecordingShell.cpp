#include "RecordingShell.h"

#include <condition_variable>
#include <mutex>

#include "LinkLockWatch.h"
#include "Sim.h"

namespace fake {
namespace {

std::mutex eventsMutex;
std::vector<ShellEvent> events;
std::deque<MessageBoxAnswer> answers;
bool windowClosed = false;
// Wider than an exit code, so that -1 stays distinct from exit code 0xFFFFFFFF, which is kept as
// 4294967295.
int64_t endedWith = -1;
uint32_t boxThinkTimeMs = 0;
std::function<void(const ShellEvent&)> boxLook;

// The hold gate: armed, then held by the first event after arming, then
// released. Guarded by eventsMutex.
enum HoldState { HoldOff, HoldArmed, HoldHeld };
HoldState hold = HoldOff;
std::condition_variable holdChanged;

// The release pin ReadReleasePin gives, when a test has set one.
bool pinSet = false;
ReleasePin pinGiven;

// The braces zero the fields that do not belong to the kind, so a reader finds empty strings and
// zeros there.
ShellEvent NewEvent(EventKind kind) {
    ShellEvent event{};
    event.kind = kind;
    event.atUs = sim::NowUs();
    event.thread = std::this_thread::get_id();
    event.stage = CurrentUpdateStage();
    return event;
}

// Only the event that finds the gate armed is held; later ones from other threads see HoldHeld and
// pass. The wait gives up eventsMutex, so the test can read the list, this event included, while
// the thread stands still.
void Record(const ShellEvent& event) {
    std::unique_lock<std::mutex> lock(eventsMutex);
    events.push_back(event);
    if (hold != HoldArmed) return;
    hold = HoldHeld;
    holdChanged.notify_all();
    holdChanged.wait(lock, [] { return hold != HoldHeld; });
}

}  // namespace

void ResetShell() {
    std::lock_guard<std::mutex> guard(eventsMutex);
    events.clear();
    answers.clear();
    windowClosed = false;
    endedWith = -1;
    boxThinkTimeMs = 0;
    hold = HoldOff;
    holdChanged.notify_all();
    boxLook = nullptr;
    pinSet = false;
}

void SetReleasePin(const ReleasePin* pin) {
    std::lock_guard<std::mutex> guard(eventsMutex);
    pinSet = pin != nullptr;
    if (pin) pinGiven = *pin;
}

void WhileBoxOpen(std::function<void(const ShellEvent& box)> look) {
    std::lock_guard<std::mutex> guard(eventsMutex);
    boxLook = look;
}

void SetBoxThinkTimeMs(uint32_t milliseconds) {
    std::lock_guard<std::mutex> guard(eventsMutex);
    boxThinkTimeMs = milliseconds;
}

void ScriptAnswers(const std::vector<MessageBoxAnswer>& scripted) {
    std::lock_guard<std::mutex> guard(eventsMutex);
    // Replaces answers left over from an earlier script instead of adding to them.
    answers.assign(scripted.begin(), scripted.end());
}

void HoldNextEvent() {
    std::lock_guard<std::mutex> guard(eventsMutex);
    hold = HoldArmed;
}

bool WaitForHeldEvent() {
    std::unique_lock<std::mutex> lock(eventsMutex);
    // Arm the gate before starting the worker: with the gate off this returns false rather than
    // waiting for an event that nothing would hold.
    if (hold == HoldOff) return false;
    holdChanged.wait(lock, [] { return hold == HoldHeld; });
    return true;
}

void ReleaseHeldEvent() {
    std::lock_guard<std::mutex> guard(eventsMutex);
    hold = HoldOff;
    holdChanged.notify_all();
}

// Returns a copy, so callers can walk the events without the lock while workers go on recording.
std::vector<ShellEvent> Events() {
    std::lock_guard<std::mutex> guard(eventsMutex);
    return events;
}

std::vector<ShellEvent> EventsOf(EventKind kind) {
    std::vector<ShellEvent> found;
    for (const ShellEvent& event : Events())
        if (event.kind == kind) found.push_back(event);
    return found;
}

std::vector<std::wstring> DrawnTexts(StatusLine line) {
    std::vector<std::wstring> texts;
    for (const ShellEvent& event : EventsOf(DrawEvent))
        if (event.line == line) texts.push_back(event.text);
    return texts;
}

std::vector<std::wstring> BoxTexts() {
    std::vector<std::wstring> texts;
    for (const ShellEvent& event : EventsOf(BoxEvent)) texts.push_back(event.text);
    return texts;
}

std::string Stdout() {
    std::string all;
    for (const ShellEvent& event : EventsOf(StdoutEvent)) all += event.output;
    return all;
}

int64_t EndedWith() {
    std::lock_guard<std::mutex> guard(eventsMutex);
    return endedWith;
}

bool MainWindowClosed() {
    std::lock_guard<std::mutex> guard(eventsMutex);
    return windowClosed;
}

int RunUnattended(const RunOptions& options, const char* program, uint32_t (*worker)(void*), std::string* logLine,
                  RunOutcome* outcome) {
    // The log is opened before the worker starts, as the program does.
    if (!OpenRunLog(options)) {
        WriteStandardError(LogNotOpenedLine(program, options.logPath));
        if (outcome) *outcome = OutcomeLogNotWritten;
        return ExitCodeFor(OutcomeLogNotWritten);
    }
    if (!TryBeginUpdate()) return -1;
    BeginUnattendedRun(options, program, "0.0.0-test", "start", TickCount());
    RunUntilEnd([worker] { return worker(nullptr); });
    bool changed = UpdateReachedChangingDevice();
    EndUpdate();
    RunOutcome derived = DeriveOutcome(CurrentRun, changed);
    if (logLine) *logLine = RunLogJson(CurrentRun, derived, "end", TickCount());
    return FinishUnattendedRun(options, changed, "end", TickCount(), outcome);
}

}  // namespace fake

using namespace fake;

void DrawStatusLine(StatusLine line, const wchar_t* text, int count) {
    if (UnattendedRunActive()) NoteStatusText(line, text, count, TickCount());
    ShellEvent event = NewEvent(DrawEvent);
    event.line = line;
    // A negative count takes the text up to its terminator; otherwise exactly that many characters
    // are copied, so a count of 5 keeps "Updat" of "Updating". The buffer must hold at least count
    // characters.
    event.text = count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count));
    Record(event);
}

MessageBoxAnswer ShowMessageBox(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind,
                                QuestionDefault questionDefault) {
    NoteBlockingStep("a message box");
    // Unattended: nothing is shown and nobody is waited for.
    if (UnattendedRunActive()) {
        NoteWorkerBoxShown();
        MessageBoxAnswer answer = AnswerUnattendedBox(text, caption, kind, TickCount());
        NoteWorkerBoxClosed();
        return answer;
    }
    NoteWorkerBoxShown();
    ShellEvent event = NewEvent(BoxEvent);
    event.text = text;
    event.caption = caption;
    event.boxKind = kind;
    event.questionDefault = questionDefault;
    event.answer = AnswerOk;
    if (kind == QuestionYesNoBox) {
        std::lock_guard<std::mutex> guard(eventsMutex);
        event.answer = AnswerYes;
        if (!answers.empty()) {
            event.answer = answers.front();
            answers.pop_front();
        }
    }
    Record(event);
    uint32_t thinkTimeMs = 0;
    std::function<void(const ShellEvent&)> look;
    {
        std::lock_guard<std::mutex> guard(eventsMutex);
        thinkTimeMs = boxThinkTimeMs;
        look = boxLook;
    }
    if (look) look(event);
    if (thinkTimeMs != 0) sim::AdvanceUs(static_cast<uint64_t>(thinkTimeMs) * 1000);
    // A box takes the person's time, which a replayed recording does not pace.
    sim::ReplayPersonAtBox();
    NoteWorkerBoxClosed();
    return event.answer;
}

bool ReadReleasePin(ReleasePin* pin) {
    std::lock_guard<std::mutex> guard(eventsMutex);
    if (pinSet) *pin = pinGiven;
    return pinSet;
}

void CloseMainWindow() {
    // Must precede the guard, as Record locks the same mutex. While the gate holds this event,
    // MainWindowClosed still returns false.
    Record(NewEvent(CloseWindowEvent));
    std::lock_guard<std::mutex> guard(eventsMutex);
    windowClosed = true;
}

void EndProcess(uint32_t exitCode) {
    ShellEvent event = NewEvent(EndProcessEvent);
    event.exitCode = exitCode;
    Record(event);
    {
        std::lock_guard<std::mutex> guard(eventsMutex);
        endedWith = exitCode;
    }
    // Thrown after the guard's block has ended and the code is stored. It keeps the worker from
    // running on past the call, and RunUntilEnd turns it back into the exit code.
    throw ProcessEnded{exitCode};
}

void WriteStandardOutput(const char* text) {
    if (UnattendedRunActive()) NoteOutput(text, TickCount());
    ShellEvent event = NewEvent(StdoutEvent);
    event.output = text;
    Record(event);
}

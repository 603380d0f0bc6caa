// Recording stand-ins for the shell's services and standard output, for
// native tests: every text drawn, box shown, window close, process end and
// line written is kept in order, with the simulated time and the thread.
// Boxes are answered from a script; during an unattended run
// (Unattended.h) no box is shown: the run's record takes it and the policy
// answers, as in the programs. EndProcess throws ProcessEnded, which the
// test's runner catches, so that a worker stops where the process would end.
#ifndef KIT_NATIVE_RECORDING_SHELL_H
#define KIT_NATIVE_RECORDING_SHELL_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Services.h"
#include "Unattended.h"
#include "UpdateGate.h"

namespace fake {

enum EventKind { DrawEvent, BoxEvent, CloseWindowEvent, EndProcessEvent, StdoutEvent };

struct ShellEvent {
    EventKind kind;
    StatusLine line;            // DrawEvent
    std::wstring text;          // DrawEvent: exactly the characters drawn; BoxEvent: the box text
    std::wstring caption;       // BoxEvent
    MessageBoxKind boxKind;     // BoxEvent
    MessageBoxAnswer answer;    // BoxEvent
    QuestionDefault questionDefault;  // BoxEvent: the button Enter would press in a Yes/No box
    uint32_t exitCode;          // EndProcessEvent
    std::string output;         // StdoutEvent
    uint64_t atUs;              // simulated time of the event
    UpdateStage stage;          // the update gate's stage when the event happened
    std::thread::id thread;
};

struct ProcessEnded {
    uint32_t exitCode;
};

// Forgets every event, every scripted answer and the release pin.
void ResetShell();
// The pin ReadReleasePin gives from now on, as a release bundle's Brannic
// carries it; null (what ResetShell sets) makes the program a development
// build.
void SetReleasePin(const ReleasePin* pin);
// Virtual time each box takes from now on, as a user reads it and presses a
// button; 0 (what ResetShell sets) keeps the clock still.
void SetBoxThinkTimeMs(uint32_t milliseconds);
// Answers for the next question boxes, in order. Without a scripted answer a
// Yes/No box is answered Yes; OK boxes are always answered OK.
void ScriptAnswers(const std::vector<MessageBoxAnswer>& answers);

// A gate for thread tests. HoldNextEvent arms it: the next event recorded
// (on whichever thread) holds that thread, once recorded, until
// ReleaseHeldEvent. WaitForHeldEvent blocks until an event is held and
// returns false at once when the gate is not armed.
void HoldNextEvent();
bool WaitForHeldEvent();
void ReleaseHeldEvent();

// Runs `look` on the worker's thread while each later box is open, as the
// window thread would see the update then; an empty function stops it.
void WhileBoxOpen(std::function<void(const ShellEvent& box)> look);

std::vector<ShellEvent> Events();
std::vector<ShellEvent> EventsOf(EventKind kind);
// Texts drawn on one line, each exactly as drawn (padding included).
std::vector<std::wstring> DrawnTexts(StatusLine line);
// Box texts in order.
std::vector<std::wstring> BoxTexts();
// Everything written to standard output, concatenated.
std::string Stdout();
// The exit code EndProcess was called with, or -1.
int64_t EndedWith();
bool MainWindowClosed();

// Runs `worker` as the unattended shell would: begun at the gate, the run
// recorded, ended where the worker returns or calls EndProcess. Returns the
// exit code the program would end with; the run's JSON line is kept in
// `logLine` when given (a log is written only when `options` names one; one
// that cannot be opened ends the run before the worker starts).
int RunUnattended(const RunOptions& options, const char* program, uint32_t (*worker)(void*),
                  std::string* logLine = nullptr, RunOutcome* outcome = nullptr);

// Runs `worker` as the shell would and stops it where EndProcess is called.
// Returns the worker's result, or the exit code passed to EndProcess.
template <typename Worker>
uint32_t RunUntilEnd(Worker worker) {
    try {
        return worker();
    } catch (const ProcessEnded& ended) {
        return ended.exitCode;
    }
}

}  // namespace fake

#endif

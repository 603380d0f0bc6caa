// An unattended run: one update started at once, no box shown, every
// question answered by policy, and a record of what the run would have shown
// appended to a log as one JSON object. Portable (no Win32), so that the
// native tests run the same logic the programs do; the Win32 shell and the
// recording shell both route their services through it while it is on.
//
// The record is written by the worker's thread only (through the services)
// and read by the shell once the worker has ended or from the worker's
// thread itself at EndProcess.
#ifndef KIT_SHELL_UNATTENDED_H
#define KIT_SHELL_UNATTENDED_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Services.h"
#include "TextRows.h"

// The kinds of outcome of a run, each with its own exit code.
enum RunOutcome {
    OutcomeSuccess,             // the unit holds the new image or firmware
    OutcomeUnitNeedsAnotherRun, // a failure while the unit was being changed
    OutcomeBadCommandLine,      // refused before anything was done
    OutcomeNoDevice,            // no device, or it could not be reached; nothing on it was changed
    OutcomeNoImage,             // no usable FPGA image or firmware; the device was not touched
    OutcomeRefused,             // refused by the device's identity or the firmware's version
    OutcomeLogNotWritten        // the run's log could not be written, whatever the update did
};
int ExitCodeFor(RunOutcome outcome);
const char* OutcomeName(RunOutcome outcome);

struct RunOptions {
    bool unattended;
    bool allowOlder;
    bool hasLog;
    std::wstring logPath;
};

// The command line that asks for a run: CommandLine.h.

// One thing the run showed or wrote, in order; the same thing shown again
// right after it is the same event, counted.
enum RunEventKind { UpperStatusEvent, LowerStatusEvent, BoxShownEvent, QuestionEvent, OutputEvent };
struct RunEvent {
    RunEventKind kind;
    uint32_t atMs;  // since the run began
    std::wstring text;
    std::wstring caption;
    MessageBoxAnswer answer;
    const TextRow* row = nullptr;  // the row it was shown for; null for output and a text of no row
    uint32_t count = 1;     // times shown in a row
    uint32_t lastAtMs = 0;  // the last of them, when more than one
};

// A step: an upper status text shown for another row than the one before
// (a percentage after a percentage is the same step), lasting until the next.
struct RunStep {
    std::wstring text;
    uint32_t startMs;
};

// The most events and steps a run keeps; later ones are only counted. A
// log line holds far fewer (LogLineLimitBytes).
const size_t KeptEventsLimit = 4096;
// The longest line a run writes into its log, its line break included.
const size_t LogLineLimitBytes = 65536;

struct RunRecord {
    bool active;
    bool allowOlder;
    std::string program;
    std::string version;
    std::string startTime;
    uint32_t startTick;
    std::vector<RunEvent> events;
    uint32_t eventsDropped;  // beyond KeptEventsLimit
    std::vector<RunStep> steps;
    uint32_t stepsDropped;
    uint32_t firstDroppedStepMs;  // when the first dropped step began
    const TextRow* lastStepRow;  // the row of the last step; null before the first and for a text of no row
    const TextRow* nextRow;      // told by NoteTextRow for the next status text or box
    // The kinds of the rows seen, for the outcome, kept as the events come
    // so that a dropped event still counts: every text but the diagnostic
    // lines and a question answered Yes (which refused nothing).
    bool kindSeen[TextKindCount];
    // The last facts the worker told (TellRunFacts); facts.serial is not
    // kept: the serial is copied into `serial`, and `serialKnown` tells
    // whether a device was matched.
    RunFacts facts;
    bool serialKnown;
    std::string serial;
    // The digests told, copied as the serial is (empty: not known), and the
    // SHA-256 of the program's own file, which the shell puts here.
    std::string imageSha256;
    std::string firmwareTextSha256;
    std::string firmwareFlashSha256;
    std::string programSha256;
};
extern RunRecord CurrentRun;

// Opens the run's log (options.logPath) for append, before anything is sent
// to the unit, and keeps it open until the run is finished; false when it
// cannot be opened, and the run must then not start. True without a log.
bool OpenRunLog(const RunOptions& options);
// The line an unattended program writes to the standard error when its log
// cannot be opened: nothing was done.
std::string LogNotOpenedLine(const std::string& program, const std::wstring& path);

// Where the lines for the standard error go (by default the C runtime's
// stderr); the Win32 shell finds its console first. Each line is given
// without its line break.
typedef void (*StandardErrorWriter)(const std::string& line);
void SetStandardErrorWriter(StandardErrorWriter writer);
void WriteStandardError(const std::string& line);

// A wide text as UTF-8 (a lone surrogate becomes U+FFFD).
std::string Utf8Text(const std::wstring& text);

// Starts the record of an unattended run; the services record into it from now on.
void BeginUnattendedRun(const RunOptions& options, const char* program, const char* version,
                        const std::string& startTime, uint32_t nowTick);
bool UnattendedRunActive();
// What the services do while the run is active.
void NoteStatusText(StatusLine line, const wchar_t* text, int count, uint32_t nowTick);
MessageBoxAnswer AnswerUnattendedBox(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind,
                                     uint32_t nowTick);
void NoteOutput(const char* text, uint32_t nowTick);
// What TellRunFacts does while the run is active.
void NoteRunFacts(const RunFacts& facts);

// The outcome from the kinds of the rows the run showed, the facts the worker told (a
// refusal counts only while nothing was written) and whether the device was
// ever being changed (UpdateGate.h, UpdateReachedChangingDevice).
RunOutcome DeriveOutcome(const RunRecord& run, bool deviceWasChanged);

// The run's JSON object, one line without its line break, at most
// LogLineLimitBytes with it: events and steps that do not fit are left out
// from the end, and counted in "eventsOmitted" and "stepsOmitted".
std::string RunLogJson(const RunRecord& run, RunOutcome outcome, const std::string& endTime, uint32_t endTick);
// Appends `line` and a line break to the file; false when it could not be
// written whole.
bool AppendLogLine(const std::wstring& path, const std::string& line);

// Ends the record: derives the outcome, appends the log (when one was asked
// for) and returns the exit code, the log-failure code when the log could
// not be written; the outcome and the run's line then go to the standard
// error instead.
int FinishUnattendedRun(const RunOptions& options, bool deviceWasChanged, const std::string& endTime,
                        uint32_t endTick, RunOutcome* outcome = nullptr);

#endif

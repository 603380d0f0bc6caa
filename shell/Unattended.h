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

// Reads the arguments after the program's name. Known: --unattended,
// --log FILE, --allow-older, each at most once; --log and --allow-older only
// with --unattended. False for anything else (options then unchanged).
bool ParseCommandLine(int count, const wchar_t* const* arguments, RunOptions* options);

// What a text the programs show says about the run.
enum TextKind {
    UnknownText,
    ShellText,         // the shell's own boxes and the close question: cannot arise unattended
    ProgressText,      // a step or a note; says nothing of the outcome by itself
    SuccessText,
    NotUpdatedText,    // the run failed, without saying why
    NoDeviceText,
    NoImageText,
    RefusedText,       // refused by identity or version
    DeviceFailureText  // a command or transfer failed
};

// The kind of a shown text (status text, box text or, for a box whose text
// says nothing, its caption), or UnknownText. `entry`, when given, receives
// the index of the table row that matched (-1 for none), so that repeated
// texts of one row (a percentage) can be told apart from a new step.
TextKind KindOfText(const std::wstring& text, int* entry = nullptr);
// The table's rows in the form the guide writes them (placeholders as
// <name>), for the test that holds the table and the guide together.
std::vector<std::wstring> TextTableRows();

// The answer a question gets in an unattended run.
MessageBoxAnswer PolicyAnswer(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind, bool allowOlder);

// One thing the run showed or wrote, in order.
enum RunEventKind { UpperStatusEvent, LowerStatusEvent, BoxShownEvent, QuestionEvent, OutputEvent };
struct RunEvent {
    RunEventKind kind;
    uint32_t atMs;  // since the run began
    std::wstring text;
    std::wstring caption;
    MessageBoxAnswer answer;
};

struct RunRecord {
    bool active;
    bool allowOlder;
    std::string program;
    std::string version;
    std::string startTime;
    uint32_t startTick;
    std::vector<RunEvent> events;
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

// The outcome from what the run showed, the facts the worker told (a
// refusal counts only while nothing was written) and whether the device was
// ever being changed (UpdateGate.h, UpdateReachedChangingDevice).
RunOutcome DeriveOutcome(const RunRecord& run, bool deviceWasChanged);

// The run's JSON object, one line without its line break.
std::string RunLogJson(const RunRecord& run, RunOutcome outcome, const std::string& endTime, uint32_t endTick);
// Appends `line` and a line break to the file; false when it could not be
// written whole.
bool AppendLogLine(const std::wstring& path, const std::string& line);

// Ends the record: derives the outcome, appends the log (when one was asked
// for) and returns the exit code, the log-failure code when the log could
// not be written.
int FinishUnattendedRun(const RunOptions& options, bool deviceWasChanged, const std::string& endTime,
                        uint32_t endTick, RunOutcome* outcome = nullptr);

#endif

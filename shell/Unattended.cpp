#include "Unattended.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "UpdateGate.h"

// Static storage, so `active` is false until BeginUnattendedRun sets it. No lock guards it: the
// functions below rely on the thread rule given in the header.
RunRecord CurrentRun;

namespace {

// Removes spaces only, not tabs or line breaks. A text of nothing but spaces becomes empty, where
// find_last_not_of finds nothing.
std::wstring TrimmedRight(const std::wstring& text) {
    size_t end = text.find_last_not_of(L' ');
    return end == std::wstring::npos ? std::wstring() : text.substr(0, end + 1);
}

bool Contains(const RunRecord& run, TextKind kind) { return run.kindSeen[kind]; }

// Appends one code point as one to four bytes: 0xE9 takes the second branch and becomes C3 A9. It
// does not check for surrogates or for values above 0x10FFFF; JsonString replaces those before
// calling.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The code points of a wide text (UTF-16 on Windows, UTF-32 here); a lone
// surrogate, or a value beyond Unicode, becomes U+FFFD.
template <typename Each>
void ForEachCodePoint(const std::wstring& text, Each each) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && code >= 0xD800 && code <= 0xDFFF) {
            uint32_t next = i + 1 < text.size() ? static_cast<uint32_t>(text[i + 1]) : 0;
            if (code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            } else {
                code = 0xFFFD;
            }
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
        each(code);
    }
}

// A JSON string of UTF-8 from a wide text.
std::string JsonString(const std::wstring& text) {
    std::string out = "\"";
    ForEachCodePoint(text, [&out](uint32_t code) {
        switch (code) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (code < 0x20) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
                out += escaped;
            } else {
                AppendUtf8(out, code);
            }
        }
    });
    return out + "\"";
}

// Gives each byte the character of the same number, which is right for ASCII and Latin-1. The loop
// variable is unsigned because a signed char of 0x80 or more would be sign-extended into a wrong
// character.
std::wstring Widened(const std::string& text) {
    std::wstring wide;
    for (unsigned char c : text) wide += static_cast<wchar_t>(c);
    return wide;
}

// Bytes of 0x80 and above are read as Latin-1 and written as two UTF-8 bytes, so the log stays
// valid UTF-8 whatever the bytes of a serial are.
std::string JsonString(const std::string& text) { return JsonString(Widened(text)); }

// RunLogJson asks for this on question events only, and PolicyAnswer gives those Yes or No.
const char* AnswerName(MessageBoxAnswer answer) {
    switch (answer) {
    case AnswerYes:
        return "Yes";
    case AnswerNo:
        return "No";
    default:
        return "OK";
    }
}

const char* EventKindName(RunEventKind kind) {
    switch (kind) {
    case UpperStatusEvent:
        return "status-upper";
    case LowerStatusEvent:
        return "status-lower";
    case BoxShownEvent:
        return "box";
    case QuestionEvent:
        return "question";
    default:
        return "output";
    }
}

// A version as the log writes it, "M.m", or null.
std::string VersionJson(bool known, uint8_t major, uint8_t minor) {
    if (!known) return "null";
    char text[16];
    // The longest result, "255.255" with its quotes, takes nine characters. Parts are not padded:
    // 1 and 10 give "1.10".
    snprintf(text, sizeof text, "\"%u.%u\"", static_cast<unsigned>(major), static_cast<unsigned>(minor));
    return text;
}

}  // namespace

// Zero is success alone. The switch has no default, so a compiler can warn when a new outcome is
// left out; a value outside the enum ends at 1, the code of a unit that needs another run.
int ExitCodeFor(RunOutcome outcome) {
    switch (outcome) {
    case OutcomeSuccess:
        return 0;
    case OutcomeUnitNeedsAnotherRun:
        return 1;
    case OutcomeBadCommandLine:
        return 2;
    case OutcomeNoDevice:
        return 3;
    case OutcomeNoImage:
        return 4;
    case OutcomeRefused:
        return 5;
    case OutcomeLogNotWritten:
        return 6;
    }
    return 1;
}

// These names are written to the log as the value of "outcome", so changing one changes the log's
// format.
const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case OutcomeSuccess:
        return "success";
    case OutcomeUnitNeedsAnotherRun:
        return "unit-needs-another-run";
    case OutcomeBadCommandLine:
        return "bad-command-line";
    case OutcomeNoDevice:
        return "no-device";
    case OutcomeNoImage:
        return "no-image-or-firmware";
    case OutcomeRefused:
        return "refused";
    case OutcomeLogNotWritten:
        return "log-not-written";
    }
    return "unknown";
}

MessageBoxAnswer PolicyAnswer(const TextRow* row, MessageBoxKind kind, bool allowOlder) {
    if (kind != QuestionYesNoBox) return AnswerOk;
    // The older-firmware question; every other question (a firmware without
    // version, the close question) is answered No.
    if (row && row->place == InQuestion && row->unattended == UnattendedYesWhenOlderAllowed)
        return allowOlder ? AnswerYes : AnswerNo;
    return AnswerNo;
}

void NoteTextRow(const TextRow* row) {
    if (UnattendedRunActive()) CurrentRun.nextRow = row;
}

namespace {

// The log, open from before the update starts to the end of the run.
FILE* RunLogFile = nullptr;

void WriteToStandardErrorStream(const std::string& line) {
    fputs((line + "\n").c_str(), stderr);
    fflush(stderr);
}

StandardErrorWriter ErrorWriter = WriteToStandardErrorStream;

FILE* OpenForAppend(const std::wstring& path) {
#ifdef _WIN32
    const wchar_t appendBinary[] = {'a', 'b', 0};
    return _wfopen(path.c_str(), appendBinary);
#else
    return fopen(Utf8Text(path).c_str(), "ab");
#endif
}

// Writes `line` and a line break whole, and closes the file; false when
// any of it failed.
bool WriteLineAndClose(FILE* file, const std::string& line) {
    std::string whole = line + "\r\n";
    bool written = fwrite(whole.data(), 1, whole.size(), file) == whole.size();
    if (fflush(file) != 0) written = false;
    if (fclose(file) != 0) written = false;
    return written;
}

// Notes what a text says of the run as it comes, and the step it starts.
void NoteKindAndStep(const RunEvent& event) {
    if (event.kind == OutputEvent) return;
    const TextRow* row = event.row;
    const TextKind kind = row ? row->kind : UnknownText;
    // A question answered Yes let the run go on: it refused nothing.
    if (!(event.kind == QuestionEvent && event.answer == AnswerYes)) CurrentRun.kindSeen[kind] = true;
    if (event.kind != UpperStatusEvent || (row == CurrentRun.lastStepRow && row)) return;
    CurrentRun.lastStepRow = row;
    if (CurrentRun.steps.size() < KeptEventsLimit) {
        CurrentRun.steps.push_back(RunStep{event.text, event.atMs});
    } else if (CurrentRun.stepsDropped++ == 0) {
        CurrentRun.firstDroppedStepMs = event.atMs;
    }
}

// Adds an event to the run: the same as the last one is counted on it (its
// kind and step were noted when it first came).
void NoteEvent(const RunEvent& event) {
    if (!CurrentRun.events.empty() && CurrentRun.eventsDropped == 0) {
        RunEvent& last = CurrentRun.events.back();
        if (last.kind == event.kind && last.text == event.text && last.caption == event.caption &&
            last.answer == event.answer) {
            ++last.count;
            last.lastAtMs = event.atMs;
            return;
        }
    }
    NoteKindAndStep(event);
    if (CurrentRun.events.size() < KeptEventsLimit)
        CurrentRun.events.push_back(event);
    else
        ++CurrentRun.eventsDropped;
}

}  // namespace

std::string Utf8Text(const std::wstring& text) {
    std::string out;
    ForEachCodePoint(text, [&out](uint32_t code) { AppendUtf8(out, code); });
    return out;
}

void SetStandardErrorWriter(StandardErrorWriter writer) {
    ErrorWriter = writer ? writer : WriteToStandardErrorStream;
}

void WriteStandardError(const std::string& line) { ErrorWriter(line); }

bool OpenRunLog(const RunOptions& options) {
    if (RunLogFile) fclose(RunLogFile);
    RunLogFile = nullptr;
    if (!options.hasLog) return true;
    RunLogFile = OpenForAppend(options.logPath);
    return RunLogFile != nullptr;
}

namespace {

// A file's name as a line for a person shows it: in double quotes, its
// control characters as \xNN, so that the line stays one line.
std::string QuotedName(const std::wstring& path) {
    std::string quoted = "\"";
    for (char c : Utf8Text(path)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

std::string LogNotOpenedLine(const std::string& program, const std::wstring& path) {
    return program + ": the log " + QuotedName(path) + " cannot be opened for writing; nothing was done (exit code " +
           std::to_string(ExitCodeFor(OutcomeLogNotWritten)) + ")";
}

void BeginUnattendedRun(const RunOptions& options, const char* program, const char* version,
                        const std::string& startTime, uint32_t nowTick) {
    CurrentRun = RunRecord();
    CurrentRun.active = true;
    CurrentRun.allowOlder = options.allowOlder;
    CurrentRun.program = program;
    CurrentRun.version = version;
    CurrentRun.startTime = startTime;
    CurrentRun.startTick = nowTick;
    CurrentRun.lastStepRow = nullptr;
    CurrentRun.nextRow = nullptr;
}

bool UnattendedRunActive() { return CurrentRun.active; }

void NoteStatusText(StatusLine line, const wchar_t* text, int count, uint32_t nowTick) {
    RunEvent event = {line == UpperStatusLine ? UpperStatusEvent : LowerStatusEvent, nowTick - CurrentRun.startTick,
                      count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count)), std::wstring(),
                      AnswerOk};
    event.text = TrimmedRight(event.text);
    event.row = CurrentRun.nextRow;
    CurrentRun.nextRow = nullptr;
    NoteEvent(event);
}

MessageBoxAnswer AnswerUnattendedBox(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind,
                                     uint32_t nowTick) {
    const TextRow* row = CurrentRun.nextRow;
    CurrentRun.nextRow = nullptr;
    MessageBoxAnswer answer = PolicyAnswer(row, kind, CurrentRun.allowOlder);
    RunEvent event = {kind == QuestionYesNoBox ? QuestionEvent : BoxShownEvent, nowTick - CurrentRun.startTick, text,
                      caption, answer};
    event.row = row;
    NoteEvent(event);
    return answer;
}

void NoteOutput(const char* text, uint32_t nowTick) {
    // Each piece between line breaks is an event of its own, in the order
    // written, so that a text written without its line break is not held
    // back behind later boxes.
    std::string all = text;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) {
            RunEvent event = {OutputEvent, nowTick - CurrentRun.startTick, Widened(all.substr(start, end - start)),
                              std::wstring(), AnswerOk};
            NoteEvent(event);
        }
        start = end + 1;
    }
}

void NoteRunFacts(const RunFacts& facts) {
    CurrentRun.facts = facts;
    CurrentRun.serialKnown = facts.serial != nullptr;
    CurrentRun.serial = facts.serial ? facts.serial : "";
    CurrentRun.facts.serial = nullptr;
    CurrentRun.imageSha256 = facts.imageSha256 ? facts.imageSha256 : "";
    CurrentRun.firmwareTextSha256 = facts.firmwareTextSha256 ? facts.firmwareTextSha256 : "";
    CurrentRun.firmwareFlashSha256 = facts.firmwareFlashSha256 ? facts.firmwareFlashSha256 : "";
    CurrentRun.facts.imageSha256 = CurrentRun.facts.firmwareTextSha256 = CurrentRun.facts.firmwareFlashSha256 = nullptr;
}

// The service itself, the same for every binding of the shell: the facts
// matter only to an unattended run's log.
void TellRunFacts(const RunFacts& facts) {
    if (UnattendedRunActive()) NoteRunFacts(facts);
}

// Whether the run may have changed what the unit's flash holds: pages or
// bytes written, or (Zelvane) the commands that change the flash begun.
static bool FlashChanged(const RunRecord& run) {
    return run.facts.pagesWritten != 0 || run.facts.bytesWritten != 0 || run.facts.flashChangeSent;
}

RunOutcome DeriveOutcome(const RunRecord& run, bool deviceWasChanged) {
    if (Contains(run, SuccessText)) return OutcomeSuccess;
    // A refusal leaves the unit's flash as it was; one met after pages or
    // bytes were written (a device code the signature's read-back brought)
    // is a failure on a changed unit.
    const bool written = FlashChanged(run);
    if (!written && Contains(run, RefusedText)) return OutcomeRefused;
    if (deviceWasChanged) return OutcomeUnitNeedsAnotherRun;
    if (Contains(run, NoImageText)) return OutcomeNoImage;
    // A device not found, one that could not be reached, or a failure before
    // anything on it was changed.
    return OutcomeNoDevice;
}

namespace {

// The items of one array of the line, each a JSON object.
std::string EventJson(const RunEvent& event) {
    char number[64];
    snprintf(number, sizeof number, "{\"atMs\":%u,\"kind\":", static_cast<unsigned>(event.atMs));
    std::string json = number + JsonString(std::string(EventKindName(event.kind)));
    if (event.kind == BoxShownEvent || event.kind == QuestionEvent) json += ",\"caption\":" + JsonString(event.caption);
    json += ",\"text\":" + JsonString(event.text);
    if (event.kind == QuestionEvent) json += ",\"answer\":" + JsonString(std::string(AnswerName(event.answer)));
    if (event.count > 1) {
        snprintf(number, sizeof number, ",\"count\":%u,\"lastAtMs\":%u", static_cast<unsigned>(event.count),
                 static_cast<unsigned>(event.lastAtMs));
        json += number;
    }
    return json + "}";
}

std::string StepJson(const RunStep& step, uint32_t endMs) {
    char number[64];
    snprintf(number, sizeof number, ",\"startMs\":%u,\"durationMs\":%u}", static_cast<unsigned>(step.startMs),
             static_cast<unsigned>(endMs - step.startMs));
    return "{\"text\":" + JsonString(step.text) + number;
}

// `name`:[items...] with as many items from the start as fit in `budget`
// bytes; `left` receives how many did not.
std::string ArrayWithin(const char* name, const std::vector<std::string>& items, size_t budget, size_t* left) {
    std::string json = std::string(",\"") + name + "\":[";
    const size_t frame = json.size() + 1;
    size_t kept = 0;
    size_t used = frame;
    for (const std::string& item : items) {
        const size_t more = item.size() + (kept ? 1 : 0);
        if (used + more > budget) break;
        json += (kept ? "," : "") + item;
        used += more;
        ++kept;
    }
    *left = items.size() - kept;
    return json + "]";
}

size_t TotalSize(const std::vector<std::string>& items) {
    size_t total = 0;
    for (const std::string& item : items) total += item.size() + 1;
    return total;
}

}  // namespace

std::string RunLogJson(const RunRecord& run, RunOutcome outcome, const std::string& endTime, uint32_t endTick) {
    const uint32_t durationMs = endTick - run.startTick;
    std::string json = "{\"program\":" + JsonString(run.program) + ",\"version\":" + JsonString(run.version) +
                       ",\"start\":" + JsonString(run.startTime) + ",\"end\":" + JsonString(endTime);
    char number[64];
    snprintf(number, sizeof number, ",\"durationMs\":%u", static_cast<unsigned>(durationMs));
    json += number;
    const RunFacts& facts = run.facts;
    json += ",\"serial\":" + (run.serialKnown ? JsonString(run.serial) : std::string("null"));

    if (run.program == "Zelvane") {
        if (facts.deviceCodeKnown) {
            snprintf(number, sizeof number, ",\"deviceCode\":\"0x%02X\"", static_cast<unsigned>(facts.deviceCode));
            json += number;
        } else {
            json += ",\"deviceCode\":null";
        }
        const std::string before =
            VersionJson(facts.firmwareBeforeKnown, facts.firmwareBeforeMajor, facts.firmwareBeforeMinor);
        const std::string image =
            VersionJson(facts.firmwareImageKnown, facts.firmwareImageMajor, facts.firmwareImageMinor);
        // After: the image's once the update succeeded; the one before while
        // nothing that changes the flash was sent (null when that one was not
        // known: a unit that never came back in its bootloader, or erased);
        // else none is claimed, since the unit was left changed but not
        // finished.
        const bool changed = outcome != OutcomeSuccess && FlashChanged(run);
        const std::string after = outcome == OutcomeSuccess ? image : changed ? std::string("null") : before;
        json += ",\"firmwareBefore\":" + before + ",\"firmwareAfter\":" + after + ",\"firmwareImage\":" + image;
        json += std::string(",\"firmwareChanged\":") + (outcome == OutcomeSuccess || changed ? "true" : "false");
        snprintf(number, sizeof number, ",\"pagesWritten\":%u", static_cast<unsigned>(facts.pagesWritten));
        json += number;
    } else {
        if (facts.imageBytesKnown) {
            snprintf(number, sizeof number, ",\"imageBytes\":%u", static_cast<unsigned>(facts.imageBytes));
            json += number;
        } else {
            json += ",\"imageBytes\":null";
        }
        snprintf(number, sizeof number, ",\"bytesWritten\":%u", static_cast<unsigned>(facts.bytesWritten));
        json += number;
    }
    snprintf(number, sizeof number, ",\"bytesDropped\":%u", static_cast<unsigned>(facts.bytesDropped));
    json += number;
    // What the unit was given, by digest: the program file, and its image or firmware.
    auto digest = [](const std::string& hex) { return hex.empty() ? std::string("null") : JsonString(hex); };
    json += ",\"programSha256\":" + digest(run.programSha256);
    if (run.program == "Zelvane")
        json += ",\"firmwareSha256\":" + digest(run.firmwareTextSha256) +
                ",\"firmwareFlashSha256\":" + digest(run.firmwareFlashSha256);
    else
        json += ",\"imageSha256\":" + digest(run.imageSha256) + ",\"release\":" +
                (facts.releaseKnown ? (facts.release ? "true" : "false") : "null");
    json += ",\"outcome\":" + JsonString(std::string(OutcomeName(outcome)));
    snprintf(number, sizeof number, ",\"exitCode\":%d", ExitCodeFor(outcome));
    json += number;

    std::vector<std::string> events;
    for (const RunEvent& event : run.events) events.push_back(EventJson(event));
    // Each step lasts until the next (the first one left out, when steps
    // were dropped) or until the run's end.
    std::vector<std::string> steps;
    for (size_t i = 0; i < run.steps.size(); ++i) {
        const uint32_t end = i + 1 < run.steps.size() ? run.steps[i + 1].startMs
                             : run.stepsDropped     ? run.firstDroppedStepMs
                                                    : durationMs;
        steps.push_back(StepJson(run.steps[i], end));
    }

    // Within the line's limit, its line break and the counts of what was
    // left out included: the steps keep a quarter of the space left, or what they
    // need, and the events have the rest; every item is whole.
    const char* omittedFrame = ",\"eventsOmitted\":4294967295,\"stepsOmitted\":4294967295}";
    const size_t limit = LogLineLimitBytes - 2 - strlen(omittedFrame);
    const size_t spaceLeft = limit > json.size() ? limit - json.size() : 0;
    const size_t stepsShare = TotalSize(steps) + 16 < spaceLeft / 4 ? TotalSize(steps) + 16 : spaceLeft / 4;
    size_t eventsLeft = 0;
    size_t stepsLeft = 0;
    json += ArrayWithin("events", events, spaceLeft - stepsShare, &eventsLeft);
    const size_t usedSoFar = json.size();
    json += ArrayWithin("steps", steps, limit > usedSoFar ? limit - usedSoFar : 0, &stepsLeft);
    eventsLeft += run.eventsDropped;
    stepsLeft += run.stepsDropped;
    if (eventsLeft) json += ",\"eventsOmitted\":" + std::to_string(eventsLeft);
    if (stepsLeft) json += ",\"stepsOmitted\":" + std::to_string(stepsLeft);
    return json + "}";
}

bool AppendLogLine(const std::wstring& path, const std::string& line) {
    FILE* file = OpenForAppend(path);
    return file && WriteLineAndClose(file, line);
}

int FinishUnattendedRun(const RunOptions& options, bool deviceWasChanged, const std::string& endTime,
                        uint32_t endTick, RunOutcome* outcome) {
    RunOutcome derived = DeriveOutcome(CurrentRun, deviceWasChanged);
    CurrentRun.active = false;
    if (outcome) *outcome = derived;
    if (!options.hasLog) return ExitCodeFor(derived);
    // The log opened before the run, else (a caller that did not) now.
    FILE* file = RunLogFile ? RunLogFile : OpenForAppend(options.logPath);
    RunLogFile = nullptr;
    const std::string line = RunLogJson(CurrentRun, derived, endTime, endTick);
    if (file && WriteLineAndClose(file, line)) return ExitCodeFor(derived);
    // The outcome must not be lost with the log: the standard error has it.
    WriteStandardError(CurrentRun.program + ": the log " + QuotedName(options.logPath) +
                       " could not be written; the run's outcome: " + OutcomeName(derived) + " (exit code " +
                       std::to_string(ExitCodeFor(derived)) + " had the log been written); its line follows");
    WriteStandardError(line);
    if (outcome) *outcome = OutcomeLogNotWritten;
    return ExitCodeFor(OutcomeLogNotWritten);
}

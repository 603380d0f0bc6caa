// The replay device: a recording of the recording SiUSBXp.dll answers every
// call in place of the simulated devices, so that a program takes the path a
// real unit took. Natively it runs in virtual time; in the stand-in DLL in
// real time.
//
// Every call but QueryReceiveQueue must come as recorded, one for one: the
// same operation with the same arguments (a packet's every byte), and after
// the call before it with the time between them as the field has it. That
// time is held against the program's own: what the replay took in virtual
// time since the call before, its pauses (told by the native Pause, the
// shell's service every pause of the programs goes through) and its waits
// for the device. A recorded gap may be longer than the program's own time
// by up to the larger of 10 % of it and 100 ms: the PC that ran it was busy
// and slept or polled longer than asked. A recorded gap beyond that, or
// shorter than the program's own time, diverges and is named ("the program
// paused 2000 ms, the unit's PC 2900 ms"); the slack widens both bounds.
// The call gets the recorded status, out-values and bytes. Receive-queue
// polls are the exception: their number depends on the
// speed of the machine, so the recorded polls between two other calls are
// answered by time. A poll gets the answer of the last recorded poll that
// had been made by then, measured from the call before, which reproduces the
// recorded reply delays; the call after them needs at least one poll and the
// program must have seen the last recorded answer.
//
// A person's time is the person's: once the program has shown a box, the
// next recorded poll or call after it is due at once (the program's clock is
// moved on by the time the person took, as the recorded program's was), and
// the gap that held the box is not compared. So is the time before a new
// Update Firmware.
//
// A run of identical polls folded into one polls line is one recorded poll
// at the run's first time: its answer holds until the next recorded poll.
//
// A poll that comes right after the call or poll before it, no time passed
// but the library call's own (the query after a reply, the one before the
// next packet), was made back to back with it, a few microseconds apart on
// any PC: it is answered in the recorded order, by the recorded poll after
// the one before (a folded run answers as many polls as it holds), not by
// time.
//
// The first call that differs ends the replay: it is named with the
// recorded and the actual line, and it and every later call fail with
// StatusReplayDiverged. When the program asked the person a question since
// the last call that matched, the divergence names it and the answer given:
// the person may have answered otherwise (the replay is given the person's
// answers, in order, with --answers). A clean replay makes every recorded
// call. A recording whose last line notes the program's end (the recorder
// writes it as the process ends) is clean up to that end: a call after it is
// the program that went on where the recorded one had been ended (its window
// closed), and the replay says so; without that line a call after the end is
// a trace cut short.
#include <string.h>

#include "BridgeOperations.h"
#include "SimState.h"
#include "TraceCalls.h"
#include "TraceFormat.h"

namespace sim {
namespace {

struct Replay {
    bool armed = false;
    Trace trace;
    std::vector<uint64_t> timesUs;   // each recorded call's time, worked out once
    uint64_t slackUs = 0;
    size_t next = 0;            // first recorded call not yet made
    size_t nextOther = 0;       // first call from `next` on that is not a poll
    size_t answered = 0;        // the poll whose answer was given last
    uint32_t answeredTimes = 0;  // how many polls it answered
    bool polled = false;        // a poll was answered since the last other call
    uint64_t lastAnsweredUs = 0;   // when the last call matched or poll answered was made, in this run
    bool anchored = false;      // the two times below are set
    uint64_t anchorRecordedUs = 0;   // the recorded time of the last call matched
    int64_t anchorActualUs = 0;      // and when it was made in this run (before 0 after the user waited)
    uint64_t pausedUs = 0;           // the program's pauses since the last call matched
    bool userWaited = false;         // a new Update Firmware since the last call matched
    bool personAtBox = false;        // a box shown since the last poll or call answered
    bool programEnded = false;       // a call came after the recorded program's end
    // the question asked since the last call matched, if any
    uint32_t questionNumber = 0;
    std::string questionText;
    std::string questionAnswer;
    bool diverged = false;
    size_t divergedAt = 0;
    std::string verdict;
};

Replay replay;

bool IsPoll(const TraceCall& call) { return call.op == TraceQueryReceiveQueue; }

size_t NextOther(size_t from) {
    while (from < replay.trace.calls.size() && IsPoll(replay.trace.calls[from])) ++from;
    return from;
}

uint64_t RecordedUs(size_t i) { return replay.timesUs[i]; }

// Time from `from` to `to`, 0 when `to` is not later.
uint64_t After(uint64_t from, uint64_t to) { return to > from ? to - from : 0; }

const uint8_t* BytesOf(const TraceCall& call) { return replay.trace.bytes.data() + call.bytesAt; }

std::string Milliseconds(uint64_t us) {
    char text[32];
    snprintf(text, sizeof text, "%llu.%03u ms", static_cast<unsigned long long>(us / 1000u),
             static_cast<unsigned>(us % 1000u));
    return text;
}

std::string WholeMs(uint64_t us) { return std::to_string((us + 500u) / 1000u) + " ms"; }

// The overshoot of a busy PC that a recorded gap may show beyond the
// program's own time: the larger of 10 % of it and 100 ms.
uint64_t OvershootUs(uint64_t ownUs) { return ownUs / 10u > 100000u ? ownUs / 10u : 100000u; }

// What the program spent and what the unit's PC did, in words.
std::string TimeSpent(uint64_t ownUs, uint64_t recordedUs) {
    const uint64_t paused = replay.pausedUs;
    std::string own;
    if (paused == 0) own = "the program took " + WholeMs(ownUs) + " (no pause, its waits for the device)";
    else if (ownUs < paused + 1000u) own = "the program paused " + WholeMs(paused);
    else own = "the program paused " + WholeMs(paused) + " and took " + WholeMs(ownUs) + " in all";
    return own + ", the unit's PC " + WholeMs(recordedUs);
}

// Does the recording come from a recorder that notes the program's end?
bool NotesTheEnd() {
    const TraceFacts& facts = replay.trace.facts;
    return facts.ended || facts.imageNoted || facts.firmwareNoted || !facts.programSha256.empty();
}

std::string EndedNote() {
    return replay.trace.facts.openHandlesAtEnd > 0 ? "the program ended here while at work (the window was closed)"
                                                   : "the program ended here, with no device open";
}

// The actual call as a line of the trace, without the recorded times.
std::string ActualLine(const TraceCall& call, const uint8_t* bytes) {
    std::string line(MaxTraceLineLength, '\0');
    line.resize(FormatCallArguments(&line[0], call, bytes));
    size_t op = line.find(TraceOperationName(call.op));
    return line.substr(op) + " (at " + Milliseconds(NowUs()) + ")";
}

// What a divergence says of the question asked since the last matched call.
std::string QuestionNote() {
    if (replay.questionNumber == 0) return std::string();
    return "\n  just before, the program asked question " + std::to_string(replay.questionNumber) + " (\"" +
           replay.questionText + "\") and was answered " + replay.questionAnswer +
           ": the person may have answered otherwise; give the person's answers in the order the questions came "
           "with --answers (e.g. --answers no,yes)";
}

// Ends the replay at recorded call `at` (the recording's end when past it).
void Diverge(size_t at, const std::string& reason, const TraceCall& actual, const uint8_t* bytes) {
    const std::vector<TraceCall>& calls = replay.trace.calls;
    std::string recorded = at < calls.size() ? CallLineText(replay.trace, calls[at])
                                             : replay.trace.stopped ? "(the recording stopped at its size limit)"
                                                                    : "(the recording has ended)";
    std::string where = at < calls.size() ? "line " + std::to_string(calls[at].line)
                                          : "the end of the recording";
    replay.diverged = true;
    replay.divergedAt = at;
    replay.verdict = "replay diverged at " + where + ": " + reason + "\n  recorded: " + recorded +
                     "\n  actual:   " + ActualLine(actual, bytes);
    if (at >= calls.size() && !replay.trace.stopped)
        replay.verdict += NotesTheEnd()
                              ? "\n  the recording was cut short: it has no line for the program's end (the program "
                                "crashed or was killed, or the trace was copied while it ran)"
                              : "\n  the recording ends while the program was still at work: it was closed or ended there";
    replay.verdict += QuestionNote();
    LogNow("%s", replay.verdict.c_str());
}

// Time since the last call matched, in this run.
uint64_t Elapsed(uint64_t now) {
    int64_t elapsed = static_cast<int64_t>(now) - replay.anchorActualUs;
    return elapsed > 0 ? static_cast<uint64_t>(elapsed) : 0;
}

// When the user has waited, the actual time is taken to match the recorded
// time of the call now due.
void CatchUpWithUser(size_t due, bool poll = false) {
    if (!replay.userWaited || due >= replay.trace.calls.size()) return;
    replay.userWaited = false;
    // The first poll after the wait is the recorded poll after the one last
    // answered, or, when that one was a folded run of polls the wait fell
    // into, the run's last poll.
    uint64_t dueUs = RecordedUs(due);
    if (poll) dueUs = due + 1 < replay.nextOther ? RecordedUs(due + 1) : LastCallTimeUs(replay.trace, replay.trace.calls[due]);
    replay.anchorActualUs = static_cast<int64_t>(NowUs()) -
                            static_cast<int64_t>(After(replay.anchorRecordedUs, dueUs));
}

// After a box: the recorded entry `due` (the poll or call the program
// makes next) is due now. The program's clock moves on by the time the
// person took, so that its own time-outs see what the recorded program saw,
// and the gap is not compared.
bool AfterPerson(size_t due) {
    if (!replay.personAtBox || due >= replay.trace.calls.size()) return false;
    replay.personAtBox = false;
    if (!replay.anchored) return false;
    const uint64_t recordedGap = After(replay.anchorRecordedUs, RecordedUs(due));
    const uint64_t elapsed = Elapsed(NowUs());
    if (recordedGap > elapsed) AdvanceUs(recordedGap - elapsed);
    replay.anchorActualUs = static_cast<int64_t>(NowUs()) - static_cast<int64_t>(recordedGap);
    replay.pausedUs = 0;
    return true;
}

std::string Hex2(uint8_t value) {
    char text[4];
    snprintf(text, sizeof text, "%02X", value);
    return text;
}

// How the actual call's arguments differ from the recorded ones, field by
// field of the operation's row; empty when they do not. An address is not
// compared: it differs from run to run (the programs pass none).
std::string ArgumentsDiffer(const TraceCall& recorded, const TraceCall& actual, const uint8_t* bytes) {
    const TraceField* fields = BridgeOperationRows[recorded.op].arguments;
    for (int i = 0; i < MaxTraceFields && fields[i] != NoTraceField; ++i) {
        const TraceFieldRow& field = TraceFieldRows[fields[i]];
        const TraceFieldPlace place = TraceFieldPlaceOf(fields[i]);
        if (field.form == TraceNumber && recorded.*place.value != actual.*place.value)
            return std::string("another ") + field.word + " (" + std::to_string(actual.*place.value) + ", recorded " +
                   std::to_string(recorded.*place.value) + ")";
        if (field.form == TraceHex && recorded.bytesState == TraceValue) {
            if (actual.bytesState != TraceValue) return "no packet bytes";
            const uint8_t* want = BytesOf(recorded);
            for (uint32_t b = 0; b < recorded.byteCount && b < actual.byteCount; ++b)
                if (want[b] != bytes[b])
                    return "other bytes (byte " + std::to_string(b) + " is " + Hex2(bytes[b]) + ", recorded " +
                           Hex2(want[b]) + ")";
        }
    }
    return std::string();
}

// The recorded call that answers `actual`, or null once the replay has diverged.
const TraceCall* MatchCall(const TraceCall& actual, const uint8_t* bytes) {
    if (replay.diverged) return 0;
    const std::vector<TraceCall>& calls = replay.trace.calls;
    const size_t at = replay.nextOther;
    CatchUpWithUser(at);
    AfterPerson(at);
    if (replay.next < at) {
        // Recorded polls come first: the program must have polled, and seen their last answer.
        if (!replay.polled) {
            Diverge(replay.next, "a receive-queue poll was not made", actual, bytes);
            return 0;
        }
        const TraceCall& seen = calls[replay.answered];
        const TraceCall& last = calls[at - 1];
        if (seen.status != last.status || seen.result != last.result) {
            Diverge(at - 1, "the program stopped polling before the recorded answer (it saw " +
                                std::to_string(seen.result) + " waiting)", actual, bytes);
            return 0;
        }
    }
    if (at >= calls.size()) {
        if (replay.trace.facts.ended) {
            replay.programEnded = true;
            LogNow("replay: %s", EndedNote().c_str());
            return 0;
        }
        Diverge(at, "a call after the recording ended", actual, bytes);
        return 0;
    }
    const TraceCall& recorded = calls[at];
    if (recorded.op != actual.op) {
        Diverge(at, actual.op == TraceWriteDevice ? "a packet the unit never received" : "another operation", actual,
                bytes);
        return 0;
    }
    std::string differs = ArgumentsDiffer(recorded, actual, bytes);
    if (!differs.empty()) {
        Diverge(at, differs, actual, bytes);
        return 0;
    }
    const uint64_t now = NowUs();
    const uint64_t recordedUs = RecordedUs(at);
    if (replay.anchored) {
        const uint64_t ownGap = Elapsed(now);
        const uint64_t recordedGap = After(replay.anchorRecordedUs, recordedUs);
        if (recordedGap > ownGap + OvershootUs(ownGap) + replay.slackUs) {
            Diverge(at, "the call came " + Milliseconds(recordedGap - ownGap) +
                            " earlier after the call before it than recorded, more than a busy PC's overshoot: " +
                            TimeSpent(ownGap, recordedGap) + " (a shorter pause?)", actual, bytes);
            return 0;
        }
        if (recordedGap + replay.slackUs < ownGap) {
            Diverge(at, "the call came " + Milliseconds(ownGap - recordedGap) +
                            " later after the call before it than recorded: " + TimeSpent(ownGap, recordedGap) +
                            " (a longer pause?)", actual, bytes);
            return 0;
        }
    }
    replay.anchored = true;
    replay.anchorRecordedUs = recordedUs;
    replay.anchorActualUs = static_cast<int64_t>(now);
    replay.pausedUs = 0;
    replay.lastAnsweredUs = now;
    replay.next = at + 1;
    replay.nextOther = NextOther(replay.next);
    replay.answered = replay.next;
    replay.answeredTimes = 0;
    replay.polled = false;
    replay.questionNumber = 0;
    return &recorded;
}

TraceCall ActualPoll(uint32_t handle) {
    TraceCall call;
    call.op = TraceQueryReceiveQueue;
    call.handle = handle;
    return call;
}

// The recorded poll that answers one made now on `handle`. The actual call
// is made into a line only when it diverges: polls come by the million.
const TraceCall* MatchPoll(uint32_t handle) {
    if (replay.diverged) return 0;
    const std::vector<TraceCall>& calls = replay.trace.calls;
    if (replay.next >= replay.nextOther) {
        if (replay.nextOther >= calls.size() && replay.trace.facts.ended) {
            replay.programEnded = true;
            return 0;
        }
        Diverge(replay.nextOther, "a receive-queue poll the recording does not have", ActualPoll(handle), 0);
        return 0;
    }
    CatchUpWithUser(replay.answered, true);
    bool person = false;
    if (replay.polled && replay.answered + 1 < replay.nextOther) person = AfterPerson(replay.answered + 1);
    else if (!replay.polled) person = AfterPerson(replay.answered);
    if (!replay.anchored) {
        replay.anchored = true;
        replay.anchorRecordedUs = RecordedUs(replay.next);
        replay.anchorActualUs = static_cast<int64_t>(NowUs());
    }
    const uint64_t now = NowUs();
    const bool backToBack = !person && now <= replay.lastAnsweredUs + CallCostUs();
    size_t j = replay.answered;
    if (!backToBack) {
        const uint64_t elapsed = Elapsed(now);
        while (j + 1 < replay.nextOther && After(replay.anchorRecordedUs, RecordedUs(j + 1)) <= elapsed) ++j;
    } else if (replay.polled && replay.answeredTimes >= calls[j].repeat && j + 1 < replay.nextOther) {
        ++j;
    }
    if (calls[j].handle != handle) {
        Diverge(j, "another handle (" + std::to_string(handle) + ", recorded " +
                       std::to_string(calls[j].handle) + ")", ActualPoll(handle), 0);
        return 0;
    }
    replay.answeredTimes = j == replay.answered && replay.polled ? replay.answeredTimes + 1 : 1;
    replay.answered = j;
    replay.polled = true;
    replay.lastAnsweredUs = now;
    return &calls[j];
}

}  // namespace

bool StartReplay(const std::string& recordingText, uint32_t slackMs, std::string& error) {
    Trace trace;
    if (!ParseTrace(recordingText, trace, error)) return false;
    replay = Replay();
    replay.trace = std::move(trace);
    replay.timesUs.reserve(replay.trace.calls.size());
    for (const TraceCall& call : replay.trace.calls) replay.timesUs.push_back(CallTimeUs(replay.trace, call));
    replay.slackUs = uint64_t(slackMs) * 1000u;
    replay.nextOther = NextOther(0);
    replay.armed = true;
    AnswerFrom(ReplayOperations);
    std::string devices;
    for (const TraceCall& call : replay.trace.calls) {
        if (call.op != TraceQueryDeviceString || call.bytesState != TraceValue) continue;
        std::string text(reinterpret_cast<const char*>(BytesOf(call)), call.byteCount);
        if (devices.find("\"" + text + "\"") == std::string::npos) devices += " \"" + text + "\"";
    }
    LogNow("replay: %u calls recorded; device strings:%s", static_cast<unsigned>(replay.trace.calls.size()),
           devices.empty() ? " none" : devices.c_str());
    return true;
}

void StopReplay() {
    replay = Replay();
    AnswerFrom(DeviceOperations);
}
bool Replaying() { return replay.armed; }
void ReplayUserWaited() { replay.userWaited = true; }
void ReplayPersonAtBox() {
    if (replay.armed) replay.personAtBox = true;
}
void ReplayPaused(uint32_t milliseconds) {
    if (replay.armed) replay.pausedUs += uint64_t(milliseconds) * 1000u;
}

bool ReplayPastProgramEnd(bool poll) {
    if (!replay.armed || replay.diverged || !replay.trace.facts.ended) return false;
    if (replay.nextOther < replay.trace.calls.size() || (poll && replay.next < replay.nextOther)) return false;
    if (!replay.programEnded) LogNow("replay: %s", EndedNote().c_str());
    replay.programEnded = true;
    return true;
}

uint32_t ReplayDivergedLine() {
    if (!replay.diverged) return 0;
    return replay.divergedAt < replay.trace.calls.size() ? replay.trace.calls[replay.divergedAt].line : 0;
}

void ReplayQuestionAsked(uint32_t number, const std::string& text, const std::string& answer) {
    if (!replay.armed || replay.diverged) return;
    replay.questionNumber = number;
    replay.questionText = text;
    replay.questionAnswer = answer;
}

bool ReplayOver() { return replay.diverged || replay.programEnded || replay.nextOther >= replay.trace.calls.size(); }

bool ReplayClean() {
    return replay.armed && !replay.diverged && replay.nextOther >= replay.trace.calls.size() &&
           (replay.next >= replay.trace.calls.size() || replay.polled || replay.programEnded);
}

std::string ReplayVerdict() {
    if (!replay.armed) return "no replay";
    if (replay.diverged) return replay.verdict;
    const std::vector<TraceCall>& calls = replay.trace.calls;
    if (ReplayClean())
        return "replay clean: " + std::to_string(RecordedCallCount(replay.trace)) + " calls" +
               (replay.programEnded ? "; " + EndedNote() : std::string());
    size_t missing = replay.nextOther < calls.size() && replay.polled ? replay.nextOther : replay.next;
    return "replay incomplete at line " + std::to_string(calls[missing].line) +
           ": the program made no such call\n  recorded: " + CallLineText(replay.trace, calls[missing]) + QuestionNote();
}

// ------------------------------------------------------------------ the eight operations

namespace {

// A call matched against the recording (a receive-queue poll by time, every
// other call one for one) and answered with the recorded status and results.
uint32_t Answer(BoundCall bound) {
    TakeArguments(bound);
    const TraceCall& actual = bound.call;
    const TraceCall* recorded =
        actual.op == TraceQueryReceiveQueue ? MatchPoll(actual.handle) : MatchCall(actual, static_cast<const uint8_t*>(bound.sent));
    if (!recorded) return StatusReplayDiverged;
    GiveResults(*recorded, BytesOf(*recorded), bound);
    return recorded->status;
}

#define KIT_SIM_REPLAY(ordinal, Name, Short, scenario, bytes, params, args, ...) \
    uint32_t BRIDGE_CALL Replay##Name params { return Answer(Bind##Name args); }
KIT_BRIDGE_OPERATIONS(KIT_SIM_REPLAY)
#undef KIT_SIM_REPLAY

}  // namespace

const BridgeOperations ReplayOperations = {
#define KIT_SIM_REPLAYED(ordinal, Name, Short, scenario, bytes, params, args, ...) &Replay##Name,
    KIT_BRIDGE_OPERATIONS(KIT_SIM_REPLAYED)
#undef KIT_SIM_REPLAYED
};

}  // namespace sim

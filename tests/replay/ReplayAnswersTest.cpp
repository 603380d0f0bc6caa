// The person's answers in a replay, and recordings whose polls are folded
// into runs: a Zelvane session (small firmware) on a unit at a later version
// than the firmware, whose downgrade question was answered No and, in a
// second run, Yes (tests/recordings/zelvane-older-no.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "McuTexts.h"
#include "RecordingShell.h"
#include "ReplayRun.h"
#include "TraceFormat.h"

namespace {

std::string Load(const char* name) {
    std::string text, error;
    EXPECT_TRUE(ReadRecording(std::string(KIT_RECORDINGS_DIR) + "/" + name, text, error)) << error;
    return text;
}

ReplayOutcome Replay(const std::string& text, const std::vector<MessageBoxAnswer>& answers) {
    ReplayOutcome outcome;
    std::string error;
    EXPECT_TRUE(ReplayProgram(text, 20, outcome, error, answers)) << error;
    return outcome;
}

uint64_t Calls(const std::string& text) {
    Trace trace;
    std::string error;
    EXPECT_TRUE(ParseTrace(text, trace, error)) << error;
    return RecordedCallCount(trace);
}

// The line of the nth call of `op` in the recording, 0 when there is none.
uint32_t LineOfNth(const std::string& text, TraceOperation op, uint32_t nth) {
    Trace trace;
    std::string error;
    EXPECT_TRUE(ParseTrace(text, trace, error)) << error;
    for (const TraceCall& call : trace.calls)
        if (call.op == op && --nth == 0) return call.line;
    return 0;
}

// In zelvane-older-no the unit is opened twice before the question: the
// application, then the bootloader. The question comes after the
// bootloader's information reply; answered No, the program closes the
// device: the second CloseDevice.
uint32_t CloseAfterTheQuestion(const std::string& text) { return LineOfNth(text, TraceCloseDevice, 2); }
uint32_t BootloaderOpened(const std::string& text) { return LineOfNth(text, TraceOpenDevice, 2); }

const MessageBoxAnswer Yes = AnswerYes, No = AnswerNo;

// A box's words as the replay names them: its line breaks as \n.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out += *text == L'\n' ? std::string("\\n") : std::string(1, static_cast<char>(*text));
    return out;
}

// The older-firmware question as the replay writes it, "caption | text",
// taken from its row.
const TextRow& Older = McuTexts[OlderFirmwareQuestionText];
const std::string OlderQuestion = Narrow(Older.caption) + " | " + Narrow(Older.text);
const std::string Question = "(\"" + OlderQuestion + "\")";

// The answers decide the path: the person's replay clean; any other is named
// at the question, with the option that gives the person's answers.
TEST(ReplayAnswers, ThePersonsAnswersReplayCleanAndOthersNameTheQuestion) {
    const std::string text = Load("zelvane-older-no.txt");
    const std::string neverReceived =
        "replay diverged at line " + std::to_string(CloseAfterTheQuestion(text)) + ": a packet the unit never received";
    struct Case {
        const char* name;
        std::vector<MessageBoxAnswer> answers;
        std::string verdict;   // the start of it
        std::string note;      // what it must also say ("" for a clean replay)
    } cases[] = {
        {"the person's answers", {No, Yes}, "replay clean: " + std::to_string(Calls(text)) + " calls", ""},
        {"yes after the answers given", {No}, "replay clean: " + std::to_string(Calls(text)) + " calls", ""},
        {"yes to all, as without --answers", {}, neverReceived,
         "just before, the program asked question 1 " + Question +
             " and was answered Yes: the person may have answered otherwise; give the person's answers in the order "
             "the questions came with --answers (e.g. --answers no,yes)"},
        {"the first answer wrong", {Yes, No}, neverReceived,
         "question 1 " + Question + " and was answered Yes"},
        {"the second answer wrong", {No, No}, "replay diverged at line ",
         "question 2 " + Question + " and was answered No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplayOutcome outcome = Replay(text, c.answers);
        EXPECT_EQ(c.verdict, outcome.verdict.substr(0, c.verdict.size())) << outcome.verdict;
        EXPECT_EQ(c.note.empty(), outcome.clean) << outcome.verdict;
        if (!c.note.empty()) EXPECT_NE(std::string::npos, outcome.verdict.find(c.note)) << outcome.verdict;
        EXPECT_EQ(std::string::npos, outcome.verdict.find("--answers", c.note.empty() ? 0 : std::string::npos))
            << "a clean replay names no option";
    }
}

// The boxes show which answer each question got.
TEST(ReplayAnswers, BoxesShowTheAnswers) {
    const ReplayOutcome outcome = Replay(Load("zelvane-older-no.txt"), {No, Yes});
    ASSERT_TRUE(outcome.clean) << outcome.verdict;
    EXPECT_EQ(2u, outcome.questions);
    EXPECT_EQ((std::vector<std::string>{OlderQuestion + " -> no", OlderQuestion + " -> yes"}), outcome.boxes);
}

// A recording that ends after the question (the person closed the program
// while it was open): the call after its end names the question too.
TEST(ReplayAnswers, ARecordingThatEndsAtTheQuestionSaysSo) {
    const std::string text = Load("zelvane-older-no.txt");
    Trace trace;
    std::string error;
    ASSERT_TRUE(ParseTrace(text, trace, error)) << error;
    // The last call before the close that followed the question.
    const uint32_t close = CloseAfterTheQuestion(text);
    const TraceCall* last = 0;
    for (const TraceCall& call : trace.calls)
        if (call.line < close) last = &call;
    ASSERT_NE(nullptr, last);
    const ReplayOutcome outcome = Replay(text.substr(0, last->textAt + last->textLength + 1), {});
    EXPECT_FALSE(outcome.clean);
    EXPECT_EQ(0u, outcome.verdict.find("replay diverged at the end of the recording: a call after the recording ended"))
        << outcome.verdict;
    EXPECT_NE(std::string::npos, outcome.verdict.find("the recording was cut short")) << outcome.verdict;
    EXPECT_NE(std::string::npos, outcome.verdict.find("question 1 " + Question + " and was answered Yes"))
        << outcome.verdict;
}

// The person's time at the question is theirs: the recorded calls after it
// come 5 s later still replay clean; the same 5 s where no box was open
// (before the bootloader was opened) is a divergence named at its call.
TEST(ReplayAnswers, APersonsTimeAtABoxIsNotCompared) {
    const std::string text = Load("zelvane-older-no.txt");
    Trace trace;
    std::string error;
    ASSERT_TRUE(ParseTrace(text, trace, error)) << error;
    // Every line from `line` on 5 s later, as written by a slower person.
    auto later = [&trace, &text](uint32_t line) {
        std::string out = text.substr(0, trace.calls.front().textAt);
        const TraceCall& last = trace.calls.back();
        const std::string end = text.substr(last.textAt + last.textLength + 1);
        std::vector<char> buffer(MaxTraceLineLength + MaxPollsLineLength);
        for (TraceCall call : trace.calls) {
            if (call.line >= line) {
                const uint64_t counts = 5 * trace.qpcFrequency;
                call.qpc += counts;
                call.lastQpc += counts;
                call.tick += 5000;
                call.lastTick += 5000;
            }
            out.append(buffer.data(), FormatReadLine(buffer.data(), call, trace.bytes.data() + call.bytesAt));
        }
        return out + end;
    };
    const ReplayOutcome atTheQuestion = Replay(later(CloseAfterTheQuestion(text)), {No, Yes});
    EXPECT_TRUE(atTheQuestion.clean) << atTheQuestion.verdict;
    const uint32_t opened = BootloaderOpened(text);
    const ReplayOutcome elsewhere = Replay(later(opened), {No, Yes});
    EXPECT_FALSE(elsewhere.clean);
    EXPECT_EQ(0u, elsewhere.verdict.find("replay diverged at line " + std::to_string(opened) + ": the call came 5000."))
        << elsewhere.verdict;
    EXPECT_NE(std::string::npos, elsewhere.verdict.find(", the unit's PC 5000 ms (a shorter pause?)")) << elsewhere.verdict;
}

// The same recording with every run of polls written out poll by poll, as a
// version 1 recorder wrote it, replays as the folded one does.
TEST(ReplayAnswers, AFoldedRunIsAnsweredAsItsPollsWere) {
    const std::string folded = Load("zelvane-older-no.txt");
    Trace trace;
    std::string error;
    ASSERT_TRUE(ParseTrace(folded, trace, error)) << error;
    std::string unfolded = "SiUSBXp-trace 1\n";
    std::string end;
    for (const std::string& note : trace.notes) (note.compare(0, 11, "note ended ") == 0 ? end : unfolded) += note + "\n";
    std::vector<char> line(MaxTraceLineLength);
    uint32_t runs = 0;
    for (TraceCall call : trace.calls) {
        const uint32_t repeat = call.repeat;
        const uint32_t lastTick = call.lastTick;
        const uint64_t lastQpc = call.lastQpc;
        runs += repeat > 1;
        for (uint32_t i = 0; i < repeat; ++i) {
            if (i + 1 == repeat) call.tick = lastTick, call.qpc = lastQpc;
            unfolded.append(line.data(), FormatCallLine(line.data(), call, trace.bytes.data() + call.bytesAt));
        }
    }
    unfolded += end;
    ASSERT_GT(runs, 10u);
    EXPECT_EQ(Calls(folded), Calls(unfolded));
    const ReplayOutcome a = Replay(folded, {No, Yes});
    const ReplayOutcome b = Replay(unfolded, {No, Yes});
    EXPECT_TRUE(a.clean) << a.verdict;
    EXPECT_EQ(a.verdict, b.verdict);
    EXPECT_EQ(a.boxes, b.boxes);
}

TEST(ReplayAnswers, AnswersAreReadAsTheyAreWritten) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<MessageBoxAnswer> answers;
    } cases[] = {
        {"no", true, {No}},
        {"no,yes,no", true, {No, Yes, No}},
        {"yes", true, {Yes}},
        {"", false, {}},
        {"no,", false, {}},
        {"No", false, {}},
        {"no yes", false, {}},
        {",no", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<MessageBoxAnswer> answers;
        std::string error;
        EXPECT_EQ(c.ok, ParseAnswers(c.text, answers, error)) << error;
        if (c.ok) EXPECT_EQ(c.answers, answers);
        else EXPECT_EQ(0u, error.find("--answers takes yes and no")) << error;
    }
}

}  // namespace

// The unattended run's portable parts: command line, text kinds against the
// guide, the policy's answers, the outcome, exit codes and the JSON line.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "McuTexts.h"
#include "ScratchDirectory.h"
#include "ShellTexts.h"
#include "Unattended.h"
#include "UpdateTexts.h"

namespace {

// Shows `row` to the unattended run as ShowTextRow does: the row first, then
// its words (or `words`, its format filled in) through the services.
void Show(const TextRow& row, uint32_t tick, const wchar_t* words = nullptr) {
    // The row has to be noted before its words: what is recorded or answered next is tied to it.
    // Without this call a question gets No even under --allow-older, and a success text counts for
    // nothing in the outcome.
    NoteTextRow(&row);
    if (!words) words = row.text;
    // The row's place picks the path: the two status lines are only recorded, while anything else
    // is a box that the run answers at once. The answer is dropped here; the Policy test is the
    // one that checks it. A question is passed as a yes/no box.
    if (row.place == OnUpperLine || row.place == OnLowerLine)
        NoteStatusText(row.place == OnUpperLine ? UpperStatusLine : LowerStatusLine, words, -1, tick);
    else
        AnswerUnattendedBox(words, row.caption, row.place == InQuestion ? QuestionYesNoBox : row.box, tick);
}

// One command line and what must come of it. For a refused line only `reason` and the untouched
// log path are compared, so its `unattended`, `allowOlder` and `log` values have no effect.
struct CommandLineRow {
    const char* name;
    CommandLineProgram program;
    std::vector<const wchar_t*> arguments;
    bool accepted;
    bool unattended;
    bool allowOlder;
    const wchar_t* log;     // null: no log
    const wchar_t* reason;  // why a refused line is refused
};

// Lets gtest name the row in a failure message; without it the struct would be printed as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const CommandLineRow& row) { return os << row.name; }

class CommandLine : public ::testing::TestWithParam<CommandLineRow> {};

const CommandLineProgram B = BrannicCommandLine;
const CommandLineProgram Z = ZelvaneCommandLine;

TEST_P(CommandLine, IsReadOrRefusedWithItsReason) {
    const CommandLineRow& row = GetParam();
    // The options start with every flag set and a marker path, so a parser that merely switches
    // flags on would fail: the row "none" must bring all three flags to false and the path to
    // empty.
    RunOptions options = {true, true, true, L"untouched"};
    std::wstring reason = L"none given";
    bool accepted =
        ParseCommandLine(row.program, static_cast<int>(row.arguments.size()), row.arguments.data(), &options, &reason);
    // This must stop the test, not just report. If a line meant to be accepted were refused, the
    // code below would build a wstring from the row's null `reason`, which is undefined.
    ASSERT_EQ(row.accepted, accepted);
    if (!accepted) {
        // A refused line leaves the options as they were, and says why.
        EXPECT_EQ(L"untouched", options.logPath);
        EXPECT_EQ(std::wstring(row.reason), reason);
        return;
    }
    // An accepted line must leave the reason alone, so its starting text is still there.
    EXPECT_EQ(L"none given", reason);
    EXPECT_EQ(row.unattended, options.unattended);
    EXPECT_EQ(row.allowOlder, options.allowOlder);
    EXPECT_EQ(row.log != nullptr, options.hasLog);
    // A row without a log expects the marker path to have been replaced by an empty one. The null
    // is turned into an empty string first, because a wstring cannot be compared with a null
    // pointer.
    EXPECT_EQ(row.log ? row.log : L"", options.logPath);
}

// Flags may come in any order, with --unattended last in "all_three", so whether --log or
// --allow-older lacks it can be told only once the whole line is read. A file name may begin with
// a dash, as "-x" does, but a known flag after --log counts as a missing name. Each row's name
// becomes part of a gtest test name: keep it unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        CommandLineRow{"none", B, {}, true, false, false, nullptr, nullptr},
        CommandLineRow{"unattended", B, {L"--unattended"}, true, true, false, nullptr, nullptr},
        CommandLineRow{"all_three", Z, {L"--log", L"C:\\runs.log", L"--allow-older", L"--unattended"}, true, true,
                       true, L"C:\\runs.log", nullptr},
        CommandLineRow{"log_named_like_a_flag_value", B, {L"--unattended", L"--log", L"-x"}, true, true, false, L"-x",
                       nullptr},
        CommandLineRow{"log_without_unattended", B, {L"--log", L"a.log"}, false, false, false, nullptr,
                       L"'--log' needs --unattended."},
        CommandLineRow{"allow_older_without_unattended", Z, {L"--allow-older"}, false, false, false, nullptr,
                       L"'--allow-older' needs --unattended."},
        CommandLineRow{"allow_older_is_zelvanes", B, {L"--unattended", L"--allow-older"}, false, false, false,
                       nullptr, L"--allow-older is for Zelvane only."},
        CommandLineRow{"log_without_file", B, {L"--unattended", L"--log"}, false, false, false, nullptr,
                       L"--log needs the name of its file after it."},
        CommandLineRow{"log_file_is_a_flag", Z, {L"--log", L"--unattended"}, false, false, false, nullptr,
                       L"--log needs the name of its file after it."},
        CommandLineRow{"empty_log_file", B, {L"--unattended", L"--log", L""}, false, false, false, nullptr,
                       L"--log needs the name of its file after it."},
        CommandLineRow{"twice", B, {L"--unattended", L"--unattended"}, false, false, false, nullptr,
                       L"'--unattended' is given twice."},
        CommandLineRow{"log_twice", Z, {L"--unattended", L"--log", L"a", L"--log", L"b"}, false, false, false,
                       nullptr, L"'--log' is given twice."},
        CommandLineRow{"allow_older_twice", Z, {L"--unattended", L"--allow-older", L"--allow-older"}, false, false,
                       false, nullptr, L"'--allow-older' is given twice."},
        CommandLineRow{"misspelt", Z, {L"--unatended"}, false, false, false, nullptr,
                       L"Unknown argument '--unatended'."},
        CommandLineRow{"windows_slash", B, {L"/unattended"}, false, false, false, nullptr,
                       L"Unknown argument '/unattended'."},
        CommandLineRow{"stray_word", Z, {L"--unattended", L"extra"}, false, false, false, nullptr,
                       L"Unknown argument 'extra'."},
        CommandLineRow{"control_characters_escaped", B, {L"a\nb\x1b"}, false, false, false, nullptr,
                       L"Unknown argument 'a\\x0Ab\\x1B'."},
        CommandLineRow{"case_differs", B, {L"--Unattended"}, false, false, false, nullptr,
                       L"Unknown argument '--Unattended'."}),
    [](const ::testing::TestParamInfo<CommandLineRow>& info) { return std::string(info.param.name); });

TEST(CommandLineRefusal, AnUnattendedRunAskedForShowsNoBox) {
    const wchar_t* unattended[] = {L"--unattended", L"extra"};
    const wchar_t* misspelt[] = {L"--unatended"};
    const wchar_t* slash[] = {L"/unattended"};
    // The question is asked of the raw arguments, apart from whether the line is valid: "extra"
    // gets this line refused, yet the flag beside it still shows that nobody is there to close a
    // box. Only the exact spelling counts, so the two near misses give false.
    EXPECT_TRUE(AsksForUnattendedRun(2, unattended));
    EXPECT_FALSE(AsksForUnattendedRun(1, misspelt));
    EXPECT_FALSE(AsksForUnattendedRun(1, slash));
    // With a count of 0 the array may be null and must not be read.
    EXPECT_FALSE(AsksForUnattendedRun(0, nullptr));
}

TEST(CommandLineRefusal, TheBoxAndTheErrorLineGiveTheReasonAndTheProgramsOwnUsage) {
    const std::wstring reason = L"Unknown argument '%s'.";  // a reason that looks like a placeholder stays as it is
    // The box text is compared whole, so a change to the usage or the closing sentence has to be
    // made here too. Had the reason been used as a format string, its %s would have been replaced
    // or would have read a missing argument.
    EXPECT_EQ(L"Unknown argument '%s'.\n\nUsage: Zelvane.exe --unattended [--log FILE] [--allow-older]\n\n"
              L"Without arguments the program opens its window as always. The operator's guide says more "
              L"(Unattended runs and exit codes).",
              RefusalBoxText(ZelvaneCommandLine, reason));
    EXPECT_EQ(std::wstring::npos, RefusalBoxText(BrannicCommandLine, reason).find(L"--allow-older"));
    EXPECT_NE(std::wstring::npos, RefusalBoxText(BrannicCommandLine, reason).find(L"Brannic.exe --unattended"));
    // The error line is narrow text in UTF-8, unlike the box's wide text. U+00E9 takes two bytes
    // there: its top bits give C3 and its low six bits give A9.
    const std::string line = RefusalErrorLine(BrannicCommandLine, L"Unknown argument '\x00e9'.");
    EXPECT_EQ("Brannic.exe: command line refused: Unknown argument '\xc3\xa9'. Usage: Brannic.exe --unattended "
              "[--log FILE]",
              line);
}

// Every text entry of the guide, with its "\n" written as a line break.
std::vector<std::wstring> GuideTexts() {
    // A guide that cannot be opened is not reported here. The loop then never runs and the list
    // comes back empty, which the test's check for more than 60 texts catches.
    std::ifstream guide(KIT_GUIDE);
    std::vector<std::wstring> texts;
    std::string line;
    while (std::getline(guide, line)) {
        // An entry is a line that begins with two spaces and an opening bracket; other lines are
        // skipped, shorter ones included.
        if (line.compare(0, 3, "  [") != 0) continue;
        size_t open = line.find("] \"");
        // The closing quote is searched from the end of the line, so quotes inside the text stay
        // part of it. In `  [x] "Ok"` open is 4 and close is 9, and the two characters from 7 on
        // are taken.
        size_t close = line.rfind('"');
        // The npos test has to come first, since npos + 2 would wrap to a small number. `open + 2`
        // is the opening quote itself: when that is also the last quote of the line, the text has
        // no end and the line is skipped.
        if (open == std::string::npos || close <= open + 2) continue;
        std::string text = line.substr(open + 3, close - open - 3);
        std::wstring wide;
        for (size_t i = 0; i < text.size(); ++i) {
            // The guide spells a line break as a backslash and an n. Both characters are consumed
            // for one break; a backslash before anything else is kept as it stands.
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
                wide += L'\n';
                ++i;
            } else {
                // Going through unsigned char keeps a byte of 0x80 or more positive; a signed char
                // would be extended into a quite different wide character. Each byte becomes one
                // wide character, with no UTF-8 decoding.
                wide += static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
            }
        }
        texts.push_back(wide);
    }
    return texts;
}

// Every row of the three tables: Brannic's, Zelvane's and the shell's.
std::vector<const TextRow*> AllRows() {
    // The list points at the tables' own rows, so the loops must bind by reference. With a loop
    // variable by value, the stored addresses would be left dangling.
    std::vector<const TextRow*> rows;
    for (const TextRow& row : UpdateTexts) rows.push_back(&row);
    for (const TextRow& row : McuTexts) rows.push_back(&row);
    for (const TextRow& row : ShellTexts) rows.push_back(&row);
    return rows;
}

// How a row is spelled in the guide: a row with a form of its own there, as the format rows have,
// gives that form, and others give the text they show.
std::wstring GuideForm(const TextRow& row) {
    if (!row.guide) return row.text;
    return std::wstring(row.guide, row.guide + strlen(row.guide));
}

TEST(TextRows, EveryTextOfTheGuideIsARowAndEveryRowIsInTheGuide) {
    std::vector<std::wstring> guide = GuideTexts();
    // Without this floor an unread guide would leave the last loop with nothing to compare, and
    // that half of the test would pass without checking anything.
    ASSERT_GT(guide.size(), 60u) << "the guide's entries were not found in " << KIT_GUIDE;
    std::set<std::wstring> inGuide(guide.begin(), guide.end());
    std::set<std::wstring> ofRows;
    for (const TextRow* row : AllRows()) {
        // A table declared with more places than initialisers has zeroed rows at its end. This
        // stops the test at the first such row, before its null text is made into a wstring.
        ASSERT_NE(nullptr, row->text) << "a table has fewer rows than ids";
        const std::wstring form = GuideForm(*row);
        // The blank texts (no text, an unknown failure code's) are no entry of their own.
        if (form.find_first_not_of(L' ') == std::wstring::npos && form != L" ") continue;
        // A set, because rows with the same text need just one entry in the guide. It then serves
        // the opposite direction below, where each guide text must have a row.
        ofRows.insert(form);
        EXPECT_EQ(1u, inGuide.count(form)) << "not in the guide: " << std::string(form.begin(), form.end());
    }
    for (const std::wstring& text : guide)
        EXPECT_EQ(1u, ofRows.count(text)) << "no row of the guide's text: " << std::string(text.begin(), text.end());
}

TEST(TextRows, AFormatIsFilledAndNamedInTheGuideAndNoOtherTextIsOne) {
    for (const TextRow* row : AllRows()) {
        const std::wstring text = row->text;
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        // A percent sign is what marks a text as a format. Each pair below must agree in both
        // directions: a format without a fill or a guide form fails, and so does a plain text that
        // has either one.
        const bool format = text.find(L'%') != std::wstring::npos;
        EXPECT_EQ(format, row->fill != NoFill);
        EXPECT_EQ(format, row->guide != nullptr);
        const bool boxed = row->place == InBox || row->place == InQuestion;
        // Rows shown in a box or question need a caption, which Show hands on with the words; rows
        // for a status line must have none. The last check ties the yes/no box to questions alone.
        EXPECT_EQ(boxed, row->caption != nullptr);
        EXPECT_EQ(row->place == InQuestion, row->box == QuestionYesNoBox);
    }
}

// The rows whose kind decides an outcome, written out.
TEST(TextRows, TheKindsThatDecideAnOutcome) {
    // Holds a reference to the table's row rather than a copy, which works because the tables
    // outlive the test.
    struct KindRow {
        const TextRow& row;
        TextKind kind;
    };
    const KindRow rows[] = {
        {UpdateTexts[UpdateOkText], SuccessText},
        {UpdateTexts[UpdateOkBoxText], SuccessText},
        {McuTexts[McuUpdateOkText], SuccessText},
        {McuTexts[McuNotUpdatedText], NotUpdatedText},
        {UpdateTexts[WriteProgressText], ProgressText},
        {UpdateTexts[HandleNotClosedText], ProgressText},
        {McuTexts[McuHandleNotClosedText], ProgressText},
        {UpdateTexts[ImageMissingText], NoImageText},
        {UpdateTexts[ImageNotReleasedText], NoImageText},
        {McuTexts[FirmwareMissingText], NoImageText},
        {McuTexts[OlderFirmwareQuestionText], RefusedText},
        {McuTexts[NoVersionQuestionText], RefusedText},
        {McuTexts[DeviceCodeMismatchText], RefusedText},
        {McuTexts[BootloaderIncompatibleText], RefusedText},
        {UpdateTexts[DeviceNotConnectedText], NoDeviceText},
        {ShellTexts[NotBridgeLibraryText], NoDeviceText},
        {UpdateTexts[UpdateFailedBoxText], DeviceFailureText},
        {McuTexts[McuCloseWhileChangingText], ShellText},
        {UpdateTexts[CloseWhileChangingText], ShellText},
    };
    // The kind, not the wording, is what the outcome is derived from, so changing a row's kind can
    // change a run's exit code. The two close questions are ShellText and not RefusedText,
    // although the policy answers No to them as well.
    for (const KindRow& row : rows) EXPECT_EQ(row.kind, row.row.kind) << std::string(row.row.text, row.row.text + wcslen(row.row.text));
    // Compared letter by letter, the leading line break included. The test of the log's one line
    // expects these same words, so a change of wording has to reach that test, the guide and the
    // row together.
    EXPECT_STREQ(L"\nReplacing with an older firmare", McuTexts[OlderFirmwareQuestionText].text);
    // FailureCodeText turns a failure code into an index of UpdateTexts; code 6 must lead to the
    // erase text.
    EXPECT_STREQ(L"Chip Erase error", UpdateTexts[FailureCodeText(6)].text);
    EXPECT_STREQ(L"Ok?", McuTexts[OlderFirmwareQuestionText].caption);
}

TEST(Policy, AnswersEveryQuestionWithoutAPersonByItsRow) {
    const TextRow* older = &McuTexts[OlderFirmwareQuestionText];
    // --allow-older changes the answer for this one row only. The loop below runs the other rows
    // with the flag both off and on, to show that it makes no difference to them.
    EXPECT_EQ(AnswerNo, PolicyAnswer(older, QuestionYesNoBox, false));
    EXPECT_EQ(AnswerYes, PolicyAnswer(older, QuestionYesNoBox, true));
    // A firmware without version, the close question, a question of no row:
    // No, whatever --allow-older says.
    for (bool allowOlder : {false, true}) {
        EXPECT_EQ(AnswerNo, PolicyAnswer(&McuTexts[NoVersionQuestionText], QuestionYesNoBox, allowOlder));
        EXPECT_EQ(AnswerNo, PolicyAnswer(&McuTexts[McuCloseWhileChangingText], QuestionYesNoBox, allowOlder));
        EXPECT_EQ(AnswerNo, PolicyAnswer(nullptr, QuestionYesNoBox, allowOlder));
        EXPECT_EQ(AnswerOk, PolicyAnswer(&McuTexts[NothingConnectedText], WarningOkBox, allowOlder));
        EXPECT_EQ(AnswerOk, PolicyAnswer(&UpdateTexts[UpdateOkBoxText], InformationOkBox, allowOlder));
    }
    // The question's answer goes with the row it was shown for, not its words.
    RunOptions options = {true, true, false, std::wstring()};
    BeginUnattendedRun(options, "Zelvane", "1.0.0", "s", 0);
    // The run allows older firmware and the same question is asked three times. At tick 1 no row
    // was noted, so No; at tick 2 its row was noted just before, so Yes; at tick 3 that row has
    // been used up, so No again.
    EXPECT_EQ(AnswerNo, AnswerUnattendedBox(older->text, older->caption, QuestionYesNoBox, 1));
    NoteTextRow(older);
    EXPECT_EQ(AnswerYes, AnswerUnattendedBox(older->text, older->caption, QuestionYesNoBox, 2));
    EXPECT_EQ(AnswerNo, AnswerUnattendedBox(older->text, older->caption, QuestionYesNoBox, 3))
        << "a row goes with the one text shown after it";
    // CurrentRun is shared by the whole test program. A run left active would still take in facts
    // and texts from later tests, such as the one that tells facts outside a run.
    CurrentRun.active = false;
}

TEST(ExitCodes, OnePerOutcomeAndSuccessIsZero) {
    // Written out by hand, so an outcome added to the enum has to be added here and both counts of
    // 7 raised. The sets drop duplicates: seven entries from seven outcomes means no two share a
    // code or a name.
    const RunOutcome all[] = {OutcomeSuccess, OutcomeUnitNeedsAnotherRun, OutcomeBadCommandLine, OutcomeNoDevice,
                              OutcomeNoImage, OutcomeRefused, OutcomeLogNotWritten};
    std::set<int> codes;
    std::set<std::string> names;
    for (RunOutcome outcome : all) {
        codes.insert(ExitCodeFor(outcome));
        names.insert(OutcomeName(outcome));
    }
    EXPECT_EQ(7u, codes.size());
    EXPECT_EQ(7u, names.size());
    EXPECT_EQ(0, ExitCodeFor(OutcomeSuccess));
    // The window's code for an update left unfinished is the same.
    EXPECT_EQ(1, ExitCodeFor(OutcomeUnitNeedsAnotherRun));
}

// One thing shown: a row, or (no row) words alone; `words` fills a format.
struct Shown {
    RunEventKind kind;
    const TextRow* row;
    const wchar_t* words;
};
Shown Of(const TextRow& row, const wchar_t* words = nullptr) {
    // Derives the event's kind from where the row is shown; what is neither a status line nor a
    // question is a box. RecordOf sends an item with a row through Show, so there this kind
    // matters only in not being OutputEvent.
    const RunEventKind kind = row.place == OnUpperLine   ? UpperStatusEvent
                              : row.place == OnLowerLine ? LowerStatusEvent
                              : row.place == InQuestion  ? QuestionEvent
                                                         : BoxShownEvent;
    return {kind, &row, words};
}
Shown Output(const wchar_t* words) { return {OutputEvent, nullptr, words}; }

// A record of the texts and boxes given, each a millisecond after the last,
// and of the facts told at the end, when given.
RunRecord RecordOf(const std::vector<Shown>& shown, bool allowOlder = false, const RunFacts* facts = nullptr) {
    RunOptions options = {true, allowOlder, false, std::wstring()};
    // The run begins at tick 100 and the first item is shown at 101, so the log gives it as atMs
    // 1, the second as 2 and so on. The end tick passed to RunLogJson is on this same scale.
    BeginUnattendedRun(options, "Zelvane", "1.0.0", "s", 100);
    uint32_t tick = 100;
    for (const Shown& item : shown) {
        ++tick;
        // Output is told apart first because it has no row. Then a row decides by its place, and
        // only words without a row fall back on the item's kind; these are recorded with no row
        // noted, so they carry no text kind.
        if (item.kind == OutputEvent)
            NoteOutput(std::string(item.words, item.words + wcslen(item.words)).c_str(), tick);
        else if (item.row)
            Show(*item.row, tick, item.words);
        else if (item.kind == UpperStatusEvent)
            NoteStatusText(UpperStatusLine, item.words, -1, tick);
        else
            AnswerUnattendedBox(item.words, L" ", item.kind == QuestionEvent ? QuestionYesNoBox : WarningOkBox, tick);
    }
    // The facts must be told while the run is still active, as they are ignored afterwards, and
    // before the copy is taken, or the returned record would lack them.
    if (facts) TellRunFacts(*facts);
    RunRecord run = CurrentRun;
    CurrentRun.active = false;
    return run;
}

// Each row plays a list of texts into a record and derives the outcome from three things: the
// kinds of the texts, whether the device was changed, and the pages written.
TEST(Outcome, FromTextsAndWhetherTheDeviceWasChanged) {
    struct Row {
        const char* name;
        std::vector<Shown> shown;
        bool allowOlder;
        bool changed;
        RunOutcome outcome;
        uint32_t pagesWritten = 0;  // as the worker told it
    };
    // Some rows differ in one input only. The question about older firmware ends as refused when
    // declined, but once allowed it no longer counts and the later failure decides. A refusal
    // holds even with the device changed, as long as no page was written; with 111 pages written
    // the unit needs another run. A success text outweighs the failed reset shown before it.
    const Row rows[] = {
        {"nothing_shown", {}, false, false, OutcomeNoDevice},
        {"success", {Of(McuTexts[McuUpdatingText]), Of(McuTexts[McuUpdateOkText])}, false, true, OutcomeSuccess},
        {"success_with_failed_reset", {Of(McuTexts[ResetFailedText]), Of(McuTexts[McuUpdateOkText])}, false, true,
         OutcomeSuccess},
        // The words of a success shown for no row say nothing.
        {"words_without_a_row", {{UpperStatusEvent, nullptr, L"Firmware update ok"}}, false, false, OutcomeNoDevice},
        {"older_declined", {Of(McuTexts[OlderFirmwareQuestionText]), Of(McuTexts[McuNotUpdatedText])}, false, true,
         OutcomeRefused},
        {"older_allowed_then_failed", {Of(McuTexts[OlderFirmwareQuestionText]), Of(McuTexts[PageNotWrittenText])},
         true, true, OutcomeUnitNeedsAnotherRun},
        {"no_version_declined", {Of(McuTexts[NoVersionQuestionText]), Of(McuTexts[McuNotUpdatedText])}, true, true,
         OutcomeRefused},
        {"write_failed", {Of(McuTexts[PageCrcMismatchText])}, false, true, OutcomeUnitNeedsAnotherRun},
        {"lost_after_bootloader", {Of(McuTexts[NothingConnectedText])}, false, true, OutcomeUnitNeedsAnotherRun},
        {"not_connected", {Of(UpdateTexts[DeviceNotConnectedText])}, false, false, OutcomeNoDevice},
        {"no_image", {Of(UpdateTexts[ImageMissingText], L"Input file ZQ.bin not found")}, false, false,
         OutcomeNoImage},
        {"wrong_device", {Of(McuTexts[DeviceCodeMismatchText])}, false, false, OutcomeRefused},
        // The signature's read-back brought a device code of no known device:
        // the pages are written, so it is no refusal that left the unit as it was.
        {"incompatible_at_read_back",
         {Of(McuTexts[BootloaderIncompatibleText]), Of(McuTexts[SignatureMismatchText]),
          Of(McuTexts[McuNotUpdatedText])},
         false, true, OutcomeUnitNeedsAnotherRun, 111},
    };
    for (const Row& row : rows) {
        // Zeroed facts mean that nothing is known and nothing was written; rows without a page
        // count rely on that.
        RunFacts facts = {};
        facts.pagesWritten = row.pagesWritten;
        EXPECT_EQ(row.outcome, DeriveOutcome(RecordOf(row.shown, row.allowOlder, &facts), row.changed)) << row.name;
    }
}

// The expected times follow from a start at tick 100, five items at 101 to 105 and an end at 110.
// The first status text lasts from 1 until the next one at 5, so 4 ms, and the last from 5 to the
// end at 10, so 5 ms. The output lines and the question between them open no step.
TEST(RunLog, OneLineWithEveryEventInOrderAndItsAnswer) {
    RunFacts facts = {};
    facts.serial = "ZQ01";
    facts.deviceCodeKnown = true;
    facts.deviceCode = 0x84;
    facts.firmwareBeforeKnown = true;
    facts.firmwareBeforeMajor = 1;
    facts.firmwareBeforeMinor = 3;
    facts.firmwareImageKnown = true;
    facts.firmwareImageMajor = 1;
    facts.firmwareImageMinor = 2;
    // The versions are the facts told, not the diagnostic line's.
    RunRecord run = RecordOf({Of(McuTexts[McuUpdatingText], L"Updating Firmware    "),
                              Output(L"Application Version: 9.9\n"), Output(L"\nBootload \"is\" enabled"),
                              Of(McuTexts[OlderFirmwareQuestionText]), Of(McuTexts[McuNotUpdatedText])},
                             false, &facts);
    std::string json = RunLogJson(run, OutcomeRefused, "e", 110);
    // The question's text has a line break in it, which must appear as a backslash and an n. A raw
    // one would split the record over two lines of the log file.
    EXPECT_EQ(std::string::npos, json.find('\n'));
    const char* inOrder[] = {
        "{\"program\":\"Zelvane\",\"version\":\"1.0.0\",\"start\":\"s\",\"end\":\"e\",\"durationMs\":10",
        ",\"serial\":\"ZQ01\",\"deviceCode\":\"0x84\",\"firmwareBefore\":\"1.3\",\"firmwareAfter\":\"1.3\","
        "\"firmwareImage\":\"1.2\",\"firmwareChanged\":false,\"pagesWritten\":0,",
        "\"outcome\":\"refused\",\"exitCode\":5",
        "{\"atMs\":1,\"kind\":\"status-upper\",\"text\":\"Updating Firmware\"}",
        "{\"atMs\":2,\"kind\":\"output\",\"text\":\"Application Version: 9.9\"}",
        "{\"atMs\":3,\"kind\":\"output\",\"text\":\"Bootload \\\"is\\\" enabled\"}",
        "{\"atMs\":4,\"kind\":\"question\",\"caption\":\"Ok?\",\"text\":\"\\nReplacing with an older firmare\",\"answer\":\"No\"}",
        "\"steps\":[{\"text\":\"Updating Firmware\",\"startMs\":1,\"durationMs\":4},"
        "{\"text\":\"Firmware  not updated\",\"startMs\":5,\"durationMs\":5}]}",
    };
    // Each part is searched from the end of the one before, so the order is checked while anything
    // may stand between two parts. The last comparison then requires that nothing follows the
    // final part.
    size_t at = 0;
    for (const char* part : inOrder) {
        size_t found = json.find(part, at);
        ASSERT_NE(std::string::npos, found) << "missing or out of order: " << part << "\nin: " << json;
        at = found + strlen(part);
    }
    EXPECT_EQ(json.size(), at);
}

TEST(RunLog, EscapesControlsAndWritesUtf8) {
    RunRecord run = RecordOf({{BoxShownEvent, nullptr, L"a\tb\x01\\c\x00e9"}});
    std::string json = RunLogJson(run, OutcomeNoDevice, "e", 101);
    EXPECT_NE(std::string::npos, json.find("\"text\":\"a\\tb\\u0001\\\\c\xc3\xa9\"")) << json;
}

TEST(RunLog, PercentagesOfOneStepAreOneStep) {
    RunOptions options = {true, false, false, std::wstring()};
    BeginUnattendedRun(options, "Brannic", "1.0.0", "s", 0);
    Show(UpdateTexts[WriteStartedText], 10);
    Show(UpdateTexts[WriteProgressText], 20, L"Flash write:  001.0 %   ");
    Show(UpdateTexts[WriteProgressText], 90, L"Flash write:  100.0 %   ");
    Show(UpdateTexts[FpgaNormalText], 95);
    RunRecord run = CurrentRun;
    CurrentRun.active = false;
    std::string json = RunLogJson(run, OutcomeUnitNeedsAnotherRun, "e", 100);
    // No facts told: no device matched, no image found, nothing written.
    EXPECT_NE(std::string::npos, json.find(",\"serial\":null,\"imageBytes\":null,\"bytesWritten\":0,")) << json;
    // The step keeps the text and time of its first percentage, at 20, and lasts until a different
    // text appears at 95, hence 75 ms. The update to 100.0 % at 90 neither starts a new step nor
    // ends this one.
    EXPECT_NE(std::string::npos, json.find("{\"text\":\"Flash write:  001.0 %\",\"startMs\":20,\"durationMs\":75}"))
        << json;
    // The field must be missing altogether, not null: null is how the log says that a fact which
    // belongs to the program is unknown.
    EXPECT_EQ(std::string::npos, json.find("\"deviceCode\"")) << "Brannic has no device code";
}

// The version the log claims for the unit afterwards, from the outcome and
// the facts told: the image's after success, the one before while nothing
// that changes the flash was begun, else none; and whether it changed.
TEST(RunLog, FirmwareAfterClaimsOnlyWhatTheUnitHolds) {
    struct Row {
        const char* name;
        RunOutcome outcome;
        bool beforeKnown;
        bool imageKnown;
        uint32_t pagesWritten;
        bool flashChangeSent;
        const char* after;
        const char* changed;
    };
    // Zero pages do not by themselves mean an unchanged flash. In "signature_page_erased" no page
    // was written but a change was sent, so the version after is null and firmwareChanged is true.
    // In "changed_nothing_written" no change was sent, so the old version still stands even though
    // the unit needs another run.
    const Row rows[] = {
        {"success", OutcomeSuccess, true, true, 6, true, "\"1.4\"", "true"},
        {"success_from_erased", OutcomeSuccess, false, true, 6, true, "\"1.4\"", "true"},
        {"success_image_without_version", OutcomeSuccess, true, false, 6, true, "null", "true"},
        {"refused", OutcomeRefused, true, true, 0, false, "\"2.2\"", "false"},
        {"refused_erased", OutcomeRefused, false, true, 0, false, "null", "false"},
        {"refused_after_pages_written", OutcomeRefused, true, true, 2, true, "null", "true"},
        {"no_device", OutcomeNoDevice, true, false, 0, false, "\"2.2\"", "false"},
        {"no_image", OutcomeNoImage, true, false, 0, false, "\"2.2\"", "false"},
        // Left in its bootloader (it never came back, or the keys were not
        // set): its firmware is the one it had, known or not.
        {"changed_nothing_written", OutcomeUnitNeedsAnotherRun, true, true, 0, false, "\"2.2\"", "false"},
        {"never_came_back", OutcomeUnitNeedsAnotherRun, false, false, 0, false, "null", "false"},
        {"signature_page_erased", OutcomeUnitNeedsAnotherRun, true, true, 0, true, "null", "true"},
        {"changed_midway", OutcomeUnitNeedsAnotherRun, true, true, 3, true, "null", "true"},
    };
    for (const Row& row : rows) {
        RunFacts facts = {};
        facts.firmwareBeforeKnown = row.beforeKnown;
        // The two versions differ, 2.2 before and 1.4 in the image, so the value in the log shows
        // which of them was used. They are filled in even when marked unknown, so a log that
        // ignored the known flags would fail.
        facts.firmwareBeforeMajor = 2;
        facts.firmwareBeforeMinor = 2;
        facts.firmwareImageKnown = row.imageKnown;
        facts.firmwareImageMajor = 1;
        facts.firmwareImageMinor = 4;
        facts.pagesWritten = row.pagesWritten;
        facts.flashChangeSent = row.flashChangeSent;
        // The record has no events and the outcome is passed in, not derived, so these fields
        // depend on the outcome and the facts alone.
        std::string json = RunLogJson(RecordOf({}, false, &facts), row.outcome, "e", 200);
        // The commas on both sides pin the whole value: 6 pages cannot match a logged 60.
        EXPECT_NE(std::string::npos, json.find(",\"firmwareAfter\":" + std::string(row.after) + ",")) << row.name
                                                                                                    << "\n" << json;
        EXPECT_NE(std::string::npos, json.find(",\"firmwareChanged\":" + std::string(row.changed) + ","))
            << row.name << "\n" << json;
        EXPECT_NE(std::string::npos, json.find(",\"pagesWritten\":" + std::to_string(row.pagesWritten) + ","))
            << row.name;
    }
}

TEST(RunLog, FactsToldOutsideARunAreIgnoredAndALaterTellingReplaces) {
    RunFacts first = {};
    first.serial = "ZQ\"01";
    first.imageBytesKnown = true;
    first.imageBytes = 4101;
    first.bytesWritten = 64;
    // Told once the run has ended (or in a windowed update): nothing is kept.
    RecordOf({});
    // RecordOf has just begun and ended an empty run, so the record is blank and inactive.
    // Anything found in it after this call would have come from the call itself.
    TellRunFacts(first);
    EXPECT_FALSE(CurrentRun.serialKnown);
    EXPECT_EQ(0u, CurrentRun.facts.bytesWritten);

    RunOptions options = {true, false, false, std::wstring()};
    BeginUnattendedRun(options, "Brannic", "1.0.0", "s", 0);
    char serial[8] = "ZQ\"01";
    TellRunFacts(first);
    // The serial is copied: the worker's buffer may change or go.
    serial[0] = 'X';
    // The second telling points at the local buffer, which now reads XQ"01, and gives 4101 bytes
    // instead of 64. The buffer is changed again right after the call: a log that showed XY"01
    // would prove that the pointer had been kept, and 64 that the first telling had not been
    // replaced.
    first.serial = serial;
    first.bytesWritten = 4101;
    TellRunFacts(first);
    serial[1] = 'Y';
    RunRecord run = CurrentRun;
    CurrentRun.active = false;
    std::string json = RunLogJson(run, OutcomeSuccess, "e", 10);
    EXPECT_NE(std::string::npos, json.find(",\"serial\":\"XQ\\\"01\",\"imageBytes\":4101,\"bytesWritten\":4101,"))
        << json;
    EXPECT_EQ(std::string::npos, json.find("firmware")) << "Brannic has no firmware versions";
}

// The writer is a plain function with no state of its own, so the lines gather in this global.
// Clear it before installing the writer, or lines from an earlier test are counted too.
std::vector<std::string> ErrorLines;
void KeepErrorLine(const std::string& line) { ErrorLines.push_back(line); }

TEST(RunLog, AppendsOneLinePerRunAndFailsWhereItCannotWrite) {
    support::ScratchDirectory scratch("unattended_log", false);
    ASSERT_TRUE(scratch.Ready());
    std::string path = scratch.Path() + "/runs.log";
    std::wstring wide(path.begin(), path.end());
    ASSERT_TRUE(AppendLogLine(wide, "{\"a\":1}"));
    ASSERT_TRUE(AppendLogLine(wide, "{\"a\":2}"));
    // Opened as binary so that the \r\n ending each line reaches the comparison unchanged. Both
    // lines must be there, which shows that the second call added to the file and did not replace
    // it.
    std::ifstream log(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ("{\"a\":1}\r\n{\"a\":2}\r\n", all);

    std::string missing = scratch.Path() + "/no/such/folder/runs.log";
    EXPECT_FALSE(AppendLogLine(std::wstring(missing.begin(), missing.end()), "{}"));
    // A run whose log cannot be written ends with the log's own code.
    RunOptions options = {true, false, true, std::wstring(missing.begin(), missing.end())};
    BeginUnattendedRun(options, "Brannic", "1.0.0", "s", 0);
    Show(UpdateTexts[UpdateOkText], 5);
    RunOutcome outcome = OutcomeSuccess;
    ErrorLines.clear();
    SetStandardErrorWriter(KeepErrorLine);
    // The run showed a success text, yet the log's failure takes over both the returned code and
    // `outcome`. The missing folder is not created.
    EXPECT_EQ(ExitCodeFor(OutcomeLogNotWritten), FinishUnattendedRun(options, true, "e", 6, &outcome));
    // Takes the test's writer out again, so that later tests do not add to ErrorLines.
    SetStandardErrorWriter(nullptr);
    EXPECT_EQ(OutcomeLogNotWritten, outcome);
    EXPECT_FALSE(UnattendedRunActive());
    EXPECT_EQ(2u, ErrorLines.size()) << "the outcome and the line go to the standard error";
}

}  // namespace

namespace {

// Whether `json` is one JSON value of the shapes the log writes: objects,
// arrays, strings with their escapes, numbers, true, false, null.
bool ValidJson(const std::string& json) {
    // One position is shared by every level of the recursion. Each call to `value` reads exactly
    // one value and leaves `at` just past it, or returns false; std::function is what lets the
    // lambda call itself.
    size_t at = 0;
    std::function<bool()> value = [&]() -> bool {
        if (at >= json.size()) return false;
        char c = json[at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at;
            if (at < json.size() && json[at] == close) return ++at, true;
            while (true) {
                // An object differs from an array only in the key before each item. The key is
                // checked for its opening quote, read as a string by the same function, and must
                // be followed by a colon.
                if (c == '{') {
                    if (at >= json.size() || json[at] != '"') return false;
                    if (!value()) return false;
                    if (at >= json.size() || json[at++] != ':') return false;
                }
                if (!value()) return false;
                if (at >= json.size()) return false;
                if (json[at] == close) return ++at, true;
                // After an item comes either the closing bracket or a comma. A comma before the
                // closing bracket is refused on the next turn, since a bracket starts neither a
                // key nor a value.
                if (json[at++] != ',') return false;
            }
        }
        if (c == '"') {
            for (++at; at < json.size(); ++at) {
                if (json[at] == '\\') {
                    ++at;
                } else if (json[at] == '"') {
                    return ++at, true;
                } else if (static_cast<unsigned char>(json[at]) < 0x20) {
                    // A raw control character, such as a line break, is not allowed inside a JSON
                    // string. The cast above keeps UTF-8 bytes of 0x80 and more from turning
                    // negative and being taken for one.
                    return false;
                }
            }
            return false;
        }
        for (const char* word : {"true", "false", "null"})
            if (json.compare(at, strlen(word), word) == 0) return at += strlen(word), true;
        // A number is taken as a run of digits and minus signs; fractions and exponents are not
        // read. That fits the log's whole numbers, as it writes versions and the device code as
        // strings.
        const size_t start = at;
        while (at < json.size() && (isdigit(static_cast<unsigned char>(json[at])) || json[at] == '-')) ++at;
        return at > start;
    };
    // The whole text must be used up, so a second value or stray characters after the first make
    // it invalid.
    return value() && at == json.size();
}

// The number a field holds, or -1 when it is absent.
long long NumberField(const std::string& json, const std::string& name) {
    // The quotes and colon make this match a field and not words shown in the run: a quote inside
    // a text is written with a backslash, which breaks the pattern. -1 marks an absent field, so
    // it stays distinct from a count of 0.
    const std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    return at == std::string::npos ? -1 : atoll(json.c_str() + at + key.size());
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(RunLog, AnEventRepeatedInARowIsWrittenOnceWithItsCount) {
    RunOptions options = {true, false, false, std::wstring()};
    BeginUnattendedRun(options, "Brannic", "1.0.0", "s", 0);
    Show(UpdateTexts[WriteStartedText], 1);
    // The repeats run from tick 10 to 10 + 999 = 1009, the times expected as atMs and lastAtMs.
    for (uint32_t i = 0; i < 1000; ++i) Show(UpdateTexts[QueueCheckFailedText], 10 + i);
    // Another caption is another box; the same text again later is a new event.
    AnswerUnattendedBox(L"Error Checking Queue", L"Critical Error!!! ", WarningOkBox, 2000);
    Show(UpdateTexts[QueueCheckFailedText], 2001);
    Show(UpdateTexts[WriteProgressText], 3000, L"Flash write:  010.0 %   ");
    Show(UpdateTexts[WriteProgressText], 3001, L"Flash write:  010.0 %");
    RunRecord run = CurrentRun;
    CurrentRun.active = false;
    // Seven different moments of showing fold to five events: the start, the thousand repeats as
    // one, the box with another caption, the same text coming back after it, and the two progress
    // texts that differ only in trailing blanks.
    ASSERT_EQ(5u, run.events.size());
    std::string json = RunLogJson(run, OutcomeUnitNeedsAnotherRun, "e", 4000);
    EXPECT_NE(std::string::npos, json.find("{\"atMs\":10,\"kind\":\"box\",\"caption\":\" \",\"text\":\"Error Checking "
                                           "Queue\",\"count\":1000,\"lastAtMs\":1009}"))
        << json;
    EXPECT_NE(std::string::npos, json.find("{\"atMs\":2001,\"kind\":\"box\",\"caption\":\" \",\"text\":\"Error "
                                           "Checking Queue\"}"))
        << json;
    // The padding does not make a text another one.
    EXPECT_NE(std::string::npos, json.find("\"text\":\"Flash write:  010.0 %\",\"count\":2,\"lastAtMs\":3001}"))
        << json;
    EXPECT_TRUE(ValidJson(json)) << json;
}

// A storm of texts that never repeat in a row: the line stays within its
// limit, whole items only, valid JSON, with what was left out counted, and
// the outcome still sees a text that came after the record was full.
TEST(RunLog, ALineStaysWithinItsLimitWhateverTheRunShowed) {
    struct Row {
        const char* name;
        uint32_t pairs;  // of alternating texts
    };
    // The sizes reach three stages: 21 texts that all fit, 6001 that are kept at least in part but
    // overrun the line, and 400001 that also test the limit on kept events.
    for (const Row& row : {Row{"fits", 10}, Row{"cut", 3000}, Row{"beyond_what_is_kept", 200000}}) {
        SCOPED_TRACE(row.name);
        RunOptions options = {true, false, false, std::wstring()};
        BeginUnattendedRun(options, "Brannic", "1.0.0", "s", 0);
        uint32_t tick = 0;
        for (uint32_t i = 0; i < row.pairs; ++i) {
            // Two texts in turn, because the same one repeated would fold into a single event with
            // a count and the record would never fill.
            Show(UpdateTexts[SpeedRetransmitText], ++tick);
            Show(UpdateTexts[SpeedSelectedText], ++tick);
        }
        Show(UpdateTexts[UpdateOkText], ++tick);
        RunRecord run = CurrentRun;
        CurrentRun.active = false;
        EXPECT_LE(run.events.size(), KeptEventsLimit);
        // The success text is the very last one shown. In the largest case it comes long after the
        // kept events may have reached their limit, so the outcome must not depend on finding it
        // among them.
        EXPECT_EQ(OutcomeSuccess, DeriveOutcome(run, true));
        std::string json = RunLogJson(run, OutcomeSuccess, "e", tick + 1);
        // The 2 is for the \r\n added when the line is written; the limit covers the whole line in
        // the file.
        EXPECT_LE(json.size() + 2, LogLineLimitBytes);
        EXPECT_TRUE(ValidJson(json)) << json.substr(json.size() > 300 ? json.size() - 300 : 0);
        // Each event object opens with atMs and each step has one startMs, so counting these keys
        // counts the items. A folded event's lastAtMs does not match the pattern.
        const long long shown = static_cast<long long>(Occurrences(json, "{\"atMs\":"));
        const long long steps = static_cast<long long>(Occurrences(json, "\"startMs\":"));
        // Two texts a pair plus the final success: 3000 pairs give 6001. Each text is both an
        // event and a step of its own here, so written and omitted items must add up to this same
        // total in both lists.
        const long long total = 2LL * row.pairs + 1;
        const long long eventsOmitted = NumberField(json, "eventsOmitted");
        const long long stepsOmitted = NumberField(json, "stepsOmitted");
        if (row.pairs == 10) {
            EXPECT_EQ(total, shown);
            EXPECT_EQ(-1, eventsOmitted) << "nothing was left out";
            EXPECT_EQ(-1, stepsOmitted);
        } else {
            EXPECT_GT(shown, 100);
            EXPECT_GT(steps, 100);
            EXPECT_EQ(total, shown + eventsOmitted);
            EXPECT_EQ(total, steps + stepsOmitted);
            // Guards the other side of the limit: a line cut far too short would satisfy every
            // check above, so it must come within 400 bytes of the allowed length.
            EXPECT_GT(json.size() + 2, LogLineLimitBytes - 400) << "the space for events was not used";
        }
    }
}

TEST(RunLog, IsOpenedBeforeTheRunAndAFailureLaterPutsTheOutcomeOnTheStandardError) {
    support::ScratchDirectory scratch("unattended_log_open", false);
    ASSERT_TRUE(scratch.Ready());
    const std::string missing = scratch.Path() + "/no/such/folder/runs.log";
    RunOptions options = {true, false, true, std::wstring(missing.begin(), missing.end())};
    EXPECT_FALSE(OpenRunLog(options));
    // One line whatever the name holds.
    EXPECT_EQ("Zelvane: the log \"C:\\runs\\x0A\\x0D\\x01.log\" cannot be opened for writing; nothing was done "
              "(exit code 6)",
              LogNotOpenedLine("Zelvane", L"C:\\runs\n\r\x01.log"));
    RunOptions none = {true, false, false, std::wstring()};
    EXPECT_TRUE(OpenRunLog(none)) << "a run without a log has none to open";

    // The log could be opened, but what is written to it never lands.
    FILE* full = fopen("/dev/full", "ab");
    // /dev/full can be opened, but each write to it fails as if the disk were full. Where it does
    // not exist only the rest of the test is skipped; the checks above have already run.
    if (!full) GTEST_SKIP() << "no /dev/full here";
    fclose(full);
    ErrorLines.clear();
    SetStandardErrorWriter(KeepErrorLine);
    RunOptions toFull = {true, false, true, L"/dev/full"};
    ASSERT_TRUE(OpenRunLog(toFull));
    BeginUnattendedRun(toFull, "Brannic", "1.0.0", "s", 0);
    Show(UpdateTexts[UpdateOkText], 5);
    RunOutcome outcome = OutcomeSuccess;
    // The caller gets the log's code and outcome, although the update itself went through. The
    // update's own result survives only in the two lines on the standard error.
    EXPECT_EQ(ExitCodeFor(OutcomeLogNotWritten), FinishUnattendedRun(toFull, true, "e", 6, &outcome));
    SetStandardErrorWriter(nullptr);
    EXPECT_EQ(OutcomeLogNotWritten, outcome);
    ASSERT_EQ(2u, ErrorLines.size());
    EXPECT_EQ("Brannic: the log \"/dev/full\" could not be written; the run's outcome: success (exit code 0 had the "
              "log been written); its line follows",
              ErrorLines[0]);
    // The second line is the log line itself, starting at its first character. It still says
    // success with exit code 0, because it describes the update and not the failed write.
    EXPECT_EQ(0u, ErrorLines[1].find("{\"program\":\"Brannic\"")) << ErrorLines[1];
    EXPECT_NE(std::string::npos, ErrorLines[1].find("\"outcome\":\"success\",\"exitCode\":0")) << ErrorLines[1];
}

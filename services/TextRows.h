// One row of a table of texts: an id's words, where they show, and what
// they say of an unattended run. Each program keeps its own table, indexed
// by its ids (fpga/UpdateTexts.cpp, mcu/McuTexts.cpp), and the shell its own
// (shell/ShellTexts.cpp); device code names what happened by an id, ShowTextRow
// turns the row into what is drawn or asked, and an unattended run reads the
// row it was shown for, never the words.
#ifndef KIT_SERVICES_TEXT_ROWS_H
#define KIT_SERVICES_TEXT_ROWS_H

#include "Services.h"

// What a text says of an unattended run.
enum TextKind {
    UnknownText,
    ShellText,         // the shell's own boxes and the close question: cannot arise unattended
    ProgressText,      // a step or a note; says nothing of the outcome by itself
    SuccessText,
    NotUpdatedText,    // the run failed, without saying why
    NoDeviceText,
    NoImageText,
    RefusedText,       // refused by identity or version
    DeviceFailureText, // a command or transfer failed
    TextKindCount
};

enum TextPlace {
    OnUpperLine,
    OnLowerLine,
    InBox,
    InQuestion,  // a Yes/No box
    AsCaption    // the caption of the shell's About box
};

// What fills a row's format, when its words are one.
enum TextFill {
    NoFill,
    FillFileName,    // %s: a file's name
    FillPercentage,  // the percentage written and '%'
    FillReason       // %s: the shell's reason, and its usage
};

// How an unattended run answers a question.
enum UnattendedAnswer {
    UnattendedNo,                  // No, whatever the command line says
    UnattendedYesWhenOlderAllowed  // Yes with --allow-older, else No
};

struct TextRow {
    const wchar_t* text;      // the words; a format when `fill` says so
    TextPlace place;
    int width;                // status lines: drawn padded to it; 0: the words as they are
    const wchar_t* caption;   // boxes and questions
    MessageBoxKind box;       // boxes; a question is QuestionYesNoBox
    QuestionDefault answerDefault;  // questions: the button Enter presses
    UnattendedAnswer unattended;    // questions
    TextKind kind;
    const char* output;       // a diagnostic line written to standard output just before it shows; null: none
    TextFill fill;
    const char* guide;        // a format's words as the operator's guide writes them (placeholders <name>)
};

// Row makers for the tables.
constexpr TextRow UpperRow(const wchar_t* text, int width, TextKind kind) {
    return {text, OnUpperLine, width, nullptr, WarningOkBox, YesIsDefault, UnattendedNo, kind, nullptr, NoFill, nullptr};
}
constexpr TextRow LowerRow(const wchar_t* text, int width, TextKind kind) {
    return {text, OnLowerLine, width, nullptr, WarningOkBox, YesIsDefault, UnattendedNo, kind, nullptr, NoFill, nullptr};
}
constexpr TextRow BoxRow(const wchar_t* text, const wchar_t* caption, TextKind kind, MessageBoxKind box = WarningOkBox) {
    return {text, InBox, 0, caption, box, YesIsDefault, UnattendedNo, kind, nullptr, NoFill, nullptr};
}
constexpr TextRow QuestionRow(const wchar_t* text, const wchar_t* caption, QuestionDefault answerDefault,
                           UnattendedAnswer unattended, TextKind kind, const char* output = nullptr) {
    return {text, InQuestion, 0, caption, QuestionYesNoBox, answerDefault, unattended, kind, output, NoFill, nullptr};
}
constexpr TextRow Filled(TextRow row, TextFill fill, const char* guide) {
    row.fill = fill;
    row.guide = guide;
    return row;
}

// Draws or shows `row`, with `filled` (its format filled in) for its words
// when given: a status line padded to the row's width, a box, or a question,
// whose answer it returns (AnswerOk for the rest). The row's diagnostic line
// goes to standard output first, and the row is told to the unattended run
// (NoteTextRow) before its words reach the services.
MessageBoxAnswer ShowTextRow(const TextRow& row, const wchar_t* filled = nullptr);

// The row the next status text or box is shown for; an unattended run's
// record takes it with that text (Unattended.cpp), and ignores it otherwise.
void NoteTextRow(const TextRow* row);

// The answer an unattended run gives a box of `kind` shown for `row` (null:
// a box of no row): OK for an OK box; for a question what its row says, No
// for a question of no row.
MessageBoxAnswer PolicyAnswer(const TextRow* row, MessageBoxKind kind, bool allowOlder);

#endif

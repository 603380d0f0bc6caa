// Shared by both programs and every binding of the services.
#include "Services.h"
#include "TextRows.h"

#include <wchar.h>

// Copies the text up to its end or the width and fills the rest with blanks: with width 6, "Done"
// goes on as "Done" and two blanks, count 6.
void DrawPaddedStatusLine(StatusLine line, const wchar_t* text, int width) {
    wchar_t padded[128];
    // One of the 128 elements is kept for the closing null, so a width of 200 draws 127
    // characters.
    if (width > 127) width = 127;
    int i = 0;
    for (; i < width && text[i] != 0; ++i) padded[i] = text[i];
    for (; i < width; ++i) padded[i] = L' ';
    padded[width] = 0;
    DrawStatusLine(line, padded, width);
}

MessageBoxAnswer ShowTextRow(const TextRow& row, const wchar_t* filled) {
    const wchar_t* words = filled ? filled : row.text;
    if (row.output) WriteStandardOutput(row.output);
    NoteTextRow(&row);
    MessageBoxAnswer answer = AnswerOk;
    switch (row.place) {
    case OnUpperLine:
    case OnLowerLine: {
        const StatusLine line = row.place == OnUpperLine ? UpperStatusLine : LowerStatusLine;
        // Width 0 passes on the words' own length, so they are neither padded nor cut here.
        if (row.width == 0)
            DrawStatusLine(line, words, static_cast<int>(wcslen(words)));
        else
            DrawPaddedStatusLine(line, words, row.width);
        break;
    }
    case InBox:
        ShowMessageBox(words, row.caption, row.box);
        break;
    case InQuestion:
        answer = ShowMessageBox(words, row.caption, QuestionYesNoBox, row.answerDefault);
        break;
    case AsCaption:
        break;
    }
    // Clears the note, so that a later text without a row is not taken for this one.
    NoteTextRow(nullptr);
    return answer;
}

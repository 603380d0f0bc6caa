// The shell's services over Win32, called from the worker thread.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include "Services.h"
#include "ShellWindow.h"

void DrawStatusLine(StatusLine line, const wchar_t* text, int count) {
    if (count < 0) count = (int)wcslen(text);
    HDC context = GetDC(MainWindow);
    TextOutW(context, 10, line == UpperStatusLine ? 10 : 40, text, count);
    ReleaseDC(MainWindow, context);
}

MessageBoxAnswer ShowMessageBox(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind) {
    UINT type = MB_OK | MB_ICONWARNING;
    if (kind == InformationOkBox) type = MB_OK | MB_ICONINFORMATION;
    if (kind == QuestionYesNoBox) type = MB_YESNO;
    switch (MessageBoxW(NULL, text, caption, type)) {
    case IDYES:
        return AnswerYes;
    case IDNO:
        return AnswerNo;
    default:
        return AnswerOk;
    }
}

void CloseMainWindow() { PostMessageW(MainWindow, WM_CLOSE_FROM_WORKER, 0, 0); }

void EndProcess(uint32_t exitCode) { ExitProcess(exitCode); }

void WriteStandardOutput(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

uint32_t TickCount() { return GetTickCount(); }

void Pause(uint32_t milliseconds) { Sleep(milliseconds); }

// The shell's services over Win32, called from the worker thread.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "KeptStatusLines.h"
#include "Services.h"
#include "Sha256.h"
#include "ShellWindow.h"
#include "UpdateGate.h"
#include "resource.h"

// The release pin's resource: 64 bytes, as tools/dist/dist.py writes them
// into a release's Brannic.exe (and ./kit verify reads them): the marker
// below, a 32-bit kind (0 none, as built; 1 pinned), 4 bytes of 0, the
// stored image's size (64 bits) and its SHA-256, numbers little-endian.
// The marker is compared in two parts, so that it stands in the program's
// file once, in the resource, where dist finds it.
static const char ReleasePinMarkerHead[] = "ZQKIT-IM";
static const char ReleasePinMarkerTail[] = "AGE-PIN";
static const DWORD ReleasePinSize = 64;

static uint64_t LittleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

bool ReadReleasePin(ReleasePin* pin) {
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(IDR_RELEASE_PIN), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (found == NULL || SizeofResource(NULL, found) != ReleasePinSize) return false;
    HGLOBAL loaded = LoadResource(NULL, found);
    const uint8_t* data = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : NULL;
    if (data == NULL || memcmp(data, ReleasePinMarkerHead, 8) != 0 || memcmp(data + 8, ReleasePinMarkerTail, 8) != 0)
        return false;
    if (LittleEndian(data + 16, 4) != 1) return false;
    pin->imageSize = LittleEndian(data + 24, 8);
    memcpy(pin->imageSha256, data + 32, sizeof pin->imageSha256);
    return true;
}

std::string ProgramFileSha256() {
    static wchar_t path[32768];
    DWORD length = GetModuleFileNameW(NULL, path, sizeof path / sizeof path[0]);
    if (length == 0 || length >= sizeof path / sizeof path[0]) return std::string();
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    Sha256 sum;
    Sha256Begin(&sum);
    static uint8_t buffer[65536];
    DWORD got = 0;
    bool whole = true;
    for (;;) {
        if (!ReadFile(file, buffer, sizeof buffer, &got, NULL)) {
            whole = false;
            break;
        }
        if (got == 0) break;
        Sha256Add(&sum, buffer, got);
    }
    CloseHandle(file);
    if (!whole) return std::string();
    uint8_t digest[32];
    char hex[65];
    Sha256End(&sum, digest);
    Sha256Hex(digest, hex);
    return hex;
}

// The line's strip, from the text's start to the client area's right edge
// and one character cell high, is painted in the background colour before the
// text is drawn: in the proportional font the trailing blanks of a shorter
// text need not reach as far as a longer text did. The worker draws through
// the window's device context, a repaint through its paint context: the same
// place, font and strip either way.
void PaintStatusLine(HDC context, StatusLine line, const wchar_t* text, int count) {
    const int x = 10;
    const int y = line == UpperStatusLine ? 10 : 40;
    RECT client;
    TEXTMETRICW metrics;
    if (GetClientRect(MainWindow, &client) && GetTextMetricsW(context, &metrics) && client.right > x) {
        RECT strip = {x, y, client.right, y + metrics.tmHeight};
        ExtTextOutW(context, x, y, ETO_OPAQUE, &strip, L"", 0, NULL);
    }
    TextOutW(context, x, y, text, count);
}

namespace {

// The worker's drawing of a new text, made under the kept texts' lock.
void DrawThroughWindowContext(StatusLine line, const wchar_t* text, int count, void*) {
    HDC context = GetDC(MainWindow);
    PaintStatusLine(context, line, text, count);
    ReleaseDC(MainWindow, context);
}

}  // namespace

void DrawStatusLine(StatusLine line, const wchar_t* text, int count) {
    if (count < 0) count = (int)wcslen(text);
    if (UnattendedRunActive()) NoteStatusText(line, text, count, GetTickCount());
    // After the window was closed during the last steps of an update.
    if (!IsWindow(MainWindow)) return;
    // Kept for the window's repaints, and drawn now.
    KeepAndDrawStatusText(line, text, count, DrawThroughWindowContext, NULL);
    // Wine keeps a window's drawing in a copy of its own and sends it to the
    // display when a thread of the program looks for messages (and now and
    // then at a later drawing, which shows the text before and not the one
    // just drawn). The worker draws while the window thread waits, so its
    // text is sent here, whole: GDI's own batch first (all Windows needs),
    // then a look at the worker's message queue that waits for nothing and
    // takes no message.
    GdiFlush();
    MsgWaitForMultipleObjectsEx(0, NULL, 0, QS_ALLINPUT, 0);
}

std::atomic<HWND> WorkerBoxWindow(NULL);

namespace {

// The box being shown on this thread, the hook that catches its window and
// the one that takes the request to bring it forward.
thread_local std::atomic<HWND>* BoxBeingShown = nullptr;
thread_local HHOOK BoxHook = NULL;
thread_local HHOOK ForwardHook = NULL;

// The atom of the dialog class, which message boxes are made of.
const DWORD DialogClassAtom = 32770;

LRESULT CALLBACK CatchBoxWindow(int code, WPARAM wParam, LPARAM lParam) {
    HWND window = (HWND)wParam;
    if (code == HCBT_CREATEWND && BoxBeingShown && BoxBeingShown->load() == NULL &&
        GetClassLongW(window, GCW_ATOM) == DialogClassAtom)
        BoxBeingShown->store(window);
    return CallNextHookEx(BoxHook, code, wParam, lParam);
}

// Runs in the box's own modal loop, on the thread that shows it. Activated
// from another thread, the box comes to the front with an active title but
// the keyboard may stay with the window that had it (seen under Wine: Enter
// and Escape then do nothing); its own thread activates it and gives its
// default button the focus, so that Enter presses that button and Escape
// closes the box, as on a box never left.
LRESULT CALLBACK TakeForwardRequest(int code, WPARAM wParam, LPARAM lParam) {
    MSG* message = (MSG*)lParam;
    if (code == MSGF_DIALOGBOX && message->message == WM_BRING_BOX_FORWARD && BoxBeingShown &&
        message->hwnd != NULL && message->hwnd == BoxBeingShown->load()) {
        HWND box = message->hwnd;
        SetForegroundWindow(box);
        SetActiveWindow(box);
        LRESULT defaultId = SendMessageW(box, DM_GETDEFID, 0, 0);
        HWND button = HIWORD(defaultId) == DC_HASDEFID ? GetDlgItem(box, LOWORD(defaultId)) : NULL;
        // Away first: a focus already on the button would not be given again.
        SetFocus(box);
        if (button != NULL) SendMessageW(box, WM_NEXTDLGCTL, (WPARAM)button, TRUE);
        return TRUE;
    }
    return CallNextHookEx(ForwardHook, code, wParam, lParam);
}

}  // namespace

int ShowNotedMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type,
                        std::atomic<HWND>& box) {
    box.store(NULL);
    BoxBeingShown = &box;
    BoxHook = SetWindowsHookExW(WH_CBT, CatchBoxWindow, NULL, GetCurrentThreadId());
    ForwardHook = SetWindowsHookExW(WH_MSGFILTER, TakeForwardRequest, NULL, GetCurrentThreadId());
    int pressed = MessageBoxW(owner, text, caption, type);
    if (ForwardHook != NULL) UnhookWindowsHookEx(ForwardHook);
    ForwardHook = NULL;
    if (BoxHook != NULL) UnhookWindowsHookEx(BoxHook);
    BoxHook = NULL;
    BoxBeingShown = nullptr;
    box.store(NULL);
    return pressed;
}

MessageBoxAnswer ShowMessageBox(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind,
                                QuestionDefault questionDefault) {
    UINT type = MB_OK | MB_ICONWARNING;
    if (kind == InformationOkBox) type = MB_OK | MB_ICONINFORMATION;
    if (kind == QuestionYesNoBox) type = MB_YESNO | (questionDefault == NoIsDefault ? MB_DEFBUTTON2 : 0);
    NoteWorkerBoxShown();
    // Unattended: the box goes into the run's log and the policy answers.
    if (UnattendedRunActive()) {
        MessageBoxAnswer answer = AnswerUnattendedBox(text, caption, kind, GetTickCount());
        NoteWorkerBoxClosed();
        return answer;
    }
    int pressed = ShowNotedMessageBox(NULL, text, caption, type, WorkerBoxWindow);
    NoteWorkerBoxClosed();
    switch (pressed) {
    case IDYES:
        return AnswerYes;
    case IDNO:
        return AnswerNo;
    default:
        return AnswerOk;
    }
}

void CloseMainWindow() { PostMessageW(MainWindow, WM_CLOSE_FROM_WORKER, 0, 0); }

// Unattended, the process ends with the code of the run's outcome, once its
// log has been written.
void EndProcess(uint32_t exitCode) {
    if (UnattendedRunActive())
        exitCode = (uint32_t)FinishUnattendedRun(ProgramOptions, UpdateReachedChangingDevice(), UtcTimeNow(),
                                                 GetTickCount());
    ExitProcess(exitCode);
}

std::string UtcTimeNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

void WriteStandardErrorLine(const std::string& line) {
    // A windowed program started from a prompt has no standard error of its
    // own unless it was redirected; it then writes to the prompt's console.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == NULL || error == INVALID_HANDLE_VALUE) {
        if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
        error = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, 0, NULL);
        if (error == INVALID_HANDLE_VALUE) return;
        SetStdHandle(STD_ERROR_HANDLE, error);
    }
    const std::string whole = line + "\r\n";
    DWORD written = 0;
    WriteFile(error, whole.data(), (DWORD)whole.size(), &written, NULL);
}

// Unattended, the diagnostic lines go into the run's log as well: a windowed
// program has no console.
void WriteStandardOutput(const char* text) {
    if (UnattendedRunActive()) NoteOutput(text, GetTickCount());
    fputs(text, stdout);
    fflush(stdout);
}

uint32_t TickCount() { return GetTickCount(); }

void Pause(uint32_t milliseconds) { Sleep(milliseconds); }

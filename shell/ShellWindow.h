// Process-wide values of the Win32 shell, written by the window thread during
// start-up before any worker exists and only read afterwards.
#ifndef KIT_SHELL_WINDOW_H
#define KIT_SHELL_WINDOW_H

#include <windows.h>

#include <atomic>
#include <string>

#include "Unattended.h"

extern HINSTANCE ProgramInstance;
extern HWND MainWindow;

// The program's command line, read at start-up.
extern RunOptions ProgramOptions;
// The current time in UTC, as the run's log gives it (2026-12-24T10:15:00.123Z).
std::string UtcTimeNow();
// Writes a line and its line break to the standard error: the one the
// program was given, else the console of the prompt it was started from.
void WriteStandardErrorLine(const std::string& line);

// Posted by a worker that wants the main window gone; the window procedure
// destroys the window without asking anything.
#define WM_CLOSE_FROM_WORKER (WM_APP + 1)
// Posted by the update gate from the worker's thread (UpdateGate.h,
// WindowThreadRequest): withdraw the close question; take up the close
// request that waited for the worker's box.
#define WM_WITHDRAW_CLOSE_QUESTION (WM_APP + 2)
#define WM_TAKE_CLOSE_REQUEST_AGAIN (WM_APP + 3)

// Draws a status line's text through `context` as every drawing of it is
// made: at x 10, y 10 or 40, its strip to the client area's right edge
// cleared first.
void PaintStatusLine(HDC context, StatusLine line, const wchar_t* text, int count);

// Posted to a box shown by ShowNotedMessageBox, from any thread: the box's
// own thread brings it to the front and gives it the keyboard focus.
#define WM_BRING_BOX_FORWARD (WM_APP + 4)

// MessageBoxW, keeping the box's window in `box` while it is shown (NULL
// before it is made and once it is closed), so that another thread can find
// it; the box takes WM_BRING_BOX_FORWARD. Runs on the thread that shows the
// box.
int ShowNotedMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type,
                        std::atomic<HWND>& box);
// The SHA-256 of the program's own file, as 64 hex digits; empty when it
// could not be read. For the unattended run's log.
std::string ProgramFileSha256();

// The worker's box now open, or NULL.
extern std::atomic<HWND> WorkerBoxWindow;

#endif

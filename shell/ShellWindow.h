// Process-wide values of the Win32 shell, written by the window thread during
// start-up before any worker exists and only read afterwards.
#ifndef KIT_SHELL_WINDOW_H
#define KIT_SHELL_WINDOW_H

#include <windows.h>

extern HINSTANCE ProgramInstance;
extern HWND MainWindow;

// Posted by a worker that wants the main window gone; the window procedure
// destroys the window without asking anything.
#define WM_CLOSE_FROM_WORKER (WM_APP + 1)

#endif

// The window shell both programs share: start-up, the main window procedure,
// the About box and the Update Firmware command, which runs the program's
// UpdateWorker on a thread of its own.
#include <windows.h>

#include "Services.h"
#include "ShellWindow.h"
#include "UpdateGate.h"
#include "resource.h"

#define MAX_LOADSTRING 100

HINSTANCE ProgramInstance = NULL;
HWND MainWindow = NULL;

static WCHAR Title[MAX_LOADSTRING];
static WCHAR WindowClassName[MAX_LOADSTRING];

static const wchar_t UpdateRunningText[] = L"An update is already running.";
static const wchar_t CloseWhileUpdatingText[] =
    L"An update is running. Closing now leaves the device's flash incomplete. Close anyway?";

static DWORD WINAPI UpdateThreadProc(LPVOID) {
    DWORD exitCode = UpdateWorker(NULL);
    EndUpdate();
    return exitCode;
}

// Starts one worker unless an update already runs.
static void StartUpdate() {
    if (!TryBeginUpdate()) {
        MessageBoxW(NULL, UpdateRunningText, L" ", MB_OK | MB_ICONWARNING);
        return;
    }
    DWORD threadId = 0;
    HANDLE thread = CreateThread(NULL, 0, UpdateThreadProc, NULL, 0, &threadId);
    if (thread == NULL) {
        EndUpdate();
        return;
    }
    CloseHandle(thread);
}

// Between updates the window goes at once; during one the user is asked first,
// since the update stops wherever it stands.
static void CloseOnRequest(HWND window) {
    if (UpdateRunning() &&
        MessageBoxW(NULL, CloseWhileUpdatingText, L" ", MB_YESNO | MB_ICONWARNING) != IDYES) {
        return;
    }
    DestroyWindow(window);
}

static INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    }
    return FALSE;
}

static LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDM_ABOUT:
            DialogBoxParamW(ProgramInstance, MAKEINTRESOURCEW(IDD_ABOUTBOX), window, AboutProc, 0);
            return 0;
        case IDM_EXIT:
            CloseOnRequest(window);
            return 0;
        case IDM_UPDATE_FIRMWARE:
            StartUpdate();
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
        }
    case WM_CLOSE:
        CloseOnRequest(window);
        return 0;
    case WM_CLOSE_FROM_WORKER:
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

static void RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXW windowClass;
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_PROGRAM));
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = MAKEINTRESOURCEW(IDC_PROGRAM);
    windowClass.lpszClassName = WindowClassName;
    windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(IDI_SMALL));
    RegisterClassExW(&windowClass);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
    LoadStringW(instance, IDS_APP_TITLE, Title, MAX_LOADSTRING);
    LoadStringW(instance, IDC_PROGRAM, WindowClassName, MAX_LOADSTRING);
    RegisterMainWindowClass(instance);

    ProgramInstance = instance;
    MainWindow = CreateWindowExW(0, WindowClassName, Title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                 250, 200, NULL, NULL, instance, NULL);
    if (MainWindow == NULL) return 0;

    ShowWindow(MainWindow, showCommand);
    UpdateWindow(MainWindow);

    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_PROGRAM));
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0)) {
        if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return (int)message.wParam;
}

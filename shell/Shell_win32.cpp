// The window shell both programs share: start-up, the main window procedure,
// the About box and the Update Firmware command, which runs the program's
// UpdateWorker on a thread of its own.
#include <windows.h>

#include <mmsystem.h>
#include <stdlib.h>

#include "BridgeLibraryCheck.h"
#include "CommandLine.h"
#include "KeptStatusLines.h"
#include "ProgramVersion.h"
#include "Services.h"
#include "ShellTexts.h"
#include "ShellWindow.h"
#include "UpdateGate.h"
#include "resource.h"

#define MAX_LOADSTRING 100

HINSTANCE ProgramInstance = NULL;
HWND MainWindow = NULL;
RunOptions ProgramOptions = {false, false, false, std::wstring()};

// The exit code of an unattended run, set by the worker's thread before it
// ends the update.
static std::atomic<int> UnattendedExitCode(0);

static WCHAR Title[MAX_LOADSTRING];
static WCHAR WindowClassName[MAX_LOADSTRING];

// True while one of the shell's own boxes, owned by the main window, is shown:
// the window then takes no further command and no further close request,
// even one posted to it, so that the boxes never stack.
static bool ShellBoxShown = false;

// The shell's box now open (the close question, for one), or NULL.
static std::atomic<HWND> ShellBoxWindow(NULL);

static int ShowShellBox(HWND window, const wchar_t* text, UINT type) {
    ShellBoxShown = true;
    int pressed = ShowNotedMessageBox(window, text, L" ", type, ShellBoxWindow);
    ShellBoxShown = false;
    return pressed;
}

// Called by the update gate on the worker's thread.
static void PostToWindowThread(WindowThreadRequest request) {
    PostMessageW(MainWindow, request == WithdrawCloseQuestion ? WM_WITHDRAW_CLOSE_QUESTION : WM_TAKE_CLOSE_REQUEST_AGAIN,
                 0, 0);
}

// The worker's open box in front of every other window of the program,
// where a click on the main window may have put the window, with the
// keyboard focus: asynchronously, since the worker thread, which owns the
// box, may be closing it right now. A request that finds the box gone is
// dropped by the system.
static void BringWorkerBoxToFront() {
    HWND box = WorkerBoxWindow.load();
    if (box == NULL) return;
    SetForegroundWindow(box);
    SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_ASYNCWINDOWPOS);
    PostMessageW(box, WM_BRING_BOX_FORWARD, 0, 0);
}

// An unattended run ends here: the outcome is derived and the log written
// before the update ends, since the window thread ends the program then.
static void FinishUnattended() {
    UnattendedExitCode.store(
        FinishUnattendedRun(ProgramOptions, UpdateReachedChangingDevice(), UtcTimeNow(), GetTickCount()));
}

static DWORD WINAPI UpdateThreadProc(LPVOID) {
    // The reply waits pause 1 ms between queue queries; Windows' default
    // timer tick (about 15.6 ms) would make each such pause that long, and
    // an update many times slower. Ask for 1 ms ticks while the update runs.
    const bool fineTimer = timeBeginPeriod(1) == TIMERR_NOERROR;
    DWORD exitCode = UpdateWorker(NULL);
    if (fineTimer) timeEndPeriod(1);
    bool unattended = UnattendedRunActive();
    if (unattended) FinishUnattended();
    EndUpdate();
    // Not every worker closes the window; an unattended program ends now.
    if (unattended) PostMessageW(MainWindow, WM_CLOSE_FROM_WORKER, 0, 0);
    return exitCode;
}

// Starts one worker unless an update already runs; a second one never runs
// beside it.
static void StartUpdate(HWND window) {
    if (!TryBeginUpdate()) {
        ShowShellBox(window, RefusalText(WorkerBoxOpen()), MB_OK | MB_ICONWARNING);
        return;
    }
    DWORD threadId = 0;
    HANDLE thread = CreateThread(NULL, 0, UpdateThreadProc, NULL, 0, &threadId);
    if (thread == NULL) {
        if (UnattendedRunActive()) FinishUnattended();
        EndUpdate();
        if (!ProgramOptions.unattended) return;
        DestroyWindow(window);
        return;
    }
    CloseHandle(thread);
}

// While the device is being changed the user is asked first, No being the
// default, once no box of the worker is open; otherwise the window goes at
// once, and wWinMain decides from the update's stage how the program ends.
static void HandleCloseStep(HWND window, CloseStep step) {
    switch (step) {
    case CloseWindowNow:
        break;
    case AskBeforeClosingNow:
        if (!EndCloseQuestion(ShowShellBox(window, CloseWhileChangingQuestion(),
                                           MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES))
            return;
        break;
    case WaitForWorkerBox:
        BringWorkerBoxToFront();
        return;
    case KeepWindowOpen:
        return;
    }
    // The worker may have had the window destroyed while the question was shown.
    if (IsWindow(window)) DestroyWindow(window);
}

static void CloseOnRequest(HWND window) { HandleCloseStep(window, TakeCloseRequest()); }

// After the message loop: an update that had its outcome or met a fatal error
// is left to finish, so that the worker closes the device (and ends the
// program itself after a fatal error); closing while the device was being
// changed ends the program at once, and not as a success.
static int EndProgram(int quitCode) {
    if (ProgramOptions.unattended) {
        while (UpdateRunning()) Sleep(20);
        return UnattendedExitCode.load();
    }
    ProgramEnd end = ProgramEndFor(CurrentUpdateStage());
    if (end.awaitWorker) {
        while (UpdateRunning()) Sleep(20);
    }
    return end.exitCode != 0 ? end.exitCode : quitCode;
}

static void RepaintStatusLine(StatusLine line, const wchar_t* text, int count, void* paintContext) {
    PaintStatusLine(*static_cast<HDC*>(paintContext), line, text, count);
}

static INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        // A development build says so where a person looks to see what runs.
        if (const wchar_t* caption = NotAReleaseAboutCaption()) SetWindowTextW(dialog, caption);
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
    if (ShellBoxShown && (message == WM_COMMAND || message == WM_CLOSE)) return 0;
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
            StartUpdate(window);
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
    case WM_WITHDRAW_CLOSE_QUESTION: {
        // Handled in the question's own message loop; a late one finds no question.
        HWND question = ShellBoxWindow.load();
        if (question != NULL && CloseQuestionWithdrawn()) EndDialog(question, IDNO);
        return 0;
    }
    case WM_TAKE_CLOSE_REQUEST_AGAIN:
        // A box of the shell's own is open: the request is dropped, as one made now would be.
        if (!ShellBoxShown) HandleCloseStep(window, TakeWaitingCloseRequest());
        return 0;
    case WM_PAINT: {
        // Both status lines again, as last drawn: a repaint must not take
        // away what the update last said ("Do NOT turn power OFF").
        PAINTSTRUCT paint;
        HDC context = BeginPaint(window, &paint);
        DrawKeptStatusTexts(RepaintStatusLine, &context);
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

// The program's name from its title, for the run's log.
static std::string NarrowTitle() {
    std::string name;
    for (const WCHAR* c = Title; *c && *c != L' '; ++c) name += (*c < 0x80) ? (char)*c : '?';
    return name;
}

// Which program this is, by its title: --allow-older is Zelvane's only.
static CommandLineProgram ProgramOfTitle() {
    return NarrowTitle() == "Zelvane" ? ZelvaneCommandLine : BrannicCommandLine;
}

// A refused command line: one line on the standard error and, unless an
// unattended run was asked for (nobody would be there to close it), a box
// with the usage.
static int RefuseCommandLine(const std::wstring& reason) {
    const CommandLineProgram program = ProgramOfTitle();
    WriteStandardError(RefusalErrorLine(program, reason));
    if (!AsksForUnattendedRun(__argc - 1, __wargv + 1))
        MessageBoxW(NULL, RefusalBoxText(program, reason).c_str(), L" ", MB_OK | MB_ICONWARNING);
    return ExitCodeFor(OutcomeBadCommandLine);
}

// Whether the SiUSBXp.dll the loader bound the program to gives each
// ordinal the program calls the bridge library's name of it, read from the
// module's export directory in memory; `file` receives its full name.
static bool LoadedLibraryIsTheBridges(WCHAR* file, DWORD fileSize) {
    file[0] = 0;
    HMODULE module = GetModuleHandleA("SiUSBXp.dll");
    if (module == NULL) return false;
    if (GetModuleFileNameW(module, file, fileSize) == 0) file[0] = 0;
    file[fileSize - 1] = 0;
    // The headers lie in the module's first pages, readable as one region.
    MEMORY_BASIC_INFORMATION headers;
    if (VirtualQuery(module, &headers, sizeof headers) == 0) return false;
    const uint8_t* image = reinterpret_cast<const uint8_t*>(module);
    uint32_t size = MappedModuleSize(image, (uint32_t)headers.RegionSize);
    return size != 0 && ExportsBridgeOperations(image, size);
}

// At start, before anything calls the library: a SiUSBXp.dll that is not
// the bridge's gets one box naming the file (an unattended run, whose
// record has begun, logs it instead and ends as one that found no device),
// and the program ends.
static bool BridgeLibraryChecked() {
    WCHAR file[MAX_PATH + 1];
    if (LoadedLibraryIsTheBridges(file, MAX_PATH + 1)) return true;
    WCHAR text[1024];
    wsprintfW(text, ShellTexts[NotBridgeLibraryText].text, file);
    ShowTextRow(ShellTexts[NotBridgeLibraryText], text);
    return false;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand) {
    LoadStringW(instance, IDS_APP_TITLE, Title, MAX_LOADSTRING);
    LoadStringW(instance, IDC_PROGRAM, WindowClassName, MAX_LOADSTRING);
    SetStandardErrorWriter(WriteStandardErrorLine);
    // Without arguments the program is the window it always was.
    std::wstring refusal;
    if (!ParseCommandLine(ProgramOfTitle(), __argc - 1, __wargv + 1, &ProgramOptions, &refusal))
        return RefuseCommandLine(refusal);
    // The log is opened before anything is sent to the unit: a log that
    // cannot be written ends the run before it starts.
    if (ProgramOptions.unattended && !OpenRunLog(ProgramOptions)) {
        WriteStandardError(LogNotOpenedLine(NarrowTitle(), ProgramOptions.logPath));
        return ExitCodeFor(OutcomeLogNotWritten);
    }
    // From here an unattended run has its record, and every way out writes its line.
    if (ProgramOptions.unattended) {
        BeginUnattendedRun(ProgramOptions, NarrowTitle().c_str(), KIT_VERSION_NAME, UtcTimeNow(), GetTickCount());
        CurrentRun.programSha256 = ProgramFileSha256();
    }
    if (!BridgeLibraryChecked()) {
        if (!ProgramOptions.unattended) return ExitCodeFor(OutcomeNoDevice);
        FinishUnattended();
        return UnattendedExitCode.load();
    }
    RegisterMainWindowClass(instance);

    ProgramInstance = instance;
    SetWindowThreadRequests(PostToWindowThread);
    MainWindow = CreateWindowExW(0, WindowClassName, Title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                 250, 200, NULL, NULL, instance, NULL);
    // No window (no display, say): nothing was sent to a unit.
    if (MainWindow == NULL) {
        if (!ProgramOptions.unattended) return 0;
        FinishUnattended();
        return UnattendedExitCode.load();
    }

    if (ProgramOptions.unattended) {
        // The window stays hidden; the one update starts at once.
        StartUpdate(MainWindow);
    } else {
        ShowWindow(MainWindow, showCommand);
        UpdateWindow(MainWindow);
    }

    HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(IDC_PROGRAM));
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0)) {
        if (!TranslateAcceleratorW(message.hwnd, accelerators, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return EndProgram((int)message.wParam);
}

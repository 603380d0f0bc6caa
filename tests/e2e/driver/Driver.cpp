// The end-to-end driver: a small console program that runs in the same Wine
// session as Brannic or Zelvane and plays the user. Each argument is one step,
// done in order; each step prints one transcript line with the time elapsed
// since --since (Unix milliseconds; default: the driver's start).
//
//   --timeout=S     limit of every later wait, in seconds (default 30)
//   --since=MS      origin of the printed times
//   window=TITLE    wait for the program's main window with that title
//   program=EXE     find the running program by its file name, for the steps
//                   on its boxes once its main window is gone
//   size            print the window's outer size and its client area on screen
//   command=N       post WM_COMMAND N to the main window
//   send-command=N  send WM_COMMAND N and wait (up to the --timeout) until the
//                   window procedure has returned from it (a command that
//                   opens a modal box returns only when the box is closed)
//   box             wait for a dialog of the program and print caption, texts, buttons
//   find-box=TEXT   wait for a dialog of the program that shows TEXT, print it as
//                   box does and work on it in the later steps
//   press=LABEL     press the button labelled LABEL (mnemonics ignored) in that dialog
//                   and wait until the dialog is gone
//   box-gone        wait until that dialog is gone (closed by someone else)
//                   (press, close-box and box-gone work on the program's topmost
//                   dialog when this run of the driver has not read one)
//   no-box=MS       check that no dialog of the program shows within MS milliseconds
//   box-details     print the owner of that dialog (main, none or other), its
//                   default button and whether the main window takes input
//   boxes           print the number of the program's dialogs shown
//   close           press the main window's close box (WM_SYSCOMMAND SC_CLOSE)
//   raise           bring the main window to the front, as a click on it does,
//                   and wait until it is the foreground window
//   on-top          check that the dialog read last (else the topmost one) lies
//                   above the main window
//   close-box       press the dialog's close box and wait until it is gone
//   threads         print the number of the program's threads
//   threads-back=N  wait until the program runs N threads or fewer again (the
//                   update worker has ended, for outcomes shown without a box)
//   text-width=TEXT print the width in pixels of TEXT in a device context's
//                   default font, the font the status lines are drawn in
//   font=FAMILY     check that the session has the font family FAMILY (Wine
//                   draws the caption buttons with "Marlett")
//   minimize        press the main window's minimise box (WM_SYSCOMMAND
//                   SC_MINIMIZE) and wait until it is minimised
//   restore         restore it (SC_RESTORE) and wait until it is shown again
//                   and its repaint has been handled
//   resize=WxH      give the main window that outer size, as a drag of its
//                   corner does, and wait until its repaint has been handled
//   gone            wait until the main window is gone
//   sleep=MS        wait
//   flush           have the window thread handle two WM_NULLs in turn, so that
//                   Wine shows on screen what the worker thread has drawn into
//                   the window (Wine copies a window's drawing to the display
//                   only when a thread of the program handles messages; the
//                   second is handled only after the thread has gone back to
//                   its message loop once)
//
// Exit code 0 when every step succeeded, 1 at the first failed step, 2 on a
// bad argument.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

double OriginMs = 0;
DWORD TimeoutMs = 30000;
HWND MainWindow = NULL;
DWORD ProgramProcess = 0;
HWND CurrentDialog = NULL;

double NowUnixMs() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t;
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    // 100 ns units since 1601 to milliseconds since 1970.
    return double(t.QuadPart - 116444736000000000ULL) / 10000.0;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), NULL, 0, NULL, NULL);
    std::string out(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], length, NULL, NULL);
    return out;
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), NULL, 0);
    std::wstring out(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), &out[0], length);
    return out;
}

// Quoted, with line breaks and tabs spelled out, so that blanks stay visible.
std::string Quoted(const std::wstring& text) {
    std::string out = "\"";
    std::string raw = Utf8(text);
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "\"";
}

void Say(const std::string& line) {
    printf("[%8.3f] %s\n", (NowUnixMs() - OriginMs) / 1000.0, line.c_str());
    fflush(stdout);
}

std::wstring WindowText(HWND window) {
    wchar_t buffer[1024];
    int length = GetWindowTextW(window, buffer, 1024);
    return std::wstring(buffer, size_t(length > 0 ? length : 0));
}

std::wstring ClassOf(HWND window) {
    wchar_t buffer[256];
    int length = GetClassNameW(window, buffer, 256);
    return std::wstring(buffer, size_t(length > 0 ? length : 0));
}

std::wstring WithoutMnemonics(const std::wstring& label) {
    std::wstring out;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == L'&' && i + 1 < label.size()) ++i;
        out += label[i];
    }
    return out;
}

// Polls `ready` every 20 ms until it holds or the limit passes.
template <typename Ready>
bool WaitFor(Ready ready, DWORD limitMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (ready()) return true;
        if (GetTickCount() - start >= limitMs) return false;
        Sleep(20);
    }
}

struct DialogSearch {
    HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter) {
    DialogSearch* search = reinterpret_cast<DialogSearch*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == ProgramProcess && IsWindowVisible(window) && ClassOf(window) == L"#32770") {
        search->found = window;
        return FALSE;  // topmost in Z order: the newest
    }
    return TRUE;
}

HWND TopDialog() {
    DialogSearch search = {NULL};
    EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct DialogContent {
    std::vector<std::wstring> texts;
    std::vector<std::wstring> buttons;
    std::vector<HWND> buttonWindows;
};

BOOL CALLBACK CollectControl(HWND control, LPARAM parameter) {
    DialogContent* content = reinterpret_cast<DialogContent*>(parameter);
    std::wstring kind = ClassOf(control);
    std::wstring text = WindowText(control);
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
        if (IsWindowVisible(control)) {
            content->buttons.push_back(WithoutMnemonics(text));
            content->buttonWindows.push_back(control);
        }
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
        // An icon control's text is its resource number, not a text.
        bool isIcon = (GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
        if (!isIcon && !text.empty()) content->texts.push_back(text);
    }
    return TRUE;
}

DialogContent ReadDialog(HWND dialog) {
    DialogContent content;
    EnumChildWindows(dialog, CollectControl, reinterpret_cast<LPARAM>(&content));
    return content;
}


bool StepWindow(const std::wstring& title) {
    bool found = WaitFor([&]() {
        MainWindow = FindWindowW(NULL, title.c_str());
        // Shown and painted: text drawn before the first paint would be erased by it.
        return MainWindow != NULL && IsWindowVisible(MainWindow) &&
               !GetUpdateRect(MainWindow, NULL, FALSE);
    }, TimeoutMs);
    if (!found) {
        Say("timeout waiting for window " + Quoted(title));
        return false;
    }
    GetWindowThreadProcessId(MainWindow, &ProgramProcess);
    Say("window " + Quoted(title) + " found");
    return true;
}

bool StepSize() {
    RECT outer, client;
    GetWindowRect(MainWindow, &outer);
    GetClientRect(MainWindow, &client);
    POINT origin = {0, 0};
    ClientToScreen(MainWindow, &origin);
    // The middle of the close box: as high as the caption, and a caption's
    // height in from the frame's right edge.
    const int frame = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    const long closeX = outer.right - frame - caption / 2 - 1;
    const long closeY = outer.top + GetSystemMetrics(SM_CYSIZEFRAME) + caption / 2;
    char line[200];
    snprintf(line, sizeof line, "size %ld x %ld client %ld x %ld at %ld,%ld close box at %ld,%ld",
             outer.right - outer.left, outer.bottom - outer.top, client.right, client.bottom, origin.x, origin.y,
             closeX, closeY);
    Say(line);
    return true;
}

bool StepCommand(int command) {
    if (!PostMessageW(MainWindow, WM_COMMAND, MAKEWPARAM(command, 0), 0)) {
        Say("cannot post command " + std::to_string(command));
        return false;
    }
    Say("command " + std::to_string(command) + " posted");
    return true;
}

bool StepSendCommand(int command) {
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(MainWindow, WM_COMMAND, MAKEWPARAM(command, 0), 0, SMTO_NORMAL, TimeoutMs, &result))
        Say("command " + std::to_string(command) + " handled");
    else
        Say("command " + std::to_string(command) + " still being handled after " + std::to_string(TimeoutMs) + " ms");
    return true;
}

// Prints the current dialog's caption, texts and buttons.
void SayBox() {
    // Give the box a moment to fill in its controls.
    Sleep(100);
    DialogContent content = ReadDialog(CurrentDialog);
    std::string line = "box caption=" + Quoted(WindowText(CurrentDialog)) + " text=";
    for (size_t i = 0; i < content.texts.size(); ++i) line += (i ? "|" : "") + Quoted(content.texts[i]);
    if (content.texts.empty()) line += "\"\"";
    line += " buttons=";
    for (size_t i = 0; i < content.buttons.size(); ++i) line += (i ? "," : "") + Utf8(content.buttons[i]);
    Say(line);
}

bool StepBox() {
    if (!WaitFor([]() { return (CurrentDialog = TopDialog()) != NULL; }, TimeoutMs)) {
        Say("timeout waiting for a box");
        return false;
    }
    SayBox();
    return true;
}

struct TextSearch {
    std::wstring text;
    HWND found;
};

BOOL CALLBACK FindDialogWithText(HWND window, LPARAM parameter) {
    TextSearch* search = reinterpret_cast<TextSearch*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != ProgramProcess || !IsWindowVisible(window) || ClassOf(window) != L"#32770") return TRUE;
    DialogContent content = ReadDialog(window);
    for (size_t i = 0; i < content.texts.size(); ++i) {
        if (content.texts[i] != search->text) continue;
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

bool StepFindBox(const std::wstring& text) {
    TextSearch search = {text, NULL};
    if (!WaitFor([&]() {
            EnumWindows(FindDialogWithText, reinterpret_cast<LPARAM>(&search));
            return search.found != NULL;
        }, TimeoutMs)) {
        Say("timeout waiting for a box with " + Quoted(text));
        return false;
    }
    CurrentDialog = search.found;
    SayBox();
    return true;
}

// The dialog a step works on: the one the last box step read, else the
// program's topmost dialog (each run of the driver starts without one).
bool HaveDialog() {
    if (CurrentDialog == NULL || !IsWindow(CurrentDialog)) CurrentDialog = TopDialog();
    return CurrentDialog != NULL;
}

bool StepBoxGone() {
    if (!HaveDialog()) {
        Say("box closed");
        return true;
    }
    HWND dialog = CurrentDialog;
    if (!WaitFor([dialog]() { return !IsWindow(dialog); }, TimeoutMs)) {
        Say("timeout waiting for the box to close");
        return false;
    }
    Say("box closed");
    return true;
}

bool StepPress(const std::wstring& label) {
    if (!HaveDialog()) {
        Say("no box to press " + Quoted(label) + " in");
        return false;
    }
    DialogContent content = ReadDialog(CurrentDialog);
    for (size_t i = 0; i < content.buttons.size(); ++i) {
        if (content.buttons[i] != label) continue;
        HWND button = content.buttonWindows[i];
        int id = GetDlgCtrlID(button);
        PostMessageW(CurrentDialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        Say("pressed " + Utf8(label));
        return StepBoxGone();
    }
    Say("no button " + Quoted(label));
    return false;
}

bool StepNoBox(DWORD ms) {
    if (WaitFor([]() { return TopDialog() != NULL; }, ms)) {
        CurrentDialog = TopDialog();
        Say("unexpected box caption=" + Quoted(WindowText(CurrentDialog)));
        return false;
    }
    Say("no box within " + std::to_string(ms) + " ms");
    return true;
}

struct DialogCount {
    int count;
};

BOOL CALLBACK CountDialog(HWND window, LPARAM parameter) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == ProgramProcess && IsWindowVisible(window) && ClassOf(window) == L"#32770")
        ++reinterpret_cast<DialogCount*>(parameter)->count;
    return TRUE;
}

bool StepBoxes() {
    DialogCount counted = {0};
    EnumWindows(CountDialog, reinterpret_cast<LPARAM>(&counted));
    Say("boxes " + std::to_string(counted.count));
    return true;
}

// The dialog's default button: the one DM_GETDEFID names, else the one drawn
// as the default push button.
std::wstring DefaultButton(HWND dialog) {
    DialogContent content = ReadDialog(dialog);
    LRESULT id = SendMessageW(dialog, DM_GETDEFID, 0, 0);
    for (size_t i = 0; i < content.buttons.size(); ++i) {
        HWND button = content.buttonWindows[i];
        bool named = HIWORD(id) == DC_HASDEFID && GetDlgCtrlID(button) == LOWORD(id);
        bool drawn = (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
        if (named || drawn) return content.buttons[i];
    }
    return L"none";
}

bool StepBoxDetails() {
    if (!HaveDialog()) {
        Say("no box to look at");
        return false;
    }
    HWND owner = GetWindow(CurrentDialog, GW_OWNER);
    std::string ownerName = owner == NULL ? "none" : owner == MainWindow ? "main" : "other";
    Say("box owner=" + ownerName + " default=" + Utf8(DefaultButton(CurrentDialog)) +
        " window=" + (IsWindowEnabled(MainWindow) ? "enabled" : "disabled"));
    return true;
}

bool StepGone() {
    if (!WaitFor([]() { return !IsWindow(MainWindow); }, TimeoutMs)) {
        Say("timeout waiting for the window to close");
        return false;
    }
    Say("window closed");
    return true;
}

bool StepClose() {
    PostMessageW(MainWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
    Say("close box of the window pressed");
    return true;
}

// The window's paint request handled: nothing of it is left to draw.
bool WaitRepainted(const char* after) {
    if (!WaitFor([]() { return IsWindowVisible(MainWindow) && !IsIconic(MainWindow) &&
                               !GetUpdateRect(MainWindow, NULL, FALSE); }, TimeoutMs)) {
        Say(std::string("the main window was not repainted after ") + after);
        return false;
    }
    return true;
}

bool StepMinimize() {
    PostMessageW(MainWindow, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    if (!WaitFor([]() { return IsIconic(MainWindow) != FALSE; }, TimeoutMs)) {
        Say("the main window was not minimised");
        return false;
    }
    Say("main window minimised");
    return true;
}

bool StepRestore() {
    PostMessageW(MainWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
    if (!WaitRepainted("its restore")) return false;
    Say("main window restored and repainted");
    return true;
}

bool StepResize(const std::string& size) {
    int width = 0, height = 0;
    if (sscanf(size.c_str(), "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        Say("bad size " + size);
        return false;
    }
    // Asynchronously, as the window manager does: the program's own thread
    // handles the size change and its repaint.
    SetWindowPos(MainWindow, NULL, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    if (!WaitFor([&]() {
            RECT outer;
            return GetWindowRect(MainWindow, &outer) && outer.right - outer.left == width &&
                   outer.bottom - outer.top == height;
        }, TimeoutMs) || !WaitRepainted("its resize")) {
        Say("the main window did not take the size " + size);
        return false;
    }
    Say("main window resized to " + size + " and repainted");
    return true;
}

bool StepRaise() {
    SetForegroundWindow(MainWindow);
    SetWindowPos(MainWindow, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (!WaitFor([]() { return GetForegroundWindow() == MainWindow; }, TimeoutMs)) {
        Say("the main window did not come to the front");
        return false;
    }
    Say("main window in front");
    return true;
}

bool StepOnTop() {
    if (!HaveDialog()) {
        Say("no box to look at");
        return false;
    }
    // Top-level windows in Z order, from the dialog downwards.
    for (HWND below = GetWindow(CurrentDialog, GW_HWNDNEXT); below != NULL; below = GetWindow(below, GW_HWNDNEXT)) {
        if (below != MainWindow) continue;
        Say("box " + Quoted(WindowText(CurrentDialog)) + " lies above the main window");
        return true;
    }
    Say("box " + Quoted(WindowText(CurrentDialog)) + " lies below the main window");
    return false;
}

bool StepCloseBox() {
    if (!HaveDialog()) {
        Say("no box to close");
        return false;
    }
    PostMessageW(CurrentDialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    Say("close box of the box pressed");
    return StepBoxGone();
}

int ProgramThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == ProgramProcess) ++count;
        entry.dwSize = sizeof(entry);
    }
    CloseHandle(snapshot);
    return count;
}

bool StepThreads() {
    Say("threads " + std::to_string(ProgramThreads()));
    return true;
}

bool StepThreadsBack(int limit) {
    if (!WaitFor([limit]() { int n = ProgramThreads(); return n >= 0 && n <= limit; }, TimeoutMs)) {
        Say("timeout waiting for the program to be back at " + std::to_string(limit) + " threads");
        return false;
    }
    Say("worker ended (" + std::to_string(ProgramThreads()) + " threads)");
    return true;
}

bool StepFlush() {
    DWORD_PTR result = 0;
    for (int i = 0; i < 2; ++i) {
        if (!SendMessageTimeoutW(MainWindow, WM_NULL, 0, 0, SMTO_NORMAL, TimeoutMs, &result)) {
            Say("window thread did not handle a message within " + std::to_string(TimeoutMs) + " ms");
            return false;
        }
    }
    // The display server's own moment to take Wine's copy.
    Sleep(150);
    Say("window flushed");
    return true;
}

bool StepTextWidth(const std::wstring& text) {
    HDC context = CreateCompatibleDC(NULL);
    SIZE extent = {0, 0};
    BOOL measured = GetTextExtentPoint32W(context, text.c_str(), int(text.size()), &extent);
    DeleteDC(context);
    if (!measured) {
        Say("cannot measure " + Quoted(text));
        return false;
    }
    Say("text-width " + std::to_string(extent.cx) + " " + Quoted(text));
    return true;
}

int CALLBACK CountFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    ++*reinterpret_cast<int*>(found);
    return 1;
}

bool StepFont(const std::wstring& family) {
    LOGFONTW wanted;
    memset(&wanted, 0, sizeof wanted);
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, family.c_str(), LF_FACESIZE);
    HDC context = CreateCompatibleDC(NULL);
    int found = 0;
    EnumFontFamiliesExW(context, &wanted, CountFamily, reinterpret_cast<LPARAM>(&found), 0);
    DeleteDC(context);
    Say(found ? "font " + Quoted(family) + " present" : "font " + Quoted(family) + " missing");
    return found != 0;
}

bool StepProgram(const std::wstring& exe) {
    bool found = WaitFor([&]() {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return false;
        PROCESSENTRY32W entry;
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            if (_wcsicmp(entry.szExeFile, exe.c_str()) == 0) ProgramProcess = entry.th32ProcessID;
        }
        CloseHandle(snapshot);
        return ProgramProcess != 0;
    }, TimeoutMs);
    if (!found) {
        Say("timeout waiting for program " + Quoted(exe));
        return false;
    }
    Say("program " + Quoted(exe) + " found");
    return true;
}

// Steps on the main window need window=; steps on the program's boxes and
// threads need only the program, found by window= or program=.
bool NeedsWindow(const std::string& step) {
    bool windowStep = step == "size" || step == "command" || step == "send-command" || step == "gone" || step == "flush" ||
                      step == "close" || step == "box-details" || step == "raise" || step == "on-top" ||
                      step == "minimize" || step == "restore" || step == "resize";
    if (windowStep ? MainWindow != NULL : ProgramProcess != 0) return true;
    Say("step " + step + (windowStep ? " needs window= first" : " needs window= or program= first"));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    OriginMs = NowUnixMs();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        size_t equals = arg.find('=');
        std::string name = arg.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
        bool ok = true;
        if (name == "--timeout") {
            TimeoutMs = DWORD(atof(value.c_str()) * 1000);
        } else if (name == "--since") {
            OriginMs = atof(value.c_str());
        } else if (name == "window") {
            ok = StepWindow(Wide(value));
        } else if (name == "program") {
            ok = StepProgram(Wide(value));
        } else if (name == "text-width") {
            ok = StepTextWidth(Wide(value));
        } else if (name == "font") {
            ok = StepFont(Wide(value));
        } else if (name == "sleep") {
            Sleep(DWORD(atoi(value.c_str())));
        } else if (name == "size" || name == "command" || name == "box" || name == "press" ||
                   name == "box-gone" || name == "no-box" || name == "gone" || name == "flush" ||
                   name == "close" || name == "close-box" || name == "threads" ||
                   name == "threads-back" || name == "box-details" || name == "boxes" ||
                   name == "send-command" || name == "find-box" || name == "raise" || name == "on-top" ||
                   name == "minimize" || name == "restore" || name == "resize") {
            ok = NeedsWindow(name);
            if (ok && name == "size") ok = StepSize();
            if (ok && name == "command") ok = StepCommand(atoi(value.c_str()));
            if (ok && name == "box") ok = StepBox();
            if (ok && name == "press") ok = StepPress(Wide(value));
            if (ok && name == "box-gone") ok = StepBoxGone();
            if (ok && name == "no-box") ok = StepNoBox(DWORD(atoi(value.c_str())));
            if (ok && name == "gone") ok = StepGone();
            if (ok && name == "flush") ok = StepFlush();
            if (ok && name == "close") ok = StepClose();
            if (ok && name == "close-box") ok = StepCloseBox();
            if (ok && name == "threads") ok = StepThreads();
            if (ok && name == "threads-back") ok = StepThreadsBack(atoi(value.c_str()));
            if (ok && name == "box-details") ok = StepBoxDetails();
            if (ok && name == "boxes") ok = StepBoxes();
            if (ok && name == "send-command") ok = StepSendCommand(atoi(value.c_str()));
            if (ok && name == "find-box") ok = StepFindBox(Wide(value));
            if (ok && name == "raise") ok = StepRaise();
            if (ok && name == "on-top") ok = StepOnTop();
            if (ok && name == "minimize") ok = StepMinimize();
            if (ok && name == "restore") ok = StepRestore();
            if (ok && name == "resize") ok = StepResize(value);
        } else {
            fprintf(stderr, "driver: unknown step %s\n", arg.c_str());
            return 2;
        }
        if (!ok) return 1;
    }
    return 0;
}

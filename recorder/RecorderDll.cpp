// The recording SiUSBXp.dll: sits between a program and the bridge maker's
// library and writes every call to a trace (format: TraceFormat.h).
//
// The maker's library is loaded from this DLL's own folder under the name
// SiUSBXp.vendor.dll, by its full path: never from the current directory or
// the search path, so nothing else can be slipped in. Each of the eight
// operations, exported at its ordinal with its name, is forwarded with the same arguments
// and its status returned unchanged; then its line is appended to the trace
// with a single WriteFile on an unbuffered handle, so that the line is with
// the system before the call returns and an ExitProcess or a crash loses
// nothing. Receive-queue polls that get the same answer again and again are
// the exception: they are held as one run, written as one line when another
// call comes, at the end of the process and at least once a second, so that
// a crash loses at most the last second of one wait. Writing the trace never
// makes a call fail.
//
// The trace names the program and the libraries by file name only: it is
// sent away, and the folders of the person's machine are theirs. It notes
// what the developer needs to replay it: the program file's SHA-256, and the
// firmware a program carries (Zelvane exports its version and device code as
// EmbeddedFirmwareFacts) or else the image Brannic reads from its working
// folder, with its size and SHA-256. At the end of the process its last line
// says how many device handles were still open: a program ended while at
// work (its window closed) is told apart from a trace cut short.
//
// The trace goes to the file named by SIUSBXP_TRACE, else to a new
// SiUSBXp-trace-<date>-<time>.txt beside the program. Without the maker's
// library, or with one that lacks an ordinal, every call fails with
// NoLibraryStatus, as the library fails with no device attached, and the
// trace's first lines say what was missing.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "DeviceFacts.h"
#include "Sha256.h"
#include "TraceCalls.h"
#include "TraceFormat.h"
#include "UsbBridgeLibrary.h"

namespace {

const wchar_t VendorFileName[] = L"SiUSBXp.vendor.dll";
const wchar_t TraceVariable[] = L"SIUSBXP_TRACE";

HMODULE self = 0;
INIT_ONCE startOnce = INIT_ONCE_STATIC_INIT;
// The maker's operations, bound by the ordinals the programs import (the
// table of operations); set once, before vendorReady.
BridgeOperations vendor;
bool vendorReady = false;
HANDLE traceFile = INVALID_HANDLE_VALUE;
TraceBudget budget;
// The run of polls in the making; taken with the lock, which also keeps the
// lines in the order the runs were ended.
CRITICAL_SECTION runLock;
PollRun run;
// Device handles opened and not yet closed; kept with the lock.
uint32_t openHandles = 0;

void WriteOut(const char* text, size_t length) {
    DWORD written = 0;
    if (length) WriteFile(traceFile, text, static_cast<DWORD>(length), &written, 0);
}

// `text` holds the lines due, the first `runLength` bytes the run's line.
// At the limit the run's line still goes out, in the space kept for it, and
// then the stopped line.
void AppendLines(const char* text, size_t length, size_t runLength) {
    if (traceFile == INVALID_HANDLE_VALUE) return;
    bool thenStopped = false;
    WriteOut(text, SpendFoldedLines(budget, length, runLength, thenStopped));
    if (thenStopped) WriteOut(TraceStoppedLine, sizeof TraceStoppedLine - 1);
}

void Append(const char* line, size_t length) { AppendLines(line, length, 0); }

void AppendText(const std::string& line) { Append(line.data(), line.size()); }

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), 0, 0, 0, 0);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, 0, 0);
    return out;
}

std::wstring ModulePath(HMODULE module) {
    std::wstring path(32768, L'\0');
    DWORD n = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path;
}

// The file name of a path, without its folders.
std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

HANDLE OpenTrace(const std::wstring& path, DWORD disposition) {
    // A synchronous handle: each WriteFile lands whole at the file position,
    // which it advances, also with several threads writing.
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, 0, disposition, FILE_ATTRIBUTE_NORMAL, 0);
}

// A new SiUSBXp-trace-<date>-<time>.txt beside the program; -2, -3, ... when
// a trace of the same second is there already.
HANDLE OpenDefaultTrace(const std::wstring& programFolder, SYSTEMTIME& now) {
    wchar_t name[80];
    for (int attempt = 1; attempt < 100; ++attempt) {
        if (attempt == 1)
            _snwprintf(name, 80, L"SiUSBXp-trace-%04u%02u%02u-%02u%02u%02u.txt", now.wYear, now.wMonth, now.wDay,
                     now.wHour, now.wMinute, now.wSecond);
        else
            _snwprintf(name, 80, L"SiUSBXp-trace-%04u%02u%02u-%02u%02u%02u-%d.txt", now.wYear, now.wMonth, now.wDay,
                     now.wHour, now.wMinute, now.wSecond, attempt);
        HANDLE file = OpenTrace(programFolder + name, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

std::string Number(unsigned long long value) {
    char text[24];
    snprintf(text, sizeof text, "%llu", value);
    return text;
}

// "bytes=N sha256=HEX" of a file, read in pieces; false when it cannot be read.
bool DigestOfFile(const std::wstring& path, std::string& facts, DWORD& error) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    Sha256 sha;
    Sha256Begin(&sha);
    static char chunk[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, 0) != 0) && got > 0) Sha256Add(&sha, chunk, got);
    if (!ok) error = GetLastError();
    CloseHandle(file);
    if (!ok) return false;
    char hex[65];
    const unsigned long long length = sha.length;
    uint8_t digest[32];
    Sha256End(&sha, digest);
    Sha256Hex(digest, hex);
    facts = "bytes=" + Number(length) + " sha256=" + hex;
    return true;
}

// The firmware the program carries, as it exports it, if it does: a short
// line of printable text.
std::string ExportedFirmwareFacts() {
    const char* facts = reinterpret_cast<const char*>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(0), "EmbeddedFirmwareFacts")));
    if (!facts) return std::string();
    std::string text;
    for (size_t i = 0; facts[i] && i < 64; ++i) {
        if (facts[i] < 0x20 || facts[i] > 0x7E) return std::string();
        text += facts[i];
    }
    return text;
}

// The notes of what the program runs with.
void AppendInputNotes(const std::wstring& program) {
    std::string digest;
    DWORD error = 0;
    if (DigestOfFile(program, digest, error))
        AppendText("note program-sha256 " + digest.substr(digest.find("sha256=") + 7) + "\n");
    const std::string firmware = ExportedFirmwareFacts();
    if (!firmware.empty()) {
        AppendText("note firmware " + firmware + "\n");
        return;
    }
    if (DigestOfFile(FpgaImageFileNameWide, digest, error))
        AppendText(std::string("note image ") + FpgaImageFileName + " " + digest + "\n");
    else
        AppendText(std::string("note image ") + FpgaImageFileName + " unreadable (error " + Number(error) + ")\n");
}

// The first call: open the trace, write its first lines, bind the maker's library.
BOOL CALLBACK Start(PINIT_ONCE, PVOID, PVOID*) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    const std::wstring program = ModulePath(0);
    std::string refused;
    std::wstring named(32768, L'\0');
    DWORD n = GetEnvironmentVariableW(TraceVariable, &named[0], static_cast<DWORD>(named.size()));
    if (n > 0 && n < named.size()) {
        named.resize(n);
        traceFile = OpenTrace(named, CREATE_ALWAYS);
        if (traceFile == INVALID_HANDLE_VALUE)
            refused = "note trace-path-refused " + Utf8(FileNameOf(named)) + " (error " + Number(GetLastError()) + ")\n";
    }
    if (traceFile == INVALID_HANDLE_VALUE) traceFile = OpenDefaultTrace(FolderOf(program), now);

    char started[64];
    snprintf(started, sizeof started, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
             now.wMinute, now.wSecond);
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    AppendText(std::string(TraceFormatName) + " " + Number(TraceFormatVersion) + "\n");
    AppendText("note program " + Utf8(FileNameOf(program)) + "\n");
    AppendInputNotes(program);
    AppendText(std::string("note started ") + started + " (local time)\n");
    AppendText("note qpc-frequency " + Number(static_cast<unsigned long long>(frequency.QuadPart)) + "\n");
    if (!refused.empty()) AppendText(refused);

    const std::wstring vendorPath = FolderOf(ModulePath(self)) + VendorFileName;
    HMODULE library = vendorPath.size() > wcslen(VendorFileName)
                          ? LoadLibraryExW(vendorPath.c_str(), 0, LOAD_WITH_ALTERED_SEARCH_PATH)
                          : 0;
    if (!library) {
        AppendText("missing library " + Utf8(FileNameOf(vendorPath)) + " (error " + Number(GetLastError()) +
                   "): every call fails as with no device attached\n");
        return TRUE;
    }
    FARPROC found[BridgeOperationCount];
    bool complete = true;
    for (int i = 0; i < BridgeOperationCount; ++i) {
        const WORD ordinal = static_cast<WORD>(BridgeOperationRows[i].ordinal);
        found[i] = GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
        if (!found[i]) {
            complete = false;
            AppendText("missing ordinal " + Number(ordinal) + " (" + BridgeOperationRows[i].name +
                       ") in " + Utf8(FileNameOf(vendorPath)) + "\n");
        }
    }
    if (!complete) {
        AppendText("missing operations: every call fails as with no device attached\n");
        return TRUE;
    }
#define KIT_RECORDER_BIND(ordinal, Name, Short, scenario, bytes, params, args, ...) \
    vendor.Name = reinterpret_cast<decltype(vendor.Name)>(reinterpret_cast<void*>(found[Bridge##Name]));
    KIT_BRIDGE_OPERATIONS(KIT_RECORDER_BIND)
#undef KIT_RECORDER_BIND
    vendorReady = true;
    AppendText("note library " + Utf8(FileNameOf(vendorPath)) + "\n");
    return TRUE;
}

// Every call starts here: the first one sets up; each takes its time stamps.
void BeginCall(TraceCall& call) {
    InitOnceExecuteOnce(&startOnce, Start, 0, 0);
    call.tick = GetTickCount();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    call.qpc = static_cast<uint64_t>(counter.QuadPart);
    call.thread = GetCurrentThreadId();
}

uint32_t Record(TraceCall& call, const uint8_t* bytes) {
    char lines[MaxFoldedLength];
    size_t runLength = 0;
    EnterCriticalSection(&runLock);
    if (call.status == 0 && call.op == TraceOpenDevice && call.resultState == TraceValue) ++openHandles;
    if (call.status == 0 && call.op == TraceCloseDevice && openHandles > 0) --openHandles;
    size_t length = FoldCall(run, call, bytes, lines, runLength);
    AppendLines(lines, length, runLength);
    LeaveCriticalSection(&runLock);
    return call.status;
}

// The end of the process: the run in the making goes out, then the line
// that says the program ended and how many handles it held. A thread that
// the exit ended while it held the lock leaves it held: then the run is lost
// rather than waiting for ever, and the end still noted.
void EndTrace() {
    if (traceFile == INVALID_HANDLE_VALUE) return;
    char line[MaxPollsLineLength];
    const bool locked = TryEnterCriticalSection(&runLock) != 0;
    if (locked) {
        size_t length = FlushPollRun(run, line);
        AppendLines(line, length, length);
    }
    AppendText("note ended open-handles=" + Number(openHandles) + "\n");
    if (locked) LeaveCriticalSection(&runLock);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        self = instance;
        DisableThreadLibraryCalls(instance);
        InitializeCriticalSection(&runLock);
        budget.reserve = static_cast<uint32_t>(sizeof TraceStoppedLine - 1 + MaxPollsLineLength);
    } else if (reason == DLL_PROCESS_DETACH) {
        EndTrace();
    }
    return TRUE;
}

// Each operation: its arguments and times taken, the maker's library called
// (or the status of a missing one), its results taken and the line written.
#define KIT_RECORDER_EXPORT(ordinal, Name, Short, scenario, bytes, params, args, ...) \
    uint32_t BRIDGE_CALL Name params {                                                   \
        BoundCall bound = Bind##Name args;                                                \
        TakeArguments(bound);                                                             \
        BeginCall(bound.call);                                                            \
        TakeResults(bound, vendorReady ? vendor.Name args : NoLibraryStatus);            \
        return Record(bound.call, CallBytes(bound));                                      \
    }
KIT_BRIDGE_OPERATIONS(KIT_RECORDER_EXPORT)
#undef KIT_RECORDER_EXPORT

}  // extern "C"

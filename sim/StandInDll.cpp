// SiUSBXp.dll stand-in: the simulated device behind the library's eight
// operations, exported at their ordinals with their names (its .def is made from the table of
// operations, device/BridgeOperations.h), for running the real programs
// under Wine with no device attached.
//
// Time is real: before every call the simulated time is set to the
// microseconds since the world was built at the first call, so replies come
// after their latency and an erase takes its erase time. The world is built at the first call
// from the scenario file named by the environment variable KIT_SIM_SCENARIO,
// or from the default scenario when it is not set. The device log goes to the
// scenario's `log` file, the record (sim/README.md) to its `record` file, each
// flushed line by line. The flash contents of device 0
// are saved to the scenario's `flash-out` and `mcu-flash-out` files when the
// process ends (also after ExitProcess), after every FPGA release and after
// every bootloader reset, so that a killed process leaves them too.
//
// With a `replay FILE` line the world answers from that recording; its
// verdict ("replay clean: N calls" or the first divergence) is the log's last
// line and goes to stderr when the process ends.
//
// A scenario that cannot be read or parsed makes every call fail with
// StatusScenarioBroken; one line saying why goes to the log (or, without a
// usable log path, to the scenario file's name + ".log") and to stderr. So
// does a `log`, `flash-out`, `mcu-flash-out` or `record` in a folder that does not
// exist, naming the scenario file itself or a file another of them names, and
// a scenario file of more than 1 MiB. Nothing the world does throws past this
// library's boundary: should the simulated world fail all the same (no memory
// left), it is given up the same way, and every later call fails.
// Paths that begin with '/' are host paths, opened through Wine's drive Z:.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <string>

#include "BridgeOperations.h"
#include "Sim.h"
#include "TraceFormat.h"

namespace {

CRITICAL_SECTION guard;
LARGE_INTEGER startCount;
LARGE_INTEGER countsPerSecond;
bool started = false;
bool broken = false;
FILE* logFile = 0;
FILE* recordFile = 0;
sim::Scenario scenario;

// Opens a file of the scenario. A path that begins with '/' names a file of
// the host running Wine, reached through Wine's drive Z:; tried that way first.
FILE* OpenFile(const std::string& path, const char* mode) {
    if (!path.empty() && path[0] == '/') {
        FILE* file = fopen(("Z:" + path).c_str(), mode);
        if (file) return file;
    }
    return fopen(path.c_str(), mode);
}

void WriteLogLine(const std::string& line) {
    if (!logFile) return;
    fputs(line.c_str(), logFile);
    fputc('\n', logFile);
    fflush(logFile);
}

void WriteRecordLine(const std::string& line) {
    if (!recordFile) return;
    fputs(line.c_str(), recordFile);
    fputc('\n', recordFile);
    fflush(recordFile);
}

uint64_t MicrosecondsSinceLoad() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t counts = uint64_t(now.QuadPart - startCount.QuadPart);
    uint64_t perSecond = uint64_t(countsPerSecond.QuadPart);
    return counts / perSecond * 1000000u + counts % perSecond * 1000000u / perSecond;
}

// The largest scenario file read: far more than any scenario needs.
const size_t LargestScenario = 1u << 20;
// The largest recording read: a whole trace, which stops at its size limit.
const size_t LargestRecording = TraceSizeLimit;

// A file of at most `largest` bytes, whole.
bool ReadFileUpTo(const char* path, size_t largest, std::string& text, std::string& why) {
    FILE* file = OpenFile(path, "rb");
    if (!file) {
        why = "cannot be read";
        return false;
    }
    char chunk[4096];
    size_t got = 0;
    while (text.size() <= largest && (got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    bool ok = !ferror(file);
    fclose(file);
    if (!ok) why = "cannot be read";
    if (ok && text.size() > largest) {
        why = "holds more than " + std::to_string(largest) + " bytes";
        ok = false;
    }
    return ok;
}

void SaveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path.empty()) return;
    FILE* file = OpenFile(path, "wb");
    if (!file) return;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Also called from DllMain, where nothing may throw.
void SaveFlashes() {
    if (!started || broken) return;
    try {
        SaveFile(scenario.flashOutPath, sim::FpgaFlash(0));
        SaveFile(scenario.mcuFlashOutPath, sim::McuFlash(0));
    } catch (...) {
    }
}

// The name by which a path of the scenario opens: through drive Z: when it is
// a host path that exists there.
std::string WindowsName(const std::string& path) {
    if (!path.empty() && path[0] == '/' && GetFileAttributesA(("Z:" + path).c_str()) != INVALID_FILE_ATTRIBUTES)
        return "Z:" + path;
    return path;
}

bool FolderExists(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return true;  // the working folder
    std::string folder = path.substr(0, slash + 1);
    DWORD attributes = GetFileAttributesA(WindowsName(folder).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// True when both paths name one existing file, however they are written.
bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        HANDLE file = CreateFileA(WindowsName(*paths[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
        if (file == INVALID_HANDLE_VALUE) return false;
        BOOL ok = GetFileInformationByHandle(file, &info[i]);
        CloseHandle(file);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// The files the scenario writes: each in a folder that exists, none of them
// the scenario file itself nor a file another one writes. On a breach, says
// why as "line N: reason" and whether the log may take that line.
bool CheckOutputFiles(const std::string& scenarioPath, const sim::Scenario& given, std::string& why, bool& logUsable) {
    const int count = 4;
    const char* const names[count] = {"log", "flash-out", "mcu-flash-out", "record"};
    const std::string paths[count] = {given.logPath, given.flashOutPath, given.mcuFlashOutPath, given.recordPath};
    const uint32_t lines[count] = {given.logLine, given.flashOutLine, given.mcuFlashOutLine, given.recordLine};
    for (int i = 0; i < count; ++i) {
        if (lines[i] == 0) continue;
        std::string reason;
        if (!FolderExists(paths[i]))
            reason = std::string(names[i]) + " " + paths[i] + ": its folder does not exist";
        else if (SameFile(paths[i], scenarioPath) || paths[i] == scenarioPath)
            reason = std::string(names[i]) + " " + paths[i] + " names the scenario file itself";
        for (int j = 0; j < i && reason.empty(); ++j)
            if (lines[j] != 0 && (paths[j] == paths[i] || SameFile(paths[j], paths[i])))
                reason = std::string(names[i]) + " " + paths[i] + " names the file " + names[j] + " writes (line " +
                         std::to_string(lines[j]) + ")";
        if (!reason.empty()) {
            why = "line " + std::to_string(lines[i]) + ": " + reason;
            logUsable = i != 0;
            return false;
        }
    }
    return true;
}

void Refuse(const std::string& scenarioPath, const std::string& logPath, const std::string& why) {
    broken = true;
    std::string target = !logPath.empty() ? logPath : !scenarioPath.empty() ? scenarioPath + ".log" : std::string();
    std::string line = "SiUSBXp stand-in: scenario " + (scenarioPath.empty() ? std::string("(default)") : scenarioPath) +
                       ": " + why + "; every call fails";
    FILE* file = target.empty() ? 0 : OpenFile(target, "ab");
    if (file) {
        fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

// Builds the world at the first call.
void Build() {
    const char* path = getenv("KIT_SIM_SCENARIO");
    if (!path || !*path) {
        scenario = sim::DefaultScenario();
    } else {
        std::string text, error;
        if (!ReadFileUpTo(path, LargestScenario, text, error)) {
            Refuse(path, std::string(), error);
            return;
        }
        if (!sim::ParseScenario(text, scenario, error)) {
            Refuse(path, sim::ScenarioLogPath(text), error);
            return;
        }
        bool logUsable = true;
        if (!CheckOutputFiles(path, scenario, error, logUsable)) {
            Refuse(path, logUsable ? scenario.logPath : std::string(), error);
            return;
        }
    }
    std::string recording, why;
    if (!scenario.replayPath.empty() && !ReadFileUpTo(scenario.replayPath.c_str(), LargestRecording, recording, why)) {
        Refuse(path, scenario.logPath, "replay " + scenario.replayPath + " " + why);
        return;
    }
    if (!scenario.logPath.empty()) logFile = OpenFile(scenario.logPath, "ab");
    sim::SetLogSink(logFile ? WriteLogLine : 0, false);
    if (!scenario.recordPath.empty()) recordFile = OpenFile(scenario.recordPath, "ab");
    if (recordFile) WriteRecordLine(sim::RecordFileHeader);
    sim::SetRecordLineSink(recordFile ? WriteRecordLine : 0);
    sim::SetPersistHook(SaveFlashes);
    sim::Reset(scenario);
    std::string error;
    if (!scenario.replayPath.empty() && !sim::StartReplay(recording, scenario.replaySlackMs, error)) {
        if (logFile) fclose(logFile);
        logFile = 0;
        if (recordFile) fclose(recordFile);
        recordFile = 0;
        Refuse(path, scenario.logPath, "replay " + scenario.replayPath + ": " + error);
        return;
    }
    QueryPerformanceCounter(&startCount);
}

// Gives the world up after it failed inside a call: every later call fails.
uint32_t GiveUp(const char* what) {
    broken = true;
    try {
        const char* path = getenv("KIT_SIM_SCENARIO");
        Refuse(path ? path : "", scenario.logPath, std::string("the simulated world failed (") + what + ")");
    } catch (...) {
        // Not even the line could be made: the calls fail all the same.
    }
    return sim::StatusScenarioBroken;
}

void Start() {
    started = true;
    try {
        Build();
    } catch (const std::exception& failure) {
        GiveUp(failure.what());
    } catch (...) {
        GiveUp("unknown failure");
    }
}

// Every call: enter the guard, build the world once, bring the clock up to date.
bool Begin() {
    EnterCriticalSection(&guard);
    if (!started) Start();
    if (broken) {
        LeaveCriticalSection(&guard);
        return false;
    }
    uint64_t now = MicrosecondsSinceLoad();
    if (now > sim::NowUs()) sim::SetNowUs(now);
    return true;
}

uint32_t End(uint32_t status) {
    LeaveCriticalSection(&guard);
    return status;
}

// One library call on the world, inside the guard; whatever the world throws
// stops here.
template <typename Operation>
uint32_t Guarded(Operation operation) {
    if (!Begin()) return sim::StatusScenarioBroken;
    uint32_t status = sim::StatusScenarioBroken;
    try {
        status = operation();
    } catch (const std::exception& failure) {
        status = GiveUp(failure.what());
    } catch (...) {
        status = GiveUp("unknown failure");
    }
    return End(status);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&guard);
        QueryPerformanceFrequency(&countsPerSecond);
        QueryPerformanceCounter(&startCount);
    } else if (reason == DLL_PROCESS_DETACH) {
        // Other threads may have been stopped inside a call: no guard here.
        SaveFlashes();
        if (started && !broken && sim::Replaying()) {
            std::string verdict = sim::ReplayVerdict();
            WriteLogLine(verdict);
            fprintf(stderr, "%s\n", verdict.c_str());
            fflush(stderr);
        }
        if (logFile) fclose(logFile);
        logFile = 0;
        if (recordFile) fclose(recordFile);
        recordFile = 0;
    }
    return TRUE;
}

// Each operation of the table, exported by its ordinal, is carried out on the world.
#define KIT_STANDIN_EXPORT(ordinal, Name, Short, scenario, bytes, params, args, ...) \
    uint32_t BRIDGE_CALL Name params {                                         \
        return Guarded([&] { return sim::Name args; });                        \
    }
KIT_BRIDGE_OPERATIONS(KIT_STANDIN_EXPORT)
#undef KIT_STANDIN_EXPORT

}  // extern "C"

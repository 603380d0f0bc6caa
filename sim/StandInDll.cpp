// SiUSBXp.dll stand-in: the simulated device behind the library's eight
// operations, exported by ordinal only (SiUSBXp_standin.def), for running the
// real programs under Wine with no device attached.
//
// Time is real: before every call the simulated time is set to the
// microseconds since the world was built at the first call, so replies come
// after their latency and an erase takes its erase time. The world is built at the first call
// from the scenario file named by the environment variable KIT_SIM_SCENARIO,
// or from the default scenario when it is not set. The device log goes to the
// scenario's `log` file, flushed line by line. The flash contents of device 0
// are saved to the scenario's `flash-out` and `mcu-flash-out` files when the
// process ends (also after ExitProcess), after every FPGA release and after
// every bootloader reset, so that a killed process leaves them too.
//
// A scenario that cannot be read or parsed makes every call fail with
// StatusScenarioBroken; one line saying why goes to the log (or, without a
// known log path, to the scenario file's name + ".log") and to stderr.
// Paths that begin with '/' are host paths, opened through Wine's drive Z:.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "Sim.h"
#include "UsbBridgeLibrary.h"

namespace {

CRITICAL_SECTION guard;
LARGE_INTEGER startCount;
LARGE_INTEGER countsPerSecond;
bool started = false;
bool broken = false;
FILE* logFile = 0;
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

uint64_t MicrosecondsSinceLoad() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    uint64_t counts = uint64_t(now.QuadPart - startCount.QuadPart);
    uint64_t perSecond = uint64_t(countsPerSecond.QuadPart);
    return counts / perSecond * 1000000u + counts % perSecond * 1000000u / perSecond;
}

bool ReadWholeFile(const char* path, std::string& text) {
    FILE* file = OpenFile(path, "rb");
    if (!file) return false;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

void SaveFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (path.empty()) return;
    FILE* file = OpenFile(path, "wb");
    if (!file) return;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

void SaveFlashes() {
    if (!started || broken) return;
    SaveFile(scenario.flashOutPath, sim::FpgaFlash(0));
    SaveFile(scenario.mcuFlashOutPath, sim::McuFlash(0));
}

// The log path of a scenario that failed to parse: its `log` line on its own, if any.
std::string LogPathOf(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 4, "log ") == 0) {
            sim::Scenario alone;
            std::string ignored;
            if (sim::ParseScenario(line, alone, ignored)) return alone.logPath;
        }
        at = end + 1;
    }
    return std::string();
}

void Refuse(const std::string& scenarioPath, const std::string& logPath, const std::string& why) {
    broken = true;
    std::string target = logPath.empty() ? scenarioPath + ".log" : logPath;
    std::string line = "SiUSBXp stand-in: scenario " + scenarioPath + ": " + why + "; every call fails";
    FILE* file = OpenFile(target, "ab");
    if (file) {
        fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }
    fprintf(stderr, "%s\n", line.c_str());
    fflush(stderr);
}

// Builds the world at the first call.
void Start() {
    started = true;
    const char* path = getenv("KIT_SIM_SCENARIO");
    if (!path || !*path) {
        scenario = sim::DefaultScenario();
    } else {
        std::string text, error;
        if (!ReadWholeFile(path, text)) {
            Refuse(path, std::string(), "cannot be read");
            return;
        }
        if (!sim::ParseScenario(text, scenario, error)) {
            Refuse(path, LogPathOf(text), error);
            return;
        }
    }
    if (!scenario.logPath.empty()) logFile = OpenFile(scenario.logPath, "ab");
    sim::SetLogSink(logFile ? WriteLogLine : 0, false);
    sim::SetPersistHook(SaveFlashes);
    sim::Reset(scenario);
    QueryPerformanceCounter(&startCount);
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
        if (logFile) fclose(logFile);
        logFile = 0;
    }
    return TRUE;
}

uint32_t BRIDGE_CALL CountDevices(uint32_t* count) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::CountDevices(count));
}

uint32_t BRIDGE_CALL QueryDeviceString(uint32_t index, char* buffer256, uint32_t option) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::QueryDeviceString(index, buffer256, option));
}

uint32_t BRIDGE_CALL OpenDevice(uint32_t index, uint32_t* handle) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::OpenDevice(index, handle));
}

uint32_t BRIDGE_CALL CloseDevice(uint32_t handle) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::CloseDevice(handle));
}

uint32_t BRIDGE_CALL ReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead, void*) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::ReadDevice(handle, buffer, count, bytesRead));
}

uint32_t BRIDGE_CALL WriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten, void*) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::WriteDevice(handle, buffer, count, bytesWritten));
}

uint32_t BRIDGE_CALL FlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::FlushDevice(handle, transmit, receive));
}

uint32_t BRIDGE_CALL QueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
    if (!Begin()) return sim::StatusScenarioBroken;
    return End(sim::QueryReceiveQueue(handle, bytesWaiting, queueStatus));
}

}  // extern "C"

// Drives the SiUSBXp.dll stand-in under Wine as the programs do, binding its
// operations by ordinal. `StandInCheck device` walks the device through an
// exchange, the bootloader entry, a get-info and a reset in real time, and
// checks that the device takes at least its scenario's times;
// `StandInCheck broken` expects every call to fail. Prints what it saw, then
// a last line "StandInCheck ends: ..." (so that a run of the check can be told
// from Wine failing to start it), and exits 0 when everything was as expected.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

namespace {

typedef uint32_t(__stdcall* CountFn)(uint32_t*);
typedef uint32_t(__stdcall* StringFn)(uint32_t, char*, uint32_t);
typedef uint32_t(__stdcall* OpenFn)(uint32_t, uint32_t*);
typedef uint32_t(__stdcall* CloseFn)(uint32_t);
typedef uint32_t(__stdcall* ReadFn)(uint32_t, void*, uint32_t, uint32_t*, void*);
typedef uint32_t(__stdcall* WriteFn)(uint32_t, const void*, uint32_t, uint32_t*, void*);
typedef uint32_t(__stdcall* FlushFn)(uint32_t, uint32_t, uint32_t);
typedef uint32_t(__stdcall* QueueFn)(uint32_t, uint32_t*, uint32_t*);

CountFn Count;
StringFn String;
OpenFn Open;
CloseFn Close;
ReadFn Read;
WriteFn Write;
FlushFn Flush;
QueueFn Queue;
int failures = 0;

void Check(bool ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

// Every wait here ends as soon as what it waits for has come; its bound only
// keeps a broken stand-in from hanging the check, and is far beyond any
// device time, so that a check held off the processor still passes. The
// device's own times are checked from below: a lower bound holds however late
// the check runs.
const DWORD WaitBoundMs = 20000;

// The scenario's times (check_standin.sh, check_recorder.sh), and the
// application's 10 ms on the bus after the PC has taken its answer to the
// bootloader request.
const DWORD LatencyMs = 20;
const DWORD LeaveMs = 10;
const DWORD ReenumerateMs = 300;
// Times are read from the performance counter, the stand-in's own clock:
// Wine's tick counter moves in steps of many milliseconds and can fall behind
// on a busy machine, so an interval measured by it can come out short.
const double SlackMs = 1;   // the stand-in rounds its times to microseconds

double NowMs() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

double Since(double startMs) { return NowMs() - startMs; }

// Sends a packet and waits for `want` reply bytes; the queue is asked at
// least once after the bound has passed.
uint32_t Exchange(uint32_t handle, const uint8_t* packet, uint32_t length, uint8_t* reply, uint32_t want) {
    uint32_t written = 0, waiting = 0, status = 0, read = 0;
    if (Write(handle, packet, length, &written, 0) != 0) return 0;
    double start = NowMs();
    for (;;) {
        if (Queue(handle, &waiting, &status) != 0) return 0;
        if (waiting >= want || Since(start) >= WaitBoundMs) break;
    }
    if (waiting < want) return 0;
    Read(handle, reply, want, &read, 0);
    return read;
}

// Waits until device 0 reports `serial`, or (serial null) until no device
// reports ZQ01.
bool WaitForSerial(const char* serial) {
    double start = NowMs();
    for (;;) {
        uint32_t count = 0;
        char text[256] = {0};
        bool listed = Count(&count) == 0 && count > 0 && String(0, text, 0) == 0;
        if (serial ? listed && strcmp(text, serial) == 0 : !listed || strcmp(text, "ZQ01") != 0) return true;
        if (Since(start) >= WaitBoundMs) return false;
        Sleep(20);
    }
}

void WalkTheDevice() {
    uint32_t count = 0, handle = 0;
    char text[256] = {0};
    Check(Count(&count) == 0 && count == 1, "one device attached");
    Check(String(0, text, 0) == 0 && strcmp(text, "ZQ01") == 0, "serial ZQ01");
    Check(String(0, text, 2) == 0, "product string");
    Check(Open(0, &handle) == 0 && Flush(handle, 1, 1) == 0, "open and flush");

    const uint8_t speed[3] = {0x01, 0x01, 0xD5};
    uint8_t reply[16] = {0};
    double start = NowMs();
    Check(Exchange(handle, speed, 3, reply, 1) == 1 && reply[0] == 0xD5, "select speed answered D5");
    Check(Since(start) + SlackMs >= LatencyMs, "the reply took its latency");
    const uint8_t release[3] = {0x01, 0x01, 0xC0};
    Check(Exchange(handle, release, 3, reply, 1) == 1 && reply[0] == 0xC0, "FPGA released");

    uint8_t message[32] = {0x00, 0x16, 0xA8, 0x00, 0x00, 0x15};
    memcpy(message + 6, "ENTER BOOTLOADER", 16);
    start = NowMs();
    Check(Exchange(handle, message, 32, reply, 1) == 1 && reply[0] == 0x00, "bootloader entry answered");
    Close(handle);
    Check(WaitForSerial(0), "the application left the bus");
    Check(Since(start) + SlackMs >= LatencyMs + LeaveMs, "the application stayed 10 ms after answering");
    Check(WaitForSerial("ZQBLD~"), "back as the bootloader");
    Check(Since(start) + SlackMs >= LatencyMs + LeaveMs + ReenumerateMs, "then off the bus its reenumerate-ms");

    Check(Open(0, &handle) == 0, "bootloader opened");
    const uint8_t getInfo[1] = {0x00};
    Check(Exchange(handle, getInfo, 1, reply, 9) == 9 && reply[8] == 0x84, "get info");
    const uint8_t reset[1] = {0x05};
    uint32_t written = 0;
    Check(Write(handle, reset, 1, &written, 0) == 0, "reset sent");
    Check(Queue(handle, &count, 0) != 0, "the handle fails once the device has left");
    Check(Close(handle) == 0, "close of a handle whose device left");
    Check(WaitForSerial("ZQ01"), "back as the application");
}

void ExpectEveryCallFails() {
    uint32_t count = 0, handle = 0;
    char text[256];
    uint8_t byte = 0;
    Check(Count(&count) != 0, "count fails");
    Check(String(0, text, 0) != 0, "string fails");
    Check(Open(0, &handle) != 0, "open fails");
    Check(Close(1) != 0, "close fails");
    Check(Read(1, &byte, 1, &count, 0) != 0, "read fails");
    Check(Write(1, &byte, 1, &count, 0) != 0, "write fails");
    Check(Flush(1, 1, 1) != 0, "flush fails");
    Check(Queue(1, &count, 0) != 0, "queue fails");
}

}  // namespace

int main(int argc, char** argv) {
    HMODULE library = LoadLibraryA("SiUSBXp.dll");
    if (!library) {
        printf("FAILED: SiUSBXp.dll not loaded\nStandInCheck ends: the library was not loaded\n");
        fflush(stdout);
        return 2;
    }
    Count = (CountFn)GetProcAddress(library, MAKEINTRESOURCEA(1));
    String = (StringFn)GetProcAddress(library, MAKEINTRESOURCEA(2));
    Open = (OpenFn)GetProcAddress(library, MAKEINTRESOURCEA(3));
    Close = (CloseFn)GetProcAddress(library, MAKEINTRESOURCEA(4));
    Read = (ReadFn)GetProcAddress(library, MAKEINTRESOURCEA(6));
    Write = (WriteFn)GetProcAddress(library, MAKEINTRESOURCEA(7));
    Flush = (FlushFn)GetProcAddress(library, MAKEINTRESOURCEA(9));
    Queue = (QueueFn)GetProcAddress(library, MAKEINTRESOURCEA(12));
    if (!Count || !String || !Open || !Close || !Read || !Write || !Flush || !Queue) {
        printf("FAILED: an ordinal is missing\nStandInCheck ends: the library lacks an ordinal\n");
        fflush(stdout);
        return 2;
    }
    if (argc > 1 && strcmp(argv[1], "broken") == 0)
        ExpectEveryCallFails();
    else
        WalkTheDevice();
    printf("StandInCheck ends: %d failed\n", failures);
    fflush(stdout);
    // Ends the way Brannic's fatal path does, so the DLL saves its files on the way out.
    ExitProcess(failures ? 1 : 0);
}

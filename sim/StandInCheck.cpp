// Drives the SiUSBXp.dll stand-in under Wine as the programs do, binding its
// operations by ordinal. `StandInCheck device` walks the device through an
// exchange, the bootloader entry, a get-info and a reset in real time;
// `StandInCheck broken` expects every call to fail. Prints what it saw and
// exits 0 when everything was as expected.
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

// Sends a packet and waits up to `timeoutMs` for `want` reply bytes.
uint32_t Exchange(uint32_t handle, const uint8_t* packet, uint32_t length, uint8_t* reply, uint32_t want,
                  DWORD timeoutMs) {
    uint32_t written = 0, waiting = 0, status = 0, read = 0;
    if (Write(handle, packet, length, &written, 0) != 0) return 0;
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        if (Queue(handle, &waiting, &status) != 0) return 0;
        if (waiting >= want) break;
    }
    if (waiting < want) return 0;
    Read(handle, reply, want, &read, 0);
    return read;
}

// Waits until device 0 reports `serial`.
bool WaitForSerial(const char* serial, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeoutMs) {
        uint32_t count = 0;
        char text[256] = {0};
        if (Count(&count) == 0 && count > 0 && String(0, text, 0) == 0 && strcmp(text, serial) == 0) return true;
        Sleep(20);
    }
    return false;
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
    // Measured on the stand-in's own clock: Wine's tick count moves in steps
    // of about 16 ms and can show a 20 ms wait as less than 15.
    LARGE_INTEGER perSecond, before, after;
    QueryPerformanceFrequency(&perSecond);
    QueryPerformanceCounter(&before);
    Check(Exchange(handle, speed, 3, reply, 1, 2000) == 1 && reply[0] == 0xD5, "select speed answered D5");
    QueryPerformanceCounter(&after);
    Check((after.QuadPart - before.QuadPart) * 1000 >= 15 * perSecond.QuadPart, "the reply took its latency");
    const uint8_t release[3] = {0x01, 0x01, 0xC0};
    Check(Exchange(handle, release, 3, reply, 1, 2000) == 1 && reply[0] == 0xC0, "FPGA released");

    uint8_t message[32] = {0x00, 0x16, 0xA8, 0x00, 0x00, 0x15};
    memcpy(message + 6, "ENTER BOOTLOADER", 16);
    Check(Exchange(handle, message, 32, reply, 1, 100) == 1 && reply[0] == 0x00, "bootloader entry answered");
    Close(handle);
    Check(WaitForSerial("ZQBLD~", 3000), "back as the bootloader");

    Check(Open(0, &handle) == 0, "bootloader opened");
    const uint8_t getInfo[1] = {0x00};
    Check(Exchange(handle, getInfo, 1, reply, 9, 200) == 9 && reply[8] == 0x84, "get info");
    const uint8_t reset[1] = {0x05};
    uint32_t written = 0;
    Check(Write(handle, reset, 1, &written, 0) == 0, "reset sent");
    Check(Queue(handle, &count, 0) != 0, "the handle fails once the device has left");
    Check(Close(handle) == 0, "close of a handle whose device left");
    Check(WaitForSerial("ZQ01", 3000), "back as the application");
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
        printf("FAILED: SiUSBXp.dll not loaded\n");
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
        printf("FAILED: an ordinal is missing\n");
        return 2;
    }
    if (argc > 1 && strcmp(argv[1], "broken") == 0)
        ExpectEveryCallFails();
    else
        WalkTheDevice();
    fflush(stdout);
    // Ends the way Brannic's fatal path does, so the DLL saves its files on the way out.
    ExitProcess(failures ? 1 : 0);
}

// Cost of one library call through whatever SiUSBXp.dll sits beside this
// program, timed with QueryPerformanceCounter: a receive-queue poll while a
// reply is on its way (the call the programs repeat most), and a whole
// page-program exchange (write, polls, read). recorder_bench.sh runs it once
// against the bare stand-in and once through the recorder, and prints both.
#include <windows.h>

#include <stdint.h>
#include <stdio.h>

namespace {

typedef uint32_t(__stdcall* OpenFn)(uint32_t, uint32_t*);
typedef uint32_t(__stdcall* ReadFn)(uint32_t, void*, uint32_t, uint32_t*, void*);
typedef uint32_t(__stdcall* WriteFn)(uint32_t, const void*, uint32_t, uint32_t*, void*);
typedef uint32_t(__stdcall* QueueFn)(uint32_t, uint32_t*, uint32_t*);

double NanosecondsSince(const LARGE_INTEGER& start, const LARGE_INTEGER& frequency, uint32_t calls) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - start.QuadPart) * 1e9 / double(frequency.QuadPart) / calls;
}

}  // namespace

int main() {
    HMODULE library = LoadLibraryA("SiUSBXp.dll");
    if (!library) return 2;
    OpenFn open = (OpenFn)GetProcAddress(library, MAKEINTRESOURCEA(3));
    ReadFn read = (ReadFn)GetProcAddress(library, MAKEINTRESOURCEA(6));
    WriteFn write = (WriteFn)GetProcAddress(library, MAKEINTRESOURCEA(7));
    QueueFn queue = (QueueFn)GetProcAddress(library, MAKEINTRESOURCEA(12));
    uint32_t handle = 0, waiting = 0, status = 0, done = 0;
    if (!open || !read || !write || !queue || open(0, &handle) != 0) return 2;
    LARGE_INTEGER frequency, start;
    QueryPerformanceFrequency(&frequency);

    // The scenario's reply latency is long: every poll answers 0.
    const uint8_t speed[3] = {0x01, 0x01, 0xD5};
    write(handle, speed, 3, &done, 0);
    const uint32_t polls = 200000;
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        QueryPerformanceCounter(&start);
        for (uint32_t i = 0; i < polls; ++i) queue(handle, &waiting, &status);
        double ns = NanosecondsSince(start, frequency, polls);
        if (ns < best) best = ns;
    }
    printf("queue-poll %.0f ns/call\n", best);
    // Polls that the recorder cannot fold: the open handle and one that is
    // not, in turn, so that each answer differs from the one before and every
    // call is a line of its own.
    best = 1e30;
    for (int round = 0; round < 5; ++round) {
        QueryPerformanceCounter(&start);
        for (uint32_t i = 0; i < polls; ++i) queue(handle + (i & 1), &waiting, &status);
        double ns = NanosecondsSince(start, frequency, polls);
        if (ns < best) best = ns;
    }
    printf("queue-poll-lines %.0f ns/call\n", best);
    fflush(stdout);
    return 0;
}

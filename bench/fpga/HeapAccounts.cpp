// The counting operator new and delete, and the wrappers that put the
// simulated device's and the recording shell's work on their own accounts.
#include "HeapAccounts.h"

#include <stddef.h>
#include <stdlib.h>

#include <atomic>
#include <new>

#include "Services.h"
#include "UsbBridgeLibrary.h"

namespace heap {
namespace {

// Static storage starts at zero before any constructor runs, so allocations made during static
// initialization already find usable counters.
std::atomic<int64_t> live[AccountCount];
std::atomic<int64_t> peak[AccountCount];
// A new thread starts as Untracked; it does not inherit the charge of the thread that created it.
thread_local Account current = Untracked;

// Each block starts with a header that says its size and account; the header
// keeps the block aligned as malloc's is.
struct alignas(alignof(max_align_t)) Header {
    // The size as requested, without the header, so the counters show the caller's bytes and not
    // malloc's overhead.
    size_t size;
    // Kept with the block because it may be freed while another account is current.
    Account account;
};

void* Allocate(size_t size) {
    // A request for 0 bytes still gets one byte behind the header, yet counts as 0.
    Header* header = static_cast<Header*>(malloc(sizeof(Header) + (size ? size : 1)));
    if (!header) return nullptr;
    header->size = size;
    header->account = current;
    // fetch_add returns the total before the addition, so the size is added again: with 1000 live
    // and a request of 24, now is 1024.
    int64_t now = live[current].fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                  static_cast<int64_t>(size);
    int64_t high = peak[current].load(std::memory_order_relaxed);
    // A failed exchange reloads high. With now 500 and high 400, if another thread stores 600
    // first, high becomes 600 and the loop ends without lowering the peak.
    while (now > high && !peak[current].compare_exchange_weak(high, now, std::memory_order_relaxed)) {
    }
    return header + 1;
}

void Release(void* block) {
    if (!block) return;
    // Steps back over the header, so the block must come from Allocate; this is why the new and
    // delete forms are replaced together.
    Header* header = static_cast<Header*>(block) - 1;
    // Must precede free, which ends the header's life too. The peak stays as it is.
    live[header->account].fetch_sub(static_cast<int64_t>(header->size), std::memory_order_relaxed);
    free(header);
}

}  // namespace

// The returned account lets Charge nest: Program, then Simulator during a library call, then
// Program again.
Account Enter(Account account) {
    Account before = current;
    current = account;
    return before;
}

int64_t LiveBytes(Account account) { return live[account].load(); }
int64_t PeakBytes(Account account) { return peak[account].load(); }
// The peak restarts at the live bytes, not at 0, so growth is the later peak minus the live bytes
// at the reset: 900 - 300 = 600.
void ResetPeak(Account account) { peak[account].store(live[account].load()); }

}  // namespace heap

void* operator new(size_t size) {
    void* block = heap::Allocate(size);
    if (!block) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return heap::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return heap::Allocate(size); }
void operator delete(void* block) noexcept { heap::Release(block); }
void operator delete[](void* block) noexcept { heap::Release(block); }
// The size passed in is not needed, as the header holds it.
void operator delete(void* block, size_t) noexcept { heap::Release(block); }
void operator delete[](void* block, size_t) noexcept { heap::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { heap::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { heap::Release(block); }

// The link wraps these (-Wl,--wrap=NAME): every call the program makes
// reaches __wrap_NAME, which charges the callee's work to its account.
#define KIT_WRAP_LIBRARY_CALL(name, parameters, arguments) \
    extern "C" uint32_t __real_##name parameters;          \
    extern "C" uint32_t __wrap_##name parameters {         \
        heap::Charge charge(heap::Simulator);              \
        return __real_##name arguments;                    \
    }

// The charge is destroyed after the real call returns, so the caller's account comes back only
// then.
KIT_WRAP_LIBRARY_CALL(CountDevices, (uint32_t * count), (count))
KIT_WRAP_LIBRARY_CALL(QueryDeviceString, (uint32_t index, char* buffer256, uint32_t option),
                      (index, buffer256, option))
KIT_WRAP_LIBRARY_CALL(OpenDevice, (uint32_t index, uint32_t * handle), (index, handle))
KIT_WRAP_LIBRARY_CALL(CloseDevice, (uint32_t handle), (handle))
KIT_WRAP_LIBRARY_CALL(ReadDevice, (uint32_t handle, void* buffer, uint32_t count, uint32_t* done, void* overlapped),
                      (handle, buffer, count, done, overlapped))
KIT_WRAP_LIBRARY_CALL(WriteDevice,
                      (uint32_t handle, const void* buffer, uint32_t count, uint32_t* done, void* overlapped),
                      (handle, buffer, count, done, overlapped))
KIT_WRAP_LIBRARY_CALL(FlushDevice, (uint32_t handle, uint32_t transmit, uint32_t receive),
                      (handle, transmit, receive))
KIT_WRAP_LIBRARY_CALL(QueryReceiveQueue, (uint32_t handle, uint32_t * waiting, uint32_t * status),
                      (handle, waiting, status))

// The clock, the pause and the shell's services are C++ functions: their
// wrappers carry the mangled names (Itanium ABI) that the link wraps.
extern "C" {
// The mangled name encodes the signature: 9 is the length of TickCount, v means no parameters.
// Renaming the function or changing its parameters changes the symbol, and the wrapper must
// follow.
uint32_t __real__Z9TickCountv();
uint32_t __wrap__Z9TickCountv() {
    heap::Charge charge(heap::Simulator);
    return __real__Z9TickCountv();
}
void __real__Z5Pausej(uint32_t milliseconds);
void __wrap__Z5Pausej(uint32_t milliseconds) {
    heap::Charge charge(heap::Simulator);
    __real__Z5Pausej(milliseconds);
}
void __real__Z14DrawStatusLine10StatusLinePKwi(StatusLine line, const wchar_t* text, int count);
void __wrap__Z14DrawStatusLine10StatusLinePKwi(StatusLine line, const wchar_t* text, int count) {
    heap::Charge charge(heap::Shell);
    __real__Z14DrawStatusLine10StatusLinePKwi(line, text, count);
}
// S0_ repeats the earlier PKw for the caption. The return type is not part of the mangled name, so
// a mismatch there would not show at link time.
MessageBoxAnswer __real__Z14ShowMessageBoxPKwS0_14MessageBoxKind15QuestionDefault(
    const wchar_t* text, const wchar_t* caption, MessageBoxKind kind, QuestionDefault questionDefault);
MessageBoxAnswer __wrap__Z14ShowMessageBoxPKwS0_14MessageBoxKind15QuestionDefault(
    const wchar_t* text, const wchar_t* caption, MessageBoxKind kind, QuestionDefault questionDefault) {
    heap::Charge charge(heap::Shell);
    return __real__Z14ShowMessageBoxPKwS0_14MessageBoxKind15QuestionDefault(text, caption, kind, questionDefault);
}
void __real__Z15CloseMainWindowv();
void __wrap__Z15CloseMainWindowv() {
    heap::Charge charge(heap::Shell);
    __real__Z15CloseMainWindowv();
}
}

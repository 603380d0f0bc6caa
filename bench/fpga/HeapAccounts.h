// Whose heap is it: a counting operator new for the benchmark's process that
// charges every allocation to the account active on the allocating thread,
// and a free to the account that made the allocation. The program's own code
// runs in the Program account; its calls into the simulated device (the eight
// library operations, the clock and the pause) and into the recording shell
// are charged to the Simulator and Shell accounts, through link-time wrappers
// of those functions (bench/fpga/CMakeLists.txt), so the program's figure is
// its own, whatever the simulator keeps.
//
// Only operator new and delete are seen; the C runtime's own buffers (the
// few KiB of a FILE) are not.
#ifndef KIT_BENCH_HEAP_ACCOUNTS_H
#define KIT_BENCH_HEAP_ACCOUNTS_H

#include <stdint.h>

namespace heap {

enum Account { Untracked, Program, Simulator, Shell, AccountCount };

// Makes `account` the calling thread's account; returns the one before.
Account Enter(Account account);

// Bytes the account holds now, and the most it held since its peak was last
// reset (ResetPeak: to what it holds now).
int64_t LiveBytes(Account account);
int64_t PeakBytes(Account account);
void ResetPeak(Account account);

// While alive, the calling thread's allocations go to `account`.
struct Charge {
    Account before;
    explicit Charge(Account account) : before(Enter(account)) {}
    ~Charge() { Enter(before); }
};

}  // namespace heap

#endif

/*
 * Plays a worker through the fake shell under a bound on virtual time, then sorts an early stop
 * into closed or timed out and adds broken rules to the caller's list. The box count comes from
 * the shell's events, so the caller resets the shell before each run.
 */
#include "Runner.h"

#include "LinkLockWatch.h"
#include "NativeBinding.h"
#include "RecordingShell.h"
#include "Sim.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define KIT_LEAK_CHECK_PAUSE() __lsan_disable()
#define KIT_LEAK_CHECK_RESUME() __lsan_enable()
#else
// A void expression keeps the call a valid statement after an if.
#define KIT_LEAK_CHECK_PAUSE() ((void)0)
#define KIT_LEAK_CHECK_RESUME() ((void)0)
#endif

namespace chaos {

// The worker may be stopped with the lock absent, free or held, so each step asks first; leaving
// comes before destroying.
static void ReleaseLockAfterDeadline() {
    if (LinkLockExists() && LinkLockHeldByThisThread()) LeaveLinkLock();
    if (LinkLockExists()) DestroyLinkLock();
}

WorkerRun RunWorkerUnderDeadline(uint32_t (*worker)(void*), uint64_t deadlineMs, uint32_t boxThinkMs,
                                 const TextRules& rules, std::vector<std::string>& violations,
                                 uint64_t closeAtMs) {
    WorkerRun run;
    const uint64_t startUs = sim::NowUs();
    fake::SetBoxThinkTimeMs(boxThinkMs);
    // Leaves room for 100 boxes: 30000 ms with 500 ms a box stops at 80000 ms.
    const uint64_t deadlineUs = startUs + (deadlineMs + 100ull * boxThinkMs) * 1000;
    const uint64_t closeUs = closeAtMs ? startUs + closeAtMs * 1000 : UINT64_MAX;
    sim::SetVirtualDeadlineUs(closeUs < deadlineUs ? closeUs : deadlineUs);
    // A run the user may close ends its process wherever the worker is:
    // what the worker holds then is the process's to drop, no leak of the
    // program's, so the leak check leaves that run's allocations alone.
    if (closeAtMs) KIT_LEAK_CHECK_PAUSE();
    try {
        run.result = fake::RunUntilEnd([worker] { return worker(nullptr); });
    } catch (const sim::DeadlineReached&) {
        // The same comparison that chose the bound tells which one struck; a tie counts as the
        // deadline.
        if (closeUs < deadlineUs) run.closed = true;
        else run.hitDeadline = true;
    }
    if (closeAtMs) KIT_LEAK_CHECK_RESUME();
    sim::SetVirtualDeadlineUs(0);
    if (run.hitDeadline || run.closed) ReleaseLockAfterDeadline();
    // Three boxes of 500 ms in a run of 4200 ms leave 2700 ms active.
    uint64_t boxMs = static_cast<uint64_t>(fake::EventsOf(fake::BoxEvent).size()) * boxThinkMs;
    uint64_t activeMs = (sim::NowUs() - startUs) / 1000 - boxMs;
    run.activeMs = activeMs;
    if (!run.hitDeadline && !run.closed && activeMs > deadlineMs)
        violations.push_back("the run took " + std::to_string(activeMs) + " ms of virtual time besides its boxes");
    CheckLinkLock(violations);
    CheckShellTexts(rules, violations);
    return run;
}

uint32_t FaultsFired() {
    uint32_t fired = 0;
    for (const sim::RecordEntry& entry : sim::Record())
        if (entry.what == sim::EntryFault) ++fired;
    return fired;
}

}  // namespace chaos

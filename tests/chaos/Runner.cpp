#include "Runner.h"

#include "LinkLock.h"
#include "NativeBinding.h"
#include "RecordingShell.h"
#include "Sim.h"

namespace chaos {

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
    const uint64_t deadlineUs = startUs + (deadlineMs + 100ull * boxThinkMs) * 1000;
    const uint64_t closeUs = closeAtMs ? startUs + closeAtMs * 1000 : UINT64_MAX;
    sim::SetVirtualDeadlineUs(closeUs < deadlineUs ? closeUs : deadlineUs);
    try {
        run.result = fake::RunUntilEnd([worker] { return worker(nullptr); });
    } catch (const sim::DeadlineReached&) {
        if (closeUs < deadlineUs) run.closed = true;
        else run.hitDeadline = true;
    }
    sim::SetVirtualDeadlineUs(0);
    if (run.hitDeadline || run.closed) ReleaseLockAfterDeadline();
    uint64_t boxMs = static_cast<uint64_t>(fake::EventsOf(fake::BoxEvent).size()) * boxThinkMs;
    uint64_t activeMs = (sim::NowUs() - startUs) / 1000 - boxMs;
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

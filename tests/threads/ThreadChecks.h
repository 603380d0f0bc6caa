// Checks shared by both programs' thread tests.
#ifndef KIT_THREADS_THREAD_CHECKS_H
#define KIT_THREADS_THREAD_CHECKS_H

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "LinkLockWatch.h"
#include "RecordingShell.h"
#include "Sim.h"
#include "UpdateCommand.h"
#include "UpdateGate.h"

// Every text, box, line of output, window close and process end of the run
// came from the worker's thread, and none from the window thread.
inline void ExpectAllFromWorker(std::thread::id worker) {
    std::vector<fake::ShellEvent> events = fake::Events();
    ASSERT_FALSE(events.empty());
    size_t i = 0;
    for (const fake::ShellEvent& event : events) {
        EXPECT_EQ(event.thread, worker) << "event " << i;
        EXPECT_NE(event.thread, std::this_thread::get_id()) << "event " << i;
        ++i;
    }
}

inline void ExpectLockRulesKept() {
    EXPECT_EQ(TakeLinkLockBreaches(), std::vector<std::string>());
    EXPECT_FALSE(LinkLockExists());
}

// The window thread while the worker runs: it keeps handling commands, and
// every Update Firmware is refused until the worker has returned. The test
// arms fake::HoldNextEvent before it starts the worker, so the worker stops
// at its first text, box or line of output until the window thread has been
// refused once: the refusal mid-update is ordered by that gate, not by how
// the threads happen to be scheduled.
inline void HandleCommandsUntilTheUpdateEnds(const UpdateCommand& running) {
    ASSERT_TRUE(fake::WaitForHeldEvent()) << "arm fake::HoldNextEvent before starting the worker";
    EXPECT_FALSE(running.WorkerReturned());
    EXPECT_FALSE(TryBeginUpdate()) << "accepted while the worker is held in its update";
    fake::ReleaseHeldEvent();
    for (;;) {
        if (TryBeginUpdate()) {
            // Accepted only once the worker is done.
            EXPECT_TRUE(running.WorkerReturned());
            EndUpdate();
            break;
        }
        // A paint or the About box: reads nothing of the worker's but the
        // recorded events, which are guarded.
        (void)fake::Events().size();
        std::this_thread::yield();
    }
}

inline sim::Scenario ScenarioFrom(const std::string& text) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario(text, scenario, error)) << error;
    return scenario;
}

#endif

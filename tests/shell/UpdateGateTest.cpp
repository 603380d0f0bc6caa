// The gate that lets one update run at a time and knows how far it has come.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "UpdateGate.h"

namespace {

class UpdateGateTest : public ::testing::Test {
protected:
    void SetUp() override { EndUpdate(); }
    void TearDown() override { EndUpdate(); }
};

TEST_F(UpdateGateTest, SecondBeginIsRefusedUntilTheFirstEnds) {
    EXPECT_FALSE(UpdateRunning());
    ASSERT_TRUE(TryBeginUpdate());
    EXPECT_TRUE(UpdateRunning());
    EXPECT_EQ(CurrentUpdateStage(), UpdatePreparing);
    EXPECT_FALSE(TryBeginUpdate());
    EXPECT_TRUE(UpdateRunning()) << "a refused begin must not end the running update";

    EndUpdate();
    EXPECT_FALSE(UpdateRunning());
    EXPECT_TRUE(TryBeginUpdate()) << "a new update may start after the first has ended";
}

// A second worker never runs beside the first, in whatever stage the first
// one is, a box of it open or not.
TEST_F(UpdateGateTest, EveryStageOfARunningUpdateRefusesASecond) {
    const UpdateProgress steps[] = {DeviceBeingChanged, OutcomeKnown, FatalErrorMet};
    ASSERT_TRUE(TryBeginUpdate());
    EXPECT_FALSE(TryBeginUpdate()) << "preparing";
    NoteWorkerBoxShown();
    EXPECT_FALSE(TryBeginUpdate()) << "preparing, a box open";
    NoteWorkerBoxClosed();
    for (UpdateProgress step : steps) {
        ReportUpdateProgress(step);
        EXPECT_FALSE(TryBeginUpdate()) << "after progress " << step;
    }
}

TEST_F(UpdateGateTest, ProgressOnlyMovesForward) {
    struct {
        const char* name;
        std::vector<UpdateProgress> reports;
        UpdateStage stage;
    } cases[] = {
        {"nothing reported", {}, UpdatePreparing},
        {"device being changed", {DeviceBeingChanged}, UpdateChangingDevice},
        {"reported twice", {DeviceBeingChanged, DeviceBeingChanged}, UpdateChangingDevice},
        {"outcome known", {DeviceBeingChanged, OutcomeKnown}, UpdateFinishing},
        {"outcome known before any change", {OutcomeKnown}, UpdateFinishing},
        {"no way back from the outcome", {OutcomeKnown, DeviceBeingChanged}, UpdateFinishing},
        {"fatal error while changing", {DeviceBeingChanged, FatalErrorMet}, UpdateFailedFatally},
        {"fatal error before any change", {FatalErrorMet}, UpdateFailedFatally},
        {"a fatal error stays", {FatalErrorMet, DeviceBeingChanged, OutcomeKnown}, UpdateFailedFatally},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EndUpdate();
        ASSERT_TRUE(TryBeginUpdate());
        for (UpdateProgress report : c.reports) ReportUpdateProgress(report);
        EXPECT_EQ(CurrentUpdateStage(), c.stage);
    }
}

// A worker run without the shell (a test, the fault campaign) reports into
// no update: nothing changes and the next command is accepted.
TEST_F(UpdateGateTest, ProgressOutsideAnUpdateIsIgnored) {
    ReportUpdateProgress(DeviceBeingChanged);
    ReportUpdateProgress(FatalErrorMet);
    EXPECT_EQ(CurrentUpdateStage(), NoUpdateRunning);
    EXPECT_TRUE(TryBeginUpdate());
    EXPECT_EQ(CurrentUpdateStage(), UpdatePreparing);
}

// What closing the main window does in each stage and how the program then ends.
TEST_F(UpdateGateTest, ClosingTheWindowInEachStage) {
    struct {
        UpdateStage stage;
        CloseAction close;
        bool awaitWorker;
        int exitCode;
    } cases[] = {
        {NoUpdateRunning, CloseAtOnce, false, 0},
        // Nothing to lose yet.
        {UpdatePreparing, CloseAtOnce, false, 0},
        // Asked first; after a Yes the update is left unfinished, no success.
        {UpdateChangingDevice, AskBeforeClosing, false, 1},
        // The worker closes the connection before the program ends.
        {UpdateFinishing, CloseAfterWorker, true, 0},
        // Exit code 1 whatever closes the window.
        {UpdateFailedFatally, CloseAfterWorker, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        EXPECT_EQ(CloseActionFor(c.stage), c.close);
        ProgramEnd end = ProgramEndFor(c.stage);
        EXPECT_EQ(end.awaitWorker, c.awaitWorker);
        EXPECT_EQ(end.exitCode, c.exitCode);
    }
}

TEST_F(UpdateGateTest, RefusalPointsToAnOpenBoxOfTheWorker) {
    ASSERT_TRUE(TryBeginUpdate());
    EXPECT_FALSE(WorkerBoxOpen());
    EXPECT_EQ(std::wstring(RefusalText(WorkerBoxOpen())), L"An update is already running.");
    NoteWorkerBoxShown();
    EXPECT_TRUE(WorkerBoxOpen());
    EXPECT_EQ(std::wstring(RefusalText(WorkerBoxOpen())), L"Close the update's open message first.");
    NoteWorkerBoxClosed();
    EXPECT_FALSE(WorkerBoxOpen());
    // A close without a box never leaves the count below zero.
    NoteWorkerBoxClosed();
    NoteWorkerBoxShown();
    EXPECT_TRUE(WorkerBoxOpen());
    // A worker ended by the process leaves no box behind for the next update.
    EndUpdate();
    EXPECT_FALSE(WorkerBoxOpen());
}

TEST_F(UpdateGateTest, OfThreadsRacingToBeginExactlyOneSucceeds) {
    const int threadCount = 8;
    for (int round = 0; round < 200; ++round) {
        std::atomic<bool> go(false);
        std::atomic<int> winners(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&]() {
                while (!go.load()) std::this_thread::yield();
                if (TryBeginUpdate()) winners.fetch_add(1);
            });
        }
        go.store(true);
        for (size_t i = 0; i < threads.size(); ++i) threads[i].join();
        ASSERT_EQ(winners.load(), 1) << "round " << round;
        ASSERT_TRUE(UpdateRunning());
        EndUpdate();
    }
}

// A worker reporting its progress while the window thread keeps choosing
// Update Firmware: every command is refused until the worker's thread ends
// the update, and the stages come in order.
TEST_F(UpdateGateTest, ReportsRacingWithCommandsNeverLetASecondUpdateIn) {
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(TryBeginUpdate());
        std::atomic<bool> ended(false);
        std::thread worker([&]() {
            ReportUpdateProgress(DeviceBeingChanged);
            NoteWorkerBoxShown();
            NoteWorkerBoxClosed();
            ReportUpdateProgress(OutcomeKnown);
            ended.store(true);
            EndUpdate();
        });
        int last = UpdatePreparing;
        for (;;) {
            bool endedBefore = ended.load();
            int stage = CurrentUpdateStage();
            if (TryBeginUpdate()) {
                ASSERT_TRUE(ended.load()) << "round " << round << ": begun beside the worker";
                break;
            }
            if (!endedBefore && stage != NoUpdateRunning) {
                ASSERT_GE(stage, last) << "round " << round << ": the stage went back";
                last = stage;
            }
            std::this_thread::yield();
        }
        worker.join();
        EndUpdate();
    }
}

}  // namespace

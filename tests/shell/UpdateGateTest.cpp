// The gate that lets one update run at a time and knows how far it has come.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "UpdateGate.h"

namespace {

// The requests the gate makes of the window thread, counted.
std::atomic<int> withdrawals(0);
std::atomic<int> retakes(0);

void CountRequest(WindowThreadRequest request) {
    if (request == WithdrawCloseQuestion) withdrawals.fetch_add(1);
    if (request == TakeCloseRequestAgain) retakes.fetch_add(1);
}

class UpdateGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWindowThreadRequests(CountRequest);
        EndUpdate();
        EndCloseQuestion(false);
        withdrawals.store(0);
        retakes.store(0);
    }
    void TearDown() override {
        EndUpdate();
        EndCloseQuestion(false);
        SetWindowThreadRequests(nullptr);
    }
};

// Brings a fresh update to `stage`.
void UpdateAt(UpdateStage stage) {
    EndUpdate();
    EndCloseQuestion(false);
    if (stage == NoUpdateRunning) return;
    ASSERT_TRUE(TryBeginUpdate());
    if (stage >= UpdateChangingDevice) ReportUpdateProgress(DeviceBeingChanged);
    if (stage == UpdateFinishing) ReportUpdateProgress(OutcomeKnown);
    if (stage == UpdateFailedFatally) ReportUpdateProgress(FatalErrorMet);
    ASSERT_EQ(CurrentUpdateStage(), stage);
}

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
// An unattended run reads it after the update has ended.
TEST_F(UpdateGateTest, RemembersWhetherTheDeviceWasBeingChangedUntilTheNextUpdate) {
    ASSERT_TRUE(TryBeginUpdate());
    ReportUpdateProgress(OutcomeKnown);
    EndUpdate();
    EXPECT_FALSE(UpdateReachedChangingDevice()) << "the outcome alone changes nothing";

    ASSERT_TRUE(TryBeginUpdate());
    ReportUpdateProgress(DeviceBeingChanged);
    ReportUpdateProgress(FatalErrorMet);
    EndUpdate();
    EXPECT_TRUE(UpdateReachedChangingDevice());

    ASSERT_TRUE(TryBeginUpdate());
    EXPECT_FALSE(UpdateReachedChangingDevice()) << "a new update starts unchanged";
    EndUpdate();
    ReportUpdateProgress(DeviceBeingChanged);
    EXPECT_FALSE(UpdateReachedChangingDevice()) << "a report outside an update counts";
}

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

// A close request in each stage, with and without a box of the worker open.
TEST_F(UpdateGateTest, CloseRequestInEachStage) {
    struct {
        UpdateStage stage;
        bool workerBox;
        CloseStep step;
    } cases[] = {
        {NoUpdateRunning, false, CloseWindowNow},
        {UpdatePreparing, false, CloseWindowNow},
        // Nothing changed yet: the worker's box goes with the program.
        {UpdatePreparing, true, CloseWindowNow},
        {UpdateChangingDevice, false, AskBeforeClosingNow},
        // Never asked over the worker's box.
        {UpdateChangingDevice, true, WaitForWorkerBox},
        {UpdateFinishing, false, CloseWindowNow},
        {UpdateFinishing, true, CloseWindowNow},
        {UpdateFailedFatally, true, CloseWindowNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stage " << c.stage << (c.workerBox ? ", worker's box open" : ""));
        UpdateAt(c.stage);
        if (c.workerBox) NoteWorkerBoxShown();
        EXPECT_EQ(TakeCloseRequest(), c.step);
        EXPECT_EQ(EndCloseQuestion(true), c.step == AskBeforeClosingNow) << "Yes closes only an open question";
        if (c.workerBox) NoteWorkerBoxClosed();
        EXPECT_EQ(retakes.load(), c.step == WaitForWorkerBox ? 1 : 0);
        retakes.store(0);
    }
    EXPECT_EQ(withdrawals.load(), 0);
}

// A question left open is withdrawn by each way the update leaves the
// device-changing stage, once; a Yes given after that closes nothing, and
// the next request follows the new stage.
TEST_F(UpdateGateTest, OpenQuestionIsWithdrawnByTheOutcome) {
    struct {
        const char* name;
        void (*leave)();
        CloseStep next;
    } cases[] = {
        {"outcome known", [] { ReportUpdateProgress(OutcomeKnown); }, CloseWindowNow},
        {"fatal error", [] { ReportUpdateProgress(FatalErrorMet); }, CloseWindowNow},
        {"worker ended", [] { EndUpdate(); }, CloseWindowNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        withdrawals.store(0);
        UpdateAt(UpdateChangingDevice);
        ASSERT_EQ(TakeCloseRequest(), AskBeforeClosingNow);
        EXPECT_FALSE(CloseQuestionWithdrawn());
        c.leave();
        EXPECT_EQ(withdrawals.load(), 1);
        EXPECT_TRUE(CloseQuestionWithdrawn());
        c.leave();
        EXPECT_EQ(withdrawals.load(), 1) << "withdrawn once";
        EXPECT_FALSE(EndCloseQuestion(true)) << "a withdrawn question's Yes must not close";
        EXPECT_FALSE(CloseQuestionWithdrawn());
        EXPECT_EQ(TakeCloseRequest(), c.next);
    }
}

TEST_F(UpdateGateTest, AnsweredQuestionIsNotWithdrawnLater) {
    const bool answers[] = {true, false};
    for (bool yes : answers) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        UpdateAt(UpdateChangingDevice);
        ASSERT_EQ(TakeCloseRequest(), AskBeforeClosingNow);
        EXPECT_EQ(EndCloseQuestion(yes), yes);
        ReportUpdateProgress(OutcomeKnown);
        EXPECT_EQ(withdrawals.load(), 0);
        EXPECT_FALSE(CloseQuestionWithdrawn());
    }
}

// A request that waited for the worker's box: taken up again when the box
// closes; asked then if the device is still being changed, void once the
// outcome is known, waiting again behind the worker's next box.
TEST_F(UpdateGateTest, RequestWaitingForTheWorkersBox) {
    struct {
        const char* name;
        bool outcomeWhileBoxOpen;
        bool outcomeBeforeRetake;
        bool nextBoxBeforeRetake;
        int retakes;
        CloseStep retaken;
    } cases[] = {
        {"still changing", false, false, false, 1, AskBeforeClosingNow},
        {"outcome before the box closed", true, false, false, 0, KeepWindowOpen},
        {"outcome after the box closed", false, true, false, 1, KeepWindowOpen},
        {"another box of the worker", false, false, true, 1, WaitForWorkerBox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        retakes.store(0);
        UpdateAt(UpdateChangingDevice);
        NoteWorkerBoxShown();
        ASSERT_EQ(TakeCloseRequest(), WaitForWorkerBox);
        EXPECT_EQ(TakeCloseRequest(), WaitForWorkerBox) << "a second request waits with the first";
        if (c.outcomeWhileBoxOpen) ReportUpdateProgress(OutcomeKnown);
        NoteWorkerBoxClosed();
        EXPECT_EQ(retakes.load(), c.retakes);
        if (c.outcomeBeforeRetake) ReportUpdateProgress(OutcomeKnown);
        if (c.nextBoxBeforeRetake) NoteWorkerBoxShown();
        EXPECT_EQ(TakeWaitingCloseRequest(), c.retaken);
        EndCloseQuestion(false);
        if (c.nextBoxBeforeRetake) {
            NoteWorkerBoxClosed();
            EXPECT_EQ(retakes.load(), 2) << "taken up again after the next box";
        }
    }
    EXPECT_EQ(withdrawals.load(), 0);
}

// The window thread asking while the worker reaches its outcome: a question
// that was opened is always withdrawn, and a Yes to it never closes.
TEST_F(UpdateGateTest, QuestionRacingWithTheOutcomeIsNeverLeftOpen) {
    for (int round = 0; round < 2000; ++round) {
        UpdateAt(UpdateChangingDevice);
        withdrawals.store(0);
        std::atomic<bool> go(false);
        std::thread worker([&]() {
            while (!go.load()) std::this_thread::yield();
            ReportUpdateProgress(round % 2 ? OutcomeKnown : FatalErrorMet);
        });
        go.store(true);
        CloseStep step = TakeCloseRequest();
        worker.join();
        ASSERT_NE(step, WaitForWorkerBox) << "round " << round;
        if (step == AskBeforeClosingNow) {
            ASSERT_EQ(withdrawals.load(), 1) << "round " << round << ": a question left open past the outcome";
            ASSERT_FALSE(EndCloseQuestion(true)) << "round " << round;
        } else {
            ASSERT_FALSE(CloseQuestionWithdrawn()) << "round " << round;
        }
    }
}

// The window thread's request while the worker closes its box: the request
// is asked at once or taken up again, never lost and never both.
TEST_F(UpdateGateTest, RequestRacingWithTheBoxClosingIsNeverLost) {
    for (int round = 0; round < 2000; ++round) {
        UpdateAt(UpdateChangingDevice);
        retakes.store(0);
        NoteWorkerBoxShown();
        std::atomic<bool> go(false);
        std::thread worker([&]() {
            while (!go.load()) std::this_thread::yield();
            NoteWorkerBoxClosed();
        });
        go.store(true);
        CloseStep step = TakeCloseRequest();
        worker.join();
        int asked = step == AskBeforeClosingNow ? 1 : 0;
        if (retakes.load() == 1) {
            ASSERT_EQ(TakeWaitingCloseRequest(), AskBeforeClosingNow) << "round " << round;
            ++asked;
        }
        ASSERT_EQ(asked, 1) << "round " << round << ": first step " << step << ", taken up again " << retakes.load();
        EndCloseQuestion(false);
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

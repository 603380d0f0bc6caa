// Brannic's worker on a thread of its own, started by a window-thread
// stand-in through the update gate.
#include "ShellTexts.h"
#include "ThreadChecks.h"
#include "WindowRequests.h"

#include <condition_variable>
#include <mutex>

namespace {

class BrannicThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(EnterDirectoryWithImage(3000)); }
    static void TearDownTestSuite() { LeaveDirectoryWithImage(); }
    void SetUp() override {
        fake::ResetShell();
        TakeLinkLockBreaches();
        EndCloseQuestion(false);
    }
    void TearDown() override {
        StopWatchingWindowRequests();
        EndCloseQuestion(false);
    }
};

TEST_F(BrannicThreads, UpdateRunsOnItsOwnThreadAndASecondOneIsRefused) {
    sim::Reset(ScenarioFrom("device serial=ZQ01 erase-ms=1000 flash-size=64K\n"));
    UpdateCommand update;
    fake::HoldNextEvent();
    ASSERT_TRUE(update.Choose(/*held=*/true));
    EXPECT_TRUE(UpdateRunning());
    EXPECT_FALSE(update.Choose());  // the worker has not even begun
    update.Release();
    HandleCommandsUntilTheUpdateEnds(update);
    update.Join();

    EXPECT_EQ(update.Result(), 0u);
    ExpectAllFromWorker(update.WorkerId());
    EXPECT_TRUE(fake::MainWindowClosed());
    EXPECT_EQ(fake::BoxTexts().back(), L"FLASH update ok ");
    ExpectLockRulesKept();
    EXPECT_FALSE(UpdateRunning());
}

TEST_F(BrannicThreads, FatalPathEndsTheProcessFromTheWorkerThread) {
    sim::Reset(ScenarioFrom("device serial=ZQ01 erase-ms=1000 flash-size=64K\n"
                            "reply select-speed 1 wrong\nreply select-speed 2 wrong\n"));
    UpdateCommand update;
    fake::HoldNextEvent();
    ASSERT_TRUE(update.Choose());
    HandleCommandsUntilTheUpdateEnds(update);
    update.Join();

    EXPECT_EQ(update.Result(), 1u);
    EXPECT_EQ(fake::EndedWith(), 1);
    std::vector<fake::ShellEvent> ends = fake::EventsOf(fake::EndProcessEvent);
    ASSERT_EQ(ends.size(), 1u);
    ExpectAllFromWorker(update.WorkerId());
    ExpectLockRulesKept();
}

TEST_F(BrannicThreads, CommandChosenAgainAfterNoDeviceStartsAFreshWorker) {
    sim::Reset(ScenarioFrom("call-cost-us 2\n"));  // nothing attached
    UpdateCommand update;
    ASSERT_TRUE(update.Choose());
    update.Join();
    std::thread::id first = update.WorkerId();
    EXPECT_EQ(fake::BoxTexts(), std::vector<std::wstring>{L"Usb device not connected!"});
    ExpectAllFromWorker(first);
    ExpectLockRulesKept();

    // The device is plugged in between the two commands.
    fake::ResetShell();
    sim::Reset(ScenarioFrom("device serial=ZQ01 erase-ms=0 flash-size=64K\n"));
    fake::HoldNextEvent();
    ASSERT_TRUE(update.Choose());
    HandleCommandsUntilTheUpdateEnds(update);
    update.Join();
    ExpectAllFromWorker(update.WorkerId());
    EXPECT_EQ(fake::BoxTexts().back(), L"FLASH update ok ");
    ExpectLockRulesKept();
}

// The window thread's view while the worker waits in its box: no device was
// ever sent anything, so closing just closes, and Update Firmware is still
// refused, pointing to the open box.
TEST_F(BrannicThreads, WindowThreadSeesTheWorkersOpenBox) {
    sim::Reset(ScenarioFrom("call-cost-us 2\n"));  // nothing attached
    UpdateCommand update;
    fake::HoldNextEvent();  // the first event is the box
    ASSERT_TRUE(update.Choose());
    ASSERT_TRUE(fake::WaitForHeldEvent());
    EXPECT_FALSE(update.Choose());
    EXPECT_TRUE(WorkerBoxOpen());
    EXPECT_STREQ(RefusalText(WorkerBoxOpen()), ShellTexts[CloseOpenMessageText].text);
    EXPECT_EQ(CloseActionFor(CurrentUpdateStage()), CloseAtOnce);
    fake::ReleaseHeldEvent();
    update.Join();
    EXPECT_EQ(fake::BoxTexts(), std::vector<std::wstring>{L"Usb device not connected!"});
    EXPECT_FALSE(WorkerBoxOpen());
    EXPECT_FALSE(UpdateRunning());
    ExpectLockRulesKept();
}

// Once the worker is on its fatal path the window thread closes without a
// question, and the program, waiting for the worker, ends with exit code 1.
// The worker is held in its critical-error box until the window thread has
// looked.
TEST_F(BrannicThreads, WindowThreadSeesTheFatalPath) {
    sim::Reset(ScenarioFrom("device serial=ZQ01 erase-ms=1000 flash-size=64K\n"
                            "reply select-speed 1 wrong\nreply select-speed 2 wrong\n"));
    std::mutex mutex;
    std::condition_variable changed;
    bool inFatalBox = false;
    bool looked = false;
    fake::WhileBoxOpen([&](const fake::ShellEvent& box) {
        if (box.caption != L"Critical Error!!! " || box.text != L" ") return;
        std::unique_lock<std::mutex> lock(mutex);
        inFatalBox = true;
        changed.notify_all();
        changed.wait(lock, [&] { return looked; });
    });
    UpdateCommand update;
    ASSERT_TRUE(update.Choose());
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inFatalBox; });
    }
    EXPECT_EQ(CurrentUpdateStage(), UpdateFailedFatally);
    EXPECT_TRUE(WorkerBoxOpen());
    EXPECT_EQ(CloseActionFor(CurrentUpdateStage()), CloseAfterWorker);
    ProgramEnd end = ProgramEndFor(CurrentUpdateStage());
    EXPECT_TRUE(end.awaitWorker);
    EXPECT_EQ(end.exitCode, 1);
    EXPECT_FALSE(update.Choose());
    {
        std::lock_guard<std::mutex> lock(mutex);
        looked = true;
        changed.notify_all();
    }
    update.Join();
    EXPECT_EQ(fake::EndedWith(), 1);
    EXPECT_FALSE(UpdateRunning());
    ExpectLockRulesKept();
}

// The close question asked while the flash is erased and left open: the
// worker withdraws it, from its own thread, when the update succeeds and
// before the success box; the Yes that may still come closes nothing, and
// the worker closes the window itself as after every success.
TEST_F(BrannicThreads, CloseQuestionLeftOpenIsWithdrawnAtTheOutcome) {
    sim::Reset(ScenarioFrom("device serial=ZQ01 erase-ms=1000 flash-size=64K\n"));
    WatchWindowRequests();
    HoldAtPacket(sim::PacketChipErase);
    UpdateCommand update;
    ASSERT_TRUE(update.Choose());
    WaitForPacket();
    EXPECT_EQ(CurrentUpdateStage(), UpdateChangingDevice);
    ASSERT_EQ(TakeCloseRequest(), AskBeforeClosingNow);
    ReleasePacket();
    update.Join();

    std::vector<WindowRequestSeen> requests = WindowRequestsSeen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, WithdrawCloseQuestion);
    EXPECT_EQ(requests[0].thread, update.WorkerId());
    EXPECT_EQ(requests[0].boxesBefore, 0u) << "withdrawn only after a box of the worker";
    EXPECT_FALSE(EndCloseQuestion(true));
    EXPECT_EQ(fake::BoxTexts(), std::vector<std::wstring>{L"FLASH update ok "});
    EXPECT_TRUE(fake::MainWindowClosed());
    EXPECT_EQ(update.Result(), 0u);
    ExpectLockRulesKept();
}

// Exit while the step's own box is open on the way to the fatal path: the
// request waits for the box; once it is closed the worker asks for it again,
// and the fatal path then makes it void: no question, exit code 1.
TEST_F(BrannicThreads, CloseRequestWaitsForTheWorkersBox) {
    sim::Reset(ScenarioFrom("device serial=ZQ01 erase-ms=1000 flash-size=64K\n"
                            "reply fpga-mode 1 wrong\nreply fpga-mode 2 wrong\n"));
    WatchWindowRequests();
    std::mutex mutex;
    std::condition_variable changed;
    bool inBox = false;
    bool looked = false;
    fake::WhileBoxOpen([&](const fake::ShellEvent& box) {
        if (box.text != L"ERROR Resetting FPGA!") return;
        std::unique_lock<std::mutex> lock(mutex);
        inBox = true;
        changed.notify_all();
        changed.wait(lock, [&] { return looked; });
    });
    UpdateCommand update;
    ASSERT_TRUE(update.Choose());
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inBox; });
    }
    EXPECT_EQ(CurrentUpdateStage(), UpdateChangingDevice);
    EXPECT_EQ(TakeCloseRequest(), WaitForWorkerBox);
    EXPECT_TRUE(WindowRequestsSeen().empty());
    {
        std::lock_guard<std::mutex> lock(mutex);
        looked = true;
        changed.notify_all();
    }
    update.Join();

    std::vector<WindowRequestSeen> requests = WindowRequestsSeen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].request, TakeCloseRequestAgain);
    EXPECT_EQ(requests[0].thread, update.WorkerId());
    EXPECT_EQ(requests[0].boxesBefore, 1u);
    EXPECT_EQ(TakeWaitingCloseRequest(), KeepWindowOpen);
    EXPECT_EQ(fake::EndedWith(), 1);
    ExpectLockRulesKept();
}

}  // namespace

// Brannic's worker on a thread of its own, started by a window-thread
// stand-in through the update gate.
#include "ThreadChecks.h"

namespace {

class BrannicThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(EnterDirectoryWithImage(3000)); }
    static void TearDownTestSuite() { LeaveDirectoryWithImage(); }
    void SetUp() override {
        fake::ResetShell();
        TakeLinkLockBreaches();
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

}  // namespace

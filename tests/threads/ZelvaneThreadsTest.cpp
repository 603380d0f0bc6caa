// Zelvane's worker on a thread of its own, started by a window-thread
// stand-in through the update gate.
#include "ThreadChecks.h"
#include "WindowRequests.h"

namespace {

class ZelvaneThreads : public ::testing::Test {
protected:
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

std::wstring FinalUpperText() { return fake::DrawnTexts(UpperStatusLine).back(); }

TEST_F(ZelvaneThreads, UpdateRunsOnItsOwnThreadAndASecondOneIsRefused) {
    sim::Reset(ScenarioFrom("device serial=ZQ01 reenumerate-ms=800\n"));
    UpdateCommand update;
    fake::HoldNextEvent();
    ASSERT_TRUE(update.Choose(/*held=*/true));
    EXPECT_FALSE(update.Choose());
    update.Release();
    HandleCommandsUntilTheUpdateEnds(update);
    update.Join();

    EXPECT_EQ(update.Result(), 0u);
    ExpectAllFromWorker(update.WorkerId());
    EXPECT_FALSE(fake::Stdout().empty());  // its diagnostic lines came from the worker too
    EXPECT_EQ(FinalUpperText(), L"Firmware update ok" + std::wstring(11, L' '));
    EXPECT_EQ(sim::StoredSignature(0), 0x5AC3);
    ExpectLockRulesKept();
}

TEST_F(ZelvaneThreads, SecondRunInOneProcessStartsFromAFreshWorker) {
    // A newer application on the device: the downgrade question, No first.
    sim::Reset(ScenarioFrom("device serial=ZQ01 mode=bootloader app-version=9.9\n"));
    UpdateCommand update;
    fake::ScriptAnswers({AnswerNo});
    fake::HoldNextEvent();
    ASSERT_TRUE(update.Choose());
    HandleCommandsUntilTheUpdateEnds(update);
    update.Join();
    std::thread::id first = update.WorkerId();
    ExpectAllFromWorker(first);
    std::vector<fake::ShellEvent> boxes = fake::EventsOf(fake::BoxEvent);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Ok?");
    // Enter (and Escape) keep the newer firmware on the device.
    EXPECT_EQ(boxes[0].questionDefault, NoIsDefault);
    EXPECT_EQ(FinalUpperText(), L"Firmware  not updated" + std::wstring(12, L' '));
    ExpectLockRulesKept();

    fake::ResetShell();
    fake::ScriptAnswers({AnswerYes});
    fake::HoldNextEvent();
    ASSERT_TRUE(update.Choose());
    HandleCommandsUntilTheUpdateEnds(update);
    update.Join();
    ExpectAllFromWorker(update.WorkerId());
    EXPECT_EQ(FinalUpperText(), L"Firmware update ok" + std::wstring(11, L' '));
    ExpectLockRulesKept();
}

// The close question asked while the pages are written and left open: the
// worker withdraws it from its own thread once the outcome is known, before
// it draws the outcome, and the window stays to show it.
TEST_F(ZelvaneThreads, CloseQuestionLeftOpenIsWithdrawnAtTheOutcome) {
    sim::Reset(ScenarioFrom("device serial=ZQ01 reenumerate-ms=800\n"));
    WatchWindowRequests();
    HoldAtPacket(sim::PacketWriteHalf);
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
    EXPECT_EQ(requests[0].upperTextsBefore, 1u) << "withdrawn before the outcome was drawn";
    EXPECT_FALSE(EndCloseQuestion(true));
    EXPECT_FALSE(fake::MainWindowClosed());
    EXPECT_EQ(FinalUpperText(), L"Firmware update ok" + std::wstring(11, L' '));
    EXPECT_EQ(sim::StoredSignature(0), 0x5AC3);
    ExpectLockRulesKept();
}

}  // namespace

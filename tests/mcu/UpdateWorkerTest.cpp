// Whole update runs of Zelvane's worker against the simulated device.
#include <memory>

#include "ShellTexts.h"
#include "DeviceFacts.h"
#include "DeviceDiscovery.h"
#include "FirmwareImage.h"
#include "GateWatch.h"
#include "LinkLockWatch.h"
#include "McuTestSupport.h"

using namespace mcutest;

namespace {

std::wstring Padded(const wchar_t* text, size_t width) {
    std::wstring padded(text);
    padded.resize(width, L' ');
    return padded;
}

const std::wstring Updating = Padded(L"Updating Firmware", 33);
const std::wstring DoNotTurnOff = Padded(L"Do NOT turn power OFF", 33);
const std::wstring UpdateOk = Padded(L"Firmware update ok", 29);
const std::wstring NotUpdated = Padded(L"Firmware  not updated", 33);
const std::wstring PowerCycle = Padded(L"Power cycle your unit", 44);

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string text = RestoredEmbeddedFirmware();
        ASSERT_TRUE(ParseHexText(reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size()), *image));
    }
    void TearDown() override {
        EXPECT_FALSE(LinkLockExists());
        EXPECT_EQ(std::vector<std::string>(), TakeLinkLockBreaches());
    }

    uint32_t Run(const sim::Scenario& scenario) {
        StartWorld(scenario, false);
        return RunAgain();
    }
    uint32_t RunAgain() {
        return fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
    }

    void ExpectOutcome(const std::wstring& upperFinal) {
        EXPECT_EQ((std::vector<std::wstring>{Updating, upperFinal}), fake::DrawnTexts(UpperStatusLine));
        EXPECT_EQ((std::vector<std::wstring>{DoNotTurnOff, PowerCycle}), fake::DrawnTexts(LowerStatusLine));
    }
    // Every used page of the embedded image is in device 0's flash.
    void ExpectDeviceHoldsImage() {
        for (uint32_t page = 9; page < FlashPageCount; ++page) {
            if (!image->pageUsed[page]) continue;
            EXPECT_EQ(0, memcmp(sim::McuFlash(0).data() + page * FlashPageSize,
                                image->imageBytes + page * FlashPageSize, FlashPageSize))
                << "page " << page;
        }
        EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
    }
    uint32_t UsedPages() {
        uint32_t used = 0;
        for (uint32_t page = 9; page <= 124; ++page) used += image->pageUsed[page];
        return used;
    }

    std::unique_ptr<PageImage> image{new PageImage()};
};

TEST_F(WorkerTest, UpdatesADeviceRunningItsApplication) {
    EXPECT_EQ(0u, Run(sim::DefaultScenario()));
    ExpectOutcome(UpdateOk);
    EXPECT_TRUE(fake::BoxTexts().empty());
    ExpectDeviceHoldsImage();
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketEnterBootloader));
    EXPECT_EQ(2 * UsedPages(), sim::PacketsSeen(sim::PacketWriteHalf));
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketReset));
    EXPECT_FALSE(sim::McuKeysSet(0));
    EXPECT_EQ(0u, sim::OpenHandles());
    EXPECT_NE(std::string::npos, fake::Stdout().find("Bootload is enabled\n"));
    // The texts come after the 2000 ms wait.
    EXPECT_GE(fake::EventsOf(fake::DrawEvent).front().atUs, 2000000u);
}

TEST_F(WorkerTest, DeviceAlreadyInBootloaderIsNotSentTheMessage) {
    EXPECT_EQ(0u, Run(ScenarioOf({OurDevice(true)})));
    ExpectOutcome(UpdateOk);
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketEnterBootloader));
    EXPECT_GE(fake::EventsOf(fake::DrawEvent).front().atUs, 2000000u);
    ExpectDeviceHoldsImage();
}

TEST_F(WorkerTest, NoDeviceEndsWithoutTextOrWait) {
    EXPECT_EQ(1u, Run(ScenarioOf({})));
    EXPECT_EQ(std::vector<std::wstring>{L"Error finding the selected device!"}, fake::BoxTexts());
    EXPECT_TRUE(fake::EventsOf(fake::DrawEvent).empty());
    EXPECT_LT(sim::NowUs(), 1000000u);
}

TEST_F(WorkerTest, DeviceThatDoesNotComeBackIsNotUpdated) {
    sim::DeviceSpec device = OurDevice(false);
    device.reenumerateMs = 0xFFFFFFFFu;
    EXPECT_EQ(0u, Run(ScenarioOf({device})));
    ExpectOutcome(NotUpdated);
    EXPECT_EQ(std::vector<std::wstring>{L"Error finding the selected device!"}, fake::BoxTexts());
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketGetInfo));
}

// The application ignores the first message (its phrase arrives spoiled), so
// the second search finds the device still in its application: it is sent
// the message again, and the run ends there, whatever the device does next.
TEST_F(WorkerTest, DeviceStillInItsApplicationIsNotUpdated) {
    sim::Scenario scenario = ScenarioOf({OurDevice(false)});
    scenario.inboundFaults.push_back({sim::PacketEnterBootloader, 1, 6, sim::InboundXor, 0x20});
    EXPECT_EQ(0u, Run(scenario));
    ExpectOutcome(NotUpdated);
    EXPECT_TRUE(fake::BoxTexts().empty());
    EXPECT_EQ(2u, sim::PacketsSeen(sim::PacketEnterBootloader));
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketGetInfo));
    EXPECT_EQ(0u, sim::OpenHandles());
}

// Our device re-enumerates behind a foreign bridge device: the second search
// passes over the foreign one and finds ours at its new index.
TEST_F(WorkerTest, DeviceComingBackAtAnotherIndexIsFound) {
    sim::DeviceSpec ours = OurDevice(false);
    ours.comebackIndex = -1;
    EXPECT_EQ(0u, Run(ScenarioOf({ours, ForeignDevice("XK42")})));
    // Opened in its bootloader at index 1, behind the foreign device.
    bool openedAtNewIndex = false;
    for (const sim::RecordEntry& entry : sim::Record())
        if (entry.what == sim::EntryDeviceOpened && entry.index == 1 && entry.device == 0) openedAtNewIndex = true;
    EXPECT_TRUE(openedAtNewIndex) << sim::LogText();
    ExpectOutcome(UpdateOk);
    EXPECT_TRUE(fake::BoxTexts().empty());
    ExpectDeviceHoldsImage();
}

TEST_F(WorkerTest, FailedResetStillReportsSuccess) {
    // The reset is the run's last write.
    ASSERT_EQ(0u, Run(sim::DefaultScenario()));
    uint32_t writes = sim::CallsMade(sim::OpWrite);

    sim::Scenario scenario = sim::DefaultScenario();
    scenario.callFaults.push_back({sim::OpWrite, writes, 1});
    EXPECT_EQ(0u, Run(scenario));
    EXPECT_EQ(std::vector<std::wstring>{L"Error Resetting Firmware"}, fake::BoxTexts());
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketReset));
    ExpectOutcome(UpdateOk);
    ExpectDeviceHoldsImage();
}

TEST_F(WorkerTest, DeclinedDowngradeWritesNothing) {
    sim::DeviceSpec device = OurDevice(false);
    device.appVersionMajor = 1;
    device.appVersionMinor = 5;
    sim::Scenario scenario = ScenarioOf({device});
    StartWorld(scenario, false);
    std::vector<uint8_t> before = sim::McuFlash(0);
    fake::ScriptAnswers({AnswerNo});
    EXPECT_EQ(0u, RunAgain());
    ExpectOutcome(NotUpdated);
    EXPECT_EQ(std::vector<std::wstring>{McuTexts[OlderFirmwareQuestionText].text}, fake::BoxTexts());
    EXPECT_EQ(before, sim::McuFlash(0));
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketSetKeys));
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketReset));
}

TEST_F(WorkerTest, CrcMismatchStopsWithoutReset) {
    sim::Scenario scenario = sim::DefaultScenario();
    scenario.replyFaults.push_back({sim::PacketWriteHalf, 6, sim::ReplyNoCrc, 0});
    EXPECT_EQ(0u, Run(scenario));
    ExpectOutcome(NotUpdated);
    EXPECT_EQ(std::vector<std::wstring>{L"CRC Mismatch on Page "}, fake::BoxTexts());
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketReset));
    EXPECT_EQ(6u, sim::PacketsSeen(sim::PacketWriteHalf));
    EXPECT_TRUE(sim::McuKeysSet(0));
    EXPECT_EQ(0xFFFF, sim::StoredSignature(0));
    EXPECT_TRUE(sim::InBootloader(0));
}

// A second run in the same process starts from a fresh context and a freshly
// restored image; only the device's own state carries over.
TEST_F(WorkerTest, SecondRunStartsAfresh) {
    ASSERT_EQ(0u, Run(sim::DefaultScenario()));
    sim::AdvanceUs(5000000);  // the device is back in its application
    uint32_t count = 0;
    sim::CountDevices(&count);
    ASSERT_EQ(1u, count);
    ASSERT_FALSE(sim::InBootloader(0));
    fake::ResetShell();
    uint32_t halves = sim::PacketsSeen(sim::PacketWriteHalf);

    EXPECT_EQ(0u, RunAgain());
    ExpectOutcome(UpdateOk);
    EXPECT_TRUE(fake::BoxTexts().empty());  // 1.4 on 1.4: no question
    EXPECT_NE(std::string::npos, fake::Stdout().find("Application Version: 1.4\n"));
    EXPECT_EQ(2 * halves, sim::PacketsSeen(sim::PacketWriteHalf));
    EXPECT_EQ(2u, sim::PacketsSeen(sim::PacketEnterBootloader));
    ExpectDeviceHoldsImage();
}


// The update gate through one run, as the window thread would see it. The
// device is changed from the bootloader request on, or, for a device found in
// its bootloader, from the start of its programming; the read of its
// information changes nothing. At each box: what closing the window and a
// second Update Firmware would do.
TEST_F(WorkerTest, GateStagesFollowTheRun) {
    const std::wstring openMessage = std::wstring(L"; refused: ") + ShellTexts[CloseOpenMessageText].text;
    const std::wstring atOnce = L" -> close at once, exit 0" + openMessage;
    const std::wstring ask = L" -> ask, then exit 1" + openMessage;
    sim::DeviceSpec newer = OurDevice(true);
    newer.appVersionMajor = 9;
    newer.appVersionMinor = 9;
    sim::DeviceSpec notBack = OurDevice(false);
    notBack.reenumerateMs = 0xFFFFFFFFu;
    sim::Scenario crc = sim::DefaultScenario();
    crc.replyFaults.push_back({sim::PacketWriteHalf, 6, sim::ReplyNoCrc, 0});
    // The first search's selection cannot open the device: its box, close
    // and report come before the request that counts as changing the device
    // (which, with no device open, sends nothing); the second search sends it.
    sim::Scenario notOpened = sim::DefaultScenario();
    notOpened.callFaults.push_back({sim::OpOpen, 1, 1});
    struct Case {
        const char* name;
        sim::Scenario scenario;
        std::vector<MessageBoxAnswer> answers;
        const wchar_t* updatingDrawnIn;  // stage when "Updating Firmware" is drawn
        bool changes;                    // whether the device is sent anything that changes it
        std::vector<std::wstring> views;
    };
    const Case cases[] = {
        {"device in its application", sim::DefaultScenario(), {}, L"changing", true, {}},
        {"device in its bootloader", ScenarioOf({OurDevice(true)}), {}, L"preparing", true, {}},
        {"downgrade declined", ScenarioOf({newer}), {AnswerNo}, L"preparing", false,
         {std::wstring(L"Ok?|") + McuTexts[OlderFirmwareQuestionText].text + atOnce}},
        {"downgrade accepted", ScenarioOf({newer}), {AnswerYes}, L"preparing", true,
         {std::wstring(L"Ok?|") + McuTexts[OlderFirmwareQuestionText].text + atOnce}},
        {"page CRC never comes", crc, {}, L"changing", true, {L" |CRC Mismatch on Page " + ask}},
        {"device not back in its bootloader", ScenarioOf({notBack}), {}, L"changing", true,
         {L" |Error finding the selected device!" + ask}},
        {"device in its application not opened at first", notOpened, {}, L"changing", true,
         {L" |Unable to open handle to device!" + atOnce}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartWorld(c.scenario, false);
        fake::ScriptAnswers(c.answers);
        std::vector<std::wstring> views;
        fake::WhileBoxOpen([&views](const fake::ShellEvent& box) {
            views.push_back(box.caption + L"|" + box.text + L" -> " + fake::Describe(fake::ViewFromWindow()));
        });
        fake::GateRun run = fake::RunThroughGate([this] { return RunAgain(); }, {sim::PacketGetInfo});
        EXPECT_EQ(0u, run.result);
        EXPECT_FALSE(UpdateRunning());
        EXPECT_TRUE(fake::NoChangeWhilePreparing(run, c.changes));
        EXPECT_EQ(c.views, views);
        std::vector<fake::ShellEvent> draws = fake::EventsOf(fake::DrawEvent);
        ASSERT_EQ(4u, draws.size());
        EXPECT_STREQ(c.updatingDrawnIn, fake::StageName(draws[0].stage));
        // The outcome is known before the device is reset and closed.
        EXPECT_EQ(UpdateFinishing, draws[2].stage);
        EXPECT_EQ(UpdateFinishing, draws[3].stage);
    }
}

// No device of ours: the search's box comes before anything was sent.
TEST_F(WorkerTest, GateWithNoDeviceOfOurs) {
    StartWorld(ScenarioOf({ForeignDevice("XK42")}), false);
    std::vector<std::wstring> views;
    fake::WhileBoxOpen([&views](const fake::ShellEvent& box) {
        views.push_back(box.text + L" -> " + fake::Describe(fake::ViewFromWindow()));
    });
    fake::GateRun run = fake::RunThroughGate([this] { return RunAgain(); }, {sim::PacketGetInfo});
    EXPECT_EQ(1u, run.result);
    EXPECT_TRUE(fake::NoChangeWhilePreparing(run, false));
    EXPECT_EQ(std::vector<std::wstring>{L"Error finding the selected device! -> close at once, exit 0; refused: " +
                                        std::wstring(ShellTexts[CloseOpenMessageText].text)},
              views);
}

}  // namespace

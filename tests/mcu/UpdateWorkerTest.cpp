// Whole update runs of Zelvane's worker against the simulated device.
#include <memory>

#include "DeviceConstants.h"
#include "DeviceDiscovery.h"
#include "FirmwareImage.h"
#include "LinkLock.h"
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
    EXPECT_EQ(std::vector<std::wstring>{L"\nReplacing with an older firmare"}, fake::BoxTexts());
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

}  // namespace

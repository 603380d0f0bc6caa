// Whole updates through Brannic's worker, from the presence test of the
// image file to the released FPGA or the fatal end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "BridgeConnection.h"
#include "DeviceConstants.h"
#include "FpgaHarness.h"
#include "LinkLock.h"
#include "UsbBridgeLibrary.h"

namespace fpgatest {
namespace {

std::wstring Upper(const wchar_t* text, size_t width) { return L"upper:" + Pad(text, width); }
std::wstring Lower(const wchar_t* text, size_t width) { return L"lower:" + Pad(text, width); }
std::wstring CriticalBox(const wchar_t* text) { return std::wstring(L"box:Critical Error!!! |") + text + L"|warning"; }

const std::wstring Updating = Upper(L"Updating Firmware", 38);
const std::wstring PowerOn = Lower(L"Do NOT turn power OFF", 38);
const std::wstring Speed = Upper(L"Spi speed = 6 MHz", 31);
const std::wstring SpeedAgain = Upper(L"Select Speed error:  retransmit...", 37);
const std::wstring Reset = Upper(L"FPGA reset active", 31);
const std::wstring Normal = Upper(L"FPGA normal", 32);
const std::wstring ModeAgain = Upper(L"Reset FPGA error:  retransmit...", 46);
const std::wstring Erase = Upper(L"Chip Erase started...", 45);
const std::wstring Started = Upper(L"Flash write started...", 45);
const std::wstring Retransmit = Upper(L"Flash Write ERROR: retransmit...", 42);

const std::vector<std::wstring> SuccessTail = {
    Normal,
    Upper(L"FLASH update ok", 26),
    Lower(L"You must power cycle your unit", 42),
    L"box: |FLASH update ok |information",
    L"close",
};

std::vector<std::wstring> Joined(std::vector<std::wstring> head, const std::vector<std::wstring>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The end of every fatal path: the code's text, the critical box, the
// window closed and exit code 1.
std::vector<std::wstring> Fatal(const wchar_t* text, size_t width) {
    return {Upper(text, width), CriticalBox(L" "), L"close", L"end:1"};
}

sim::ReplyFault Wrong(sim::PacketKind kind, uint32_t nth) { return sim::ReplyFault{kind, nth, sim::ReplyWrong, 0}; }

class UpdateWorkerTest : public FpgaTest {
protected:
    // The connection is gone and nothing of it is left behind.
    void ExpectConnectionGone(uint32_t handlesLeft = 0) {
        EXPECT_EQ(Connection.deviceHandle, NoDeviceHandle);
        EXPECT_FALSE(LinkLockExists());
        EXPECT_EQ(sim::OpenHandles(), handlesLeft);
    }

    std::vector<uint8_t> image_ = SampleImage(100);
};

TEST_F(UpdateWorkerTest, SuccessfulUpdate) {
    struct { const char* name; uint32_t tickStart; } cases[] = {
        {"tick counter far from its wrap", 0}, {"tick counter wraps mid-update", 0xFFFFF000u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = OneDevice();
        scenario.tickStart = c.tickStart;
        StartSim(scenario);
        WriteImageFile(image_);

        EXPECT_EQ(RunWorker(), 0u);
        EXPECT_EQ(Transcript(), Joined({Updating, PowerOn, Speed, Reset, Erase, Started}, SuccessTail));
        EXPECT_EQ(fake::EndedWith(), -1);
        EXPECT_TRUE(fake::MainWindowClosed());
        ExpectConnectionGone();
        EXPECT_FALSE(sim::FpgaHeldInReset(0));
        std::vector<uint8_t> flash(sim::FpgaFlash(0).begin(), sim::FpgaFlash(0).begin() + image_.size());
        EXPECT_EQ(flash, image_);
        EXPECT_EQ(sim::FpgaFlash(0)[image_.size()], 0xFF);

        // Pauses: 2000 ms before the speed, 1000 ms before the reset, 2000 ms
        // before the erase; each command then takes about its reply latency.
        std::vector<fake::ShellEvent> draws = fake::EventsOf(fake::DrawEvent);
        ASSERT_GE(draws.size(), 5u);
        const uint64_t gaps[3][2] = {{2000, 2003}, {1001, 1004}, {2001, 2004}};
        for (int i = 0; i < 3; ++i) {
            uint64_t gapMs = (draws[i + 2].atUs - draws[i + 1].atUs) / 1000;
            EXPECT_GE(gapMs, gaps[i][0]) << "pause " << i;
            EXPECT_LE(gapMs, gaps[i][1]) << "pause " << i;
        }
    }
}

TEST_F(UpdateWorkerTest, ImageFileRefusedBeforeAnyDeviceContact) {
    struct { const char* name; std::function<void()> arrange; std::wstring box; } cases[] = {
        {"missing", [] {}, L"box:File missing|Input file ZQ_201201222012.bin not found|warning"},
        {"empty", [] { std::ofstream(KIT_FPGA_IMAGE_FILE, std::ios::binary); },
         L"box: |Input file ZQ_201201222012.bin is empty|warning"},
        {"larger than 16 MiB",
         [] {
             std::ofstream(KIT_FPGA_IMAGE_FILE, std::ios::binary);
             std::filesystem::resize_file(KIT_FPGA_IMAGE_FILE, (16u << 20) + 32);
         },
         L"box: |Input file ZQ_201201222012.bin is larger than 16 MiB|warning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(KIT_FPGA_IMAGE_FILE);
        StartSim(OneDevice());
        c.arrange();
        EXPECT_EQ(RunWorker(), 0u);
        EXPECT_EQ(Transcript(), std::vector<std::wstring>{c.box});
        EXPECT_EQ(sim::CallsMade(sim::OpCount), 0u) << "the device was contacted";
        EXPECT_FALSE(LinkLockExists());
        EXPECT_FALSE(fake::MainWindowClosed());
    }
}

// Without the device the worker ends quietly; the next command starts afresh.
TEST_F(UpdateWorkerTest, NoDeviceThenAgainWithTheDevice) {
    sim::Scenario none = OneDevice();
    none.devices.clear();
    StartSim(none);
    WriteImageFile(image_);
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Transcript(), std::vector<std::wstring>{L"box: |Usb device not connected!|warning"});
    EXPECT_FALSE(fake::MainWindowClosed());
    ExpectConnectionGone();

    StartSim(OneDevice());
    EXPECT_EQ(RunWorker(), 0u);
    EXPECT_EQ(Transcript(), Joined({Updating, PowerOn, Speed, Reset, Erase, Started}, SuccessTail));
    ExpectConnectionGone();
}

TEST_F(UpdateWorkerTest, FatalFailuresEndTheProgram) {
    struct FatalCase {
        const char* name;
        std::function<void(sim::Scenario&)> arrange;
        std::vector<std::wstring> transcript;
        std::function<void()> check;
        uint32_t handlesLeft = 0;  // a failed close leaves the device's handle open
    };
    const FatalCase cases[] = {
        {"speed selection fails twice",
         [](sim::Scenario& s) { s.replyFaults = {Wrong(sim::PacketSelectSpeed, 1), Wrong(sim::PacketSelectSpeed, 2)}; },
         Joined({Updating, PowerOn, Speed, SpeedAgain, CriticalBox(L"ERROR Selecting Speed!")},
                Fatal(L"SPI Speed error", 35)),
         [] { EXPECT_EQ(sim::PacketsSeen(sim::PacketFpgaMode), 0u) << "the FPGA was put in reset"; }},
        {"reset fails twice",
         [](sim::Scenario& s) { s.replyFaults = {Wrong(sim::PacketFpgaMode, 1), Wrong(sim::PacketFpgaMode, 2)}; },
         Joined({Updating, PowerOn, Speed, Reset, ModeAgain, CriticalBox(L"ERROR Resetting FPGA!")},
                Fatal(L"Select Flash error", 35)),
         [] { EXPECT_EQ(sim::PacketsSeen(sim::PacketWriteEnable), 0u); }},
        {"erase refused",
         [](sim::Scenario& s) { s.replyFaults = {Wrong(sim::PacketChipErase, 1)}; },
         Joined({Updating, PowerOn, Speed, Reset, Erase, CriticalBox(L"Erase Chip ERROR!")},
                Fatal(L"Chip Erase error", 35)),
         [] { EXPECT_EQ(sim::PacketsSeen(sim::PacketPageProgram), 0u); }},
        {"chunk rejected twice",
         [](sim::Scenario& s) { s.replyFaults = {Wrong(sim::PacketPageProgram, 2), Wrong(sim::PacketPageProgram, 3)}; },
         Joined({Updating, PowerOn, Speed, Reset, Erase, Started, Retransmit, Retransmit,
                 CriticalBox(L"Flash Write ERROR!")},
                Fatal(L"Chip Write error", 35)),
         [] {
             EXPECT_EQ(sim::PacketsSeen(sim::PacketPageProgram), 3u) << "no packet after the second rejection";
             EXPECT_TRUE(sim::FpgaHeldInReset(0)) << "the FPGA is not released on the fatal path";
         }},
        {"release fails after the whole image",
         [](sim::Scenario& s) { s.replyFaults = {Wrong(sim::PacketFpgaMode, 2), Wrong(sim::PacketFpgaMode, 3)}; },
         Joined({Updating, PowerOn, Speed, Reset, Erase, Started, Normal, ModeAgain,
                 CriticalBox(L"ERROR Resetting FPGA!")},
                Fatal(L"Select Flash error", 35)),
         [this] {
             std::vector<uint8_t> flash(sim::FpgaFlash(0).begin(), sim::FpgaFlash(0).begin() + image_.size());
             EXPECT_EQ(flash, image_) << "the flash holds the whole image";
         }},
        {"the close fails on the fatal path",
         [](sim::Scenario& s) {
             s.replyFaults = {Wrong(sim::PacketChipErase, 1)};
             s.callFaults = {{sim::OpClose, 1, 1}};
         },
         {Updating, PowerOn, Speed, Reset, Erase, CriticalBox(L"Erase Chip ERROR!"), Upper(L"Chip Erase error", 35),
          CriticalBox(L" "), L"box: |Unable to close device handle!|warning", L"close", L"end:1"},
         [] {}, 1},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = OneDevice();
        c.arrange(scenario);
        StartSim(scenario);
        WriteImageFile(image_);
        EXPECT_EQ(RunWorker(), 1u);
        EXPECT_EQ(fake::EndedWith(), 1);
        EXPECT_EQ(Transcript(), c.transcript);
        EXPECT_TRUE(fake::MainWindowClosed());
        ExpectConnectionGone(c.handlesLeft);
        c.check();
        EXPECT_EQ(TakeLinkLockBreaches(), std::vector<std::string>());
    }
}

// The file removed between the presence test and the write: the write's own
// box, then the fatal path.
TEST_F(UpdateWorkerTest, ImageGoneBeforeTheWrite) {
    WriteImageFile(image_);
    // The first select-speed packet comes after the presence test; a record
    // sink sees it reach the device and removes the file then.
    static std::string toRemove;
    toRemove = workDir_->PathOf(KIT_FPGA_IMAGE_FILE);
    sim::SetRecordSink([](const sim::RecordEntry& entry) {
        if (entry.what == sim::EntryPacket && entry.kind == sim::PacketSelectSpeed) std::filesystem::remove(toRemove);
    });
    EXPECT_EQ(RunWorker(), 1u);
    sim::SetRecordSink(nullptr);
    EXPECT_EQ(Transcript(),
              Joined({Updating, PowerOn, Speed, Reset, Erase,
                      L"box:File missing|Input file ZQ_201201222012.bin not found|warning"},
                     Fatal(L"Chip Write error", 35)));
    EXPECT_EQ(sim::PacketsSeen(sim::PacketPageProgram), 0u);
    ExpectConnectionGone();
}

// A full 16 MiB image: the address's bits 23..16 are used up to FF.
TEST_F(UpdateWorkerTest, SixteenMebibyteImage) {
    const size_t size = 16u << 20;
    std::vector<uint8_t> image = SampleImage(size, 7);
    sim::Scenario scenario = OneDevice(20);
    scenario.devices[0].flashSize = size;
    scenario.callCostUs = 10;
    StartSim(scenario);
    WriteImageFile(image);
    sim::SetLogging(false);
    uint32_t result = RunWorker();
    sim::SetLogging(true);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(fake::EndedWith(), -1);
    EXPECT_TRUE(sim::FpgaFlash(0) == image) << "the flash differs from the image";
    EXPECT_EQ(sim::PacketsSeen(sim::PacketPageProgram), size / 32);
    std::vector<std::wstring> texts = fake::DrawnTexts(UpperStatusLine);
    size_t progress = 0;
    for (const std::wstring& text : texts)
        if (text.rfind(L"Flash write:  ", 0) == 0) ++progress;
    EXPECT_EQ(progress, size / 32 / 65);
    ExpectConnectionGone();
}

}  // namespace
}  // namespace fpgatest

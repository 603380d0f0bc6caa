// Whole updates through Brannic's worker, from the presence test of the
// image file to the released FPGA or the fatal end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ShellTexts.h"
#include "BridgeConnection.h"
#include "DeviceFacts.h"
#include "FpgaHarness.h"
#include "GateWatch.h"
#include "LinkLockWatch.h"
#include "UpdateWorker.h"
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


// The update gate through one run, as the window thread would see it: the
// stage at every text, box, window close and process end, and at each box
// what closing the window and a second Update Firmware would do.
class UpdateGateStagesTest : public UpdateWorkerTest {
protected:
    fake::GateRun Run(const sim::Scenario& scenario) {
        StartSim(scenario);
        fake::WhileBoxOpen([this](const fake::ShellEvent& box) {
            views_.push_back(box.caption + L"|" + box.text + L" -> " + fake::Describe(fake::ViewFromWindow()));
        });
        fake::GateRun run = fake::RunThroughGate([this] { return RunWorker(); });
        EXPECT_FALSE(UpdateRunning());
        return run;
    }
    static std::vector<std::wstring> Staged() {
        std::vector<std::wstring> lines;
        for (const fake::ShellEvent& event : fake::Events())
            lines.push_back(std::wstring(fake::StageName(event.stage)) + L" " + Describe(event));
        return lines;
    }
    static std::wstring At(const wchar_t* stage, const std::wstring& what) { return std::wstring(stage) + L" " + what; }

    std::vector<std::wstring> views_;
};

const std::wstring OpenMessage = std::wstring(L"; refused: ") + ShellTexts[CloseOpenMessageText].text;

TEST_F(UpdateGateStagesTest, SuccessfulUpdate) {
    WriteImageFile(image_);
    fake::GateRun run = Run(OneDevice());
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(Staged(), (std::vector<std::wstring>{
                            At(L"preparing", Updating), At(L"preparing", PowerOn), At(L"changing", Speed),
                            At(L"changing", Reset), At(L"changing", Erase), At(L"changing", Started),
                            At(L"changing", Normal), At(L"finishing", Upper(L"FLASH update ok", 26)),
                            At(L"finishing", Lower(L"You must power cycle your unit", 42)),
                            At(L"finishing", L"box: |FLASH update ok |information"), At(L"finishing", L"close")}));
    EXPECT_TRUE(fake::NoChangeWhilePreparing(run, true));
    // With the success box open, closing asks nothing and the program ends
    // with 0 once the worker has closed the connection.
    EXPECT_EQ(views_, std::vector<std::wstring>{L" |FLASH update ok  -> close after worker, exit 0" + OpenMessage});
}

// Nothing was sent to the device: with the worker's box open, closing just
// closes and a second Update Firmware points to that box.
TEST_F(UpdateGateStagesTest, NothingSentToTheDevice) {
    struct { const char* name; bool withImage; bool withDevice; std::wstring view; } cases[] = {
        {"image file missing", false, true,
         L"File missing|Input file ZQ_201201222012.bin not found -> close at once, exit 0" + OpenMessage},
        {"no device", true, false, L" |Usb device not connected! -> close at once, exit 0" + OpenMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        views_.clear();
        std::filesystem::remove(KIT_FPGA_IMAGE_FILE);
        if (c.withImage) WriteImageFile(image_);
        sim::Scenario scenario = OneDevice();
        if (!c.withDevice) scenario.devices.clear();
        fake::GateRun run = Run(scenario);
        EXPECT_EQ(run.result, 0u);
        EXPECT_TRUE(fake::NoChangeWhilePreparing(run, false));
        EXPECT_EQ(views_, std::vector<std::wstring>{c.view});
        ASSERT_EQ(fake::Events().size(), 1u);
        EXPECT_EQ(fake::Events()[0].stage, UpdatePreparing);
    }
}

// A step's own failure box comes while the device is being changed: closing
// then asks. From FailUpdate on the program ends with exit code 1 whatever
// closes it, after the worker has closed the connection.
TEST_F(UpdateGateStagesTest, FatalFailures) {
    struct { const char* name; std::vector<sim::ReplyFault> faults; std::wstring stepBox; std::wstring code; } cases[] = {
        {"speed selection fails twice", {Wrong(sim::PacketSelectSpeed, 1), Wrong(sim::PacketSelectSpeed, 2)},
         L"ERROR Selecting Speed!", Upper(L"SPI Speed error", 35)},
        {"release fails after the whole image", {Wrong(sim::PacketFpgaMode, 2), Wrong(sim::PacketFpgaMode, 3)},
         L"ERROR Resetting FPGA!", Upper(L"Select Flash error", 35)},
    };
    const std::wstring ask = std::wstring(L" -> ask, then exit 1") + OpenMessage;
    const std::wstring afterWorker = std::wstring(L" -> close after worker, exit 1") + OpenMessage;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        views_.clear();
        WriteImageFile(image_);
        sim::Scenario scenario = OneDevice();
        scenario.replyFaults = c.faults;
        fake::GateRun run = Run(scenario);
        EXPECT_EQ(run.result, 1u);
        EXPECT_TRUE(fake::NoChangeWhilePreparing(run, true));
        EXPECT_EQ(views_, (std::vector<std::wstring>{L"Critical Error!!! |" + c.stepBox + ask,
                                                     L"Critical Error!!! | " + afterWorker}));
        std::vector<std::wstring> staged = Staged();
        ASSERT_GE(staged.size(), 5u);
        EXPECT_EQ(std::vector<std::wstring>(staged.end() - 5, staged.end()),
                  (std::vector<std::wstring>{At(L"changing", CriticalBox(c.stepBox.c_str())), At(L"fatal", c.code),
                                             At(L"fatal", CriticalBox(L" ")), At(L"fatal", L"close"),
                                             At(L"fatal", L"end:1")}));
        ExpectConnectionGone();
    }
}

}  // namespace
}  // namespace fpgatest

namespace fpgatest {
namespace {

// One bad moment on the link costs the update seconds, not the rest of the
// update: after a reply that missed its exchange, or a read that brought no
// byte, the link is level again, so that every later chunk is taken at its
// first sending. Each case runs a whole update of 40 chunks and is compared
// with the same update on a device that never goes wrong.
class LinkLevelTest : public FpgaTest {
protected:
    struct Run {
        uint32_t result;
        uint64_t tookMs;
        uint32_t programs;
        size_t retransmissions;
    };

    Run Update(const sim::Scenario& scenario) {
        StartSim(scenario);
        WriteImageFile(image_);
        uint64_t start = sim::NowUs();
        Run run;
        run.result = RunWorker();
        run.tookMs = (sim::NowUs() - start) / 1000;
        run.programs = sim::PacketsSeen(sim::PacketPageProgram);
        run.retransmissions = 0;
        for (const std::wstring& text : fake::DrawnTexts(UpperStatusLine))
            if (text == Pad(L"Flash Write ERROR: retransmit...", 42)) ++run.retransmissions;
        return run;
    }

    static sim::Scenario Device() {
        sim::Scenario scenario = OneDevice();
        scenario.devices[0].eraseMs = 1000;
        return scenario;
    }

    std::vector<uint8_t> image_ = SampleImage(40 * 32, 3);
};

TEST_F(LinkLevelTest, OneBadMomentCostsSecondsOnly) {
    const uint32_t chunks = 40;
    const Run clean = Update(Device());
    ASSERT_EQ(clean.result, 0u);
    ASSERT_EQ(clean.programs, chunks);
    // The page programs are most of the exchanges, and every exchange polls
    // the queue about equally often: a query three fifths in is one of theirs.
    const uint32_t queryInThePrograms = sim::CallsMade(sim::OpQueue) * 3 / 5;

    auto late = [](sim::PacketKind kind, uint32_t nth, uint32_t ms) {
        return sim::ReplyFault{kind, nth, sim::ReplyLate, ms};
    };
    struct LevelCase {
        const char* name;
        std::vector<sim::ReplyFault> replies;
        std::vector<sim::ZeroReadFault> zeroReads;
        std::vector<sim::CallFault> calls;
        uint64_t extraMs;            // the most the bad moment may cost
        uint32_t resentChunks;       // page programs sent once more
    };
    const LevelCase cases[] = {
        {"speed reply 3000 ms late", {late(sim::PacketSelectSpeed, 1, 3000)}, {}, {}, 4000, 0},
        {"reset reply 3000 ms late", {late(sim::PacketFpgaMode, 1, 3000)}, {}, {}, 4000, 0},
        {"release reply 3000 ms late", {late(sim::PacketFpgaMode, 2, 3000)}, {}, {}, 4000, 0},
        {"erase status reply 3000 ms late", {late(sim::PacketReadStatus, 1, 3000)}, {}, {}, 4000, 0},
        {"page program reply 3000 ms late", {late(sim::PacketPageProgram, 7, 3000)}, {}, {}, 4000, 1},
        {"page program reply 1500 ms late: in time", {late(sim::PacketPageProgram, 7, 1500)}, {}, {}, 1600, 0},
        // Later than the time-out and the pause: the wait for the owed reply
        // before the chunk's second sending takes it and drops it.
        {"page program reply 4500 ms late", {late(sim::PacketPageProgram, 7, 4500)}, {}, {}, 5600, 1},
        {"read of no byte in the page programs", {}, {{20}}, {}, 1100, 1},
        {"read of no byte in the erase poll", {}, {{5}}, {}, 1100, 0},
        {"failed queue query in the page programs", {}, {}, {{sim::OpQueue, queryInThePrograms, 1}}, 1100, 1},
        {"two late replies in a row: successive chunks",
         {late(sim::PacketPageProgram, 7, 3000), late(sim::PacketPageProgram, 9, 3000)}, {}, {}, 8000, 2},
        {"two late replies in a row: successive status reads",
         {late(sim::PacketReadStatus, 1, 3000), late(sim::PacketReadStatus, 2, 3000)}, {}, {}, 8000, 0},
        {"two late replies in a row: reset, then the erase's first status",
         {late(sim::PacketFpgaMode, 1, 2500), late(sim::PacketReadStatus, 1, 2500)}, {}, {}, 8000, 0},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = Device();
        scenario.replyFaults = c.replies;
        scenario.zeroReads = c.zeroReads;
        scenario.callFaults = c.calls;
        const Run run = Update(scenario);
        EXPECT_EQ(run.result, 0u);
        EXPECT_EQ(fake::EndedWith(), -1);
        EXPECT_GE(run.tookMs, clean.tookMs);
        EXPECT_LE(run.tookMs, clean.tookMs + c.extraMs) << "clean update: " << clean.tookMs << " ms";
        EXPECT_EQ(run.programs, chunks + c.resentChunks);
        EXPECT_EQ(run.retransmissions, c.resentChunks);
        std::vector<uint8_t> flash(sim::FpgaFlash(0).begin(), sim::FpgaFlash(0).begin() + image_.size());
        EXPECT_EQ(flash, image_) << "the flash holds the image";
        EXPECT_EQ(sim::OpenHandles(), 0u);
    }
}

}  // namespace
}  // namespace fpgatest

namespace fpgatest {
namespace {

// The failure codes' texts as FailUpdate draws them: codes outside 1 to 8
// draw the empty text; 2 and 5 share theirs, 6 and 8 differ in width only.
TEST(FailureCodeTexts, EachCodeDrawsItsText) {
    const struct {
        int code;
        const wchar_t* text;
        int width;
    } cases[] = {
        {-1, L"", 35}, {0, L"", 35}, {1, L"SPI Speed error", 35}, {2, L"Select Flash error", 35},
        {3, L"Boot error", 35}, {4, L"Flash Read error", 35}, {5, L"Select Flash error", 35},
        {6, L"Chip Erase error", 35}, {7, L"Chip Write error", 35}, {8, L"Chip Erase error", 37},
        {9, L"", 35},
    };
    for (const auto& c : cases) {
        fake::ResetShell();
        ShowUpdateText(FailureCodeText(c.code));
        EXPECT_EQ(Transcript(), std::vector<std::wstring>{L"upper:" + Pad(c.text, c.width)}) << c.code;
    }
}

}  // namespace
}  // namespace fpgatest

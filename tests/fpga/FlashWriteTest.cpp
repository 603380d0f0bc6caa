// Loading, restoring and writing the image in page-program packets.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "BridgeConnection.h"
#include "DeviceFacts.h"
#include "FlashImage.h"
#include "FpgaHarness.h"
#include "LinkLock.h"
#include "UsbBridgeLibrary.h"

namespace fpgatest {
namespace {

const std::wstring Started = L"upper:" + Pad(L"Flash write started...", 45);
const std::wstring Retransmit = L"upper:" + Pad(L"Flash Write ERROR: retransmit...", 42);

std::wstring Progress(const wchar_t* number) {
    return L"upper:Flash write:  " + std::wstring(number) + L" %" + std::wstring(33, L' ');
}

bool IsProgress(const std::wstring& line) { return line.rfind(L"upper:Flash write:  ", 0) == 0; }

// The flash holds `image` from address 0 and is erased behind it.
::testing::AssertionResult FlashHolds(const std::vector<uint8_t>& image) {
    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
    if (flash.size() < image.size()) return ::testing::AssertionFailure() << "flash smaller than the image";
    for (size_t i = 0; i < flash.size(); ++i) {
        uint8_t expected = i < image.size() ? image[i] : 0xFF;
        if (flash[i] != expected)
            return ::testing::AssertionFailure() << "flash byte " << i << " is " << int(flash[i]) << ", expected "
                                                 << int(expected);
    }
    return ::testing::AssertionSuccess();
}

sim::ReplyFault Rejected(uint32_t nth, sim::ReplyFaultKind kind = sim::ReplyWrong) {
    return sim::ReplyFault{sim::PacketPageProgram, nth, kind, 0};
}

class FlashWriteTest : public FpgaTest {
protected:
    // Writes the image file, opens the connection and runs the write.
    bool Write(const std::vector<uint8_t>& image, const std::vector<sim::ReplyFault>& faults = {}) {
        sim::Scenario scenario = OneDevice();
        scenario.replyFaults = faults;
        StartSim(scenario);
        WriteImageFile(image);
        OpenConnection();
        if (Connection.link.handle == NoDeviceHandle) return false;
        bool written = Completed(WriteFlashImage());
        events_ = Transcript();
        CloseConnection();
        return written;
    }
    std::vector<std::wstring> events_;
};

TEST_F(FlashWriteTest, HundredBytesInFourPackets) {
    std::vector<uint8_t> image = SampleImage(100);
    ASSERT_TRUE(Write(image));
    std::vector<SentPacket> programs = PageProgramsSent();
    ASSERT_EQ(programs.size(), 4u);
    const uint32_t lengths[4] = {39, 39, 39, 11};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(programs[i].length, lengths[i]) << i;
        EXPECT_EQ(programs[i].bytes[1], lengths[i]) << i;
        EXPECT_EQ(AddressOf(programs[i]), 32 * i) << i;
    }
    // The short last packet: its four data bytes, restored.
    ASSERT_EQ(programs[3].bytes.size(), 11u);
    EXPECT_EQ(std::vector<uint8_t>(programs[3].bytes.begin() + 7, programs[3].bytes.end()),
              std::vector<uint8_t>(image.begin() + 96, image.end()));
    EXPECT_EQ(events_, std::vector<std::wstring>{Started});
    EXPECT_TRUE(FlashHolds(image));
}

// Every byte value, those outside the 19 text values included, reaches the
// flash as the restored image has it.
TEST_F(FlashWriteTest, RestoresEveryByteValue) {
    std::vector<uint8_t> image(512);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(Write(image));
    EXPECT_TRUE(FlashHolds(image));
}

struct ProgressCase {
    const char* name;
    size_t size;
    std::vector<sim::ReplyFault> faults;
    size_t texts;
    std::wstring first, last;
};

// A progress text before every 65th packet, retransmissions counted, from
// the remaining count at the start of that pass.
TEST_F(FlashWriteTest, ProgressTexts) {
    const ProgressCase cases[] = {
        {"2 KiB: 64 packets", 2048, {}, 0, L"", L""},
        {"2 KiB with one retransmission: 65 packets", 2048, {Rejected(10)}, 1, Progress(L"98.4"), Progress(L"98.4")},
        {"64 KiB", 65536, {}, 31, Progress(L"3.1"), Progress(L"98.3")},
    };
    for (const ProgressCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = SampleImage(c.size);
        ASSERT_TRUE(Write(image, c.faults));
        std::vector<std::wstring> texts;
        for (const std::wstring& line : events_)
            if (IsProgress(line)) texts.push_back(line);
        ASSERT_EQ(texts.size(), c.texts);
        if (c.texts == 0) continue;
        EXPECT_EQ(texts.front(), c.first);
        EXPECT_EQ(texts.back(), c.last);
        for (const std::wstring& text : texts) {
            EXPECT_GE(text.size() - 6, 52u);
            EXPECT_LE(text.size() - 6, 54u);
        }
        EXPECT_EQ(events_.front(), Started);
        EXPECT_TRUE(FlashHolds(image));
    }
    // The first text of a 64 KiB image: 52 characters drawn.
    EXPECT_EQ(Progress(L"3.1").size() - 6, 52u);
}

TEST_F(FlashWriteTest, ARejectedChunkIsSentOnceMore) {
    std::vector<uint8_t> image = SampleImage(1000);  // 32 chunks
    // Chunk 3 rejected (wrong checksum), later chunk 10 (packet 11) unanswered.
    ASSERT_TRUE(Write(image, {Rejected(3), Rejected(11, sim::ReplyNone)}));
    uint64_t tookMs = sim::NowUs() / 1000;  // the world started with this write

    std::vector<SentPacket> programs = PageProgramsSent();
    ASSERT_EQ(programs.size(), 34u);
    EXPECT_EQ(AddressOf(programs[2]), 64u);
    EXPECT_EQ(AddressOf(programs[3]), 64u) << "the same chunk again";
    EXPECT_EQ(AddressOf(programs[4]), 96u);
    EXPECT_EQ(AddressOf(programs[10]), 288u);
    EXPECT_EQ(AddressOf(programs[11]), 288u);
    EXPECT_EQ(events_, (std::vector<std::wstring>{Started, Retransmit, Retransmit}));
    // Two 1000 ms pauses, one 2000 ms time-out, 33 replies of about 1 ms,
    // and before the unanswered chunk's second sending a wait of 2000 ms for
    // the reply it owes, which never comes.
    EXPECT_GE(tookMs, 6000u + 33u);
    EXPECT_LE(tookMs, 6000u + 33u + 20u);
    EXPECT_TRUE(FlashHolds(image));
}

TEST_F(FlashWriteTest, TheSecondRejectionInARowGivesUp) {
    std::vector<uint8_t> image = SampleImage(1000);
    EXPECT_FALSE(Write(image, {Rejected(5), Rejected(6, sim::ReplyNone)}));
    std::vector<SentPacket> programs = PageProgramsSent();
    ASSERT_EQ(programs.size(), 6u) << "no packet after the second rejection";
    EXPECT_EQ(AddressOf(programs[5]), 128u);
    EXPECT_EQ(events_, (std::vector<std::wstring>{Started, Retransmit, Retransmit,
                                                      L"box:Critical Error!!! |Flash Write ERROR!|warning"}));
}

TEST_F(FlashWriteTest, AReadWithoutAByteIsNoAcknowledgement) {
    // One chunk whose checksum is 0: 27 + E7 + 02 + F0 sums to 0x200.
    std::vector<uint8_t> image(32, 0x00);
    image[0] = 0xF0;
    sim::Scenario scenario = OneDevice();
    scenario.zeroReads = {{1}};  // the first page program's read brings nothing
    StartSim(scenario);
    WriteImageFile(image);
    OpenConnection();
    ASSERT_NE(Connection.link.handle, NoDeviceHandle);
    EXPECT_TRUE(Completed(WriteFlashImage()));
    events_ = Transcript();
    CloseConnection();

    // The chunk is sent again; its first reply, still queued, acknowledges it.
    ASSERT_EQ(PageProgramsSent().size(), 2u);
    EXPECT_EQ(events_, (std::vector<std::wstring>{Started, L"upper:" + Pad(L"BytesRead not same as datalength", 48),
                                                      Retransmit}));
    EXPECT_TRUE(FlashHolds(image));
}

// ------------------------------------------------------------ the file

struct FileCase {
    const char* name;
    std::function<bool(FpgaTest&)> arrange;  // false: this system cannot set the case up
    std::wstring box;
};

// Makes the image file a link to a sysfs attribute: its size reads 4096
// while a read delivers only a few bytes, as a file that shrank would.
bool ShrinkingFile(FpgaTest&) {
    const char* attribute = "/sys/devices/system/cpu/online";
    std::error_code error;
    if (std::filesystem::file_size(attribute, error) != 4096 || error) return false;
    std::ifstream in(attribute, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.empty() || content.size() >= 4096) return false;
    return symlink(attribute, KIT_FPGA_IMAGE_FILE) == 0;
}

class ImageFileTest : public FpgaTest {};

TEST_F(ImageFileTest, RefusedFilesSendNothing) {
    const FileCase cases[] = {
        {"missing", [](FpgaTest&) { return true; },
         L"box:File missing|Input file ZQ_201201222012.bin not found|warning"},
        {"empty", [](FpgaTest& t) { std::ofstream(KIT_FPGA_IMAGE_FILE, std::ios::binary); return true; },
         L"box: |Input file ZQ_201201222012.bin is empty|warning"},
        {"one byte over 16 MiB",
         [](FpgaTest&) {
             std::ofstream(KIT_FPGA_IMAGE_FILE, std::ios::binary);
             std::filesystem::resize_file(KIT_FPGA_IMAGE_FILE, (16u << 20) + 1);
             return true;
         },
         L"box: |Input file ZQ_201201222012.bin is larger than 16 MiB|warning"},
        {"shorter read than its size", ShrinkingFile,
         L"box: |Input file ZQ_201201222012.bin could not be read|warning"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(KIT_FPGA_IMAGE_FILE);
        StartSim(OneDevice());
        if (!c.arrange(*this)) {
            fprintf(stderr, "case \"%s\" cannot be set up on this system: not run\n", c.name);
            continue;
        }
        Open();
        EXPECT_FALSE(Completed(WriteFlashImage()));
        EXPECT_EQ(Transcript(), std::vector<std::wstring>{c.box});
        EXPECT_EQ(sim::CallsMade(sim::OpWrite), 0u);
        CloseConnection();
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KIT_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KIT_NO_ADDRESS_LIMIT 1
#endif
#endif

// In a child process with little address space left, the buffers cannot be
// allocated: the box says so and the write returns false, no exception.
TEST_F(ImageFileTest, NotEnoughMemory) {
#ifdef KIT_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "sanitizers reserve the address space this test limits";
#else
    std::ofstream(KIT_FPGA_IMAGE_FILE, std::ios::binary);
    std::filesystem::resize_file(KIT_FPGA_IMAGE_FILE, 16u << 20);
    for (size_t headroom : {size_t(8) << 20, size_t(24) << 20}) {
        SCOPED_TRACE(headroom);
        EXPECT_EXIT(
            {
                std::ifstream statm("/proc/self/statm");
                size_t pages = 0;
                statm >> pages;
                rlimit limit;
                limit.rlim_cur = limit.rlim_max = pages * sysconf(_SC_PAGESIZE) + headroom;
                setrlimit(RLIMIT_AS, &limit);
                fake::ResetShell();
                bool written = Completed(WriteFlashImage());
                std::vector<std::wstring> boxes = fake::BoxTexts();
                bool told = boxes == std::vector<std::wstring>{L"Not enough memory for ZQ_201201222012.bin"};
                _exit(!written && told ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
#endif
}

}  // namespace
}  // namespace fpgatest

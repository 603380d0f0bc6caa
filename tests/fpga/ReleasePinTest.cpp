// A release's Brannic knows its image: the pin (size and SHA-256 of the
// stored image) is handed in, the image file is read whole once, before the
// device is touched, and only the very bytes checked are written. A
// development build (no pin) takes any image, as the worker always did.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "BridgeConnection.h"
#include "DeviceFacts.h"
#include "FlashImage.h"
#include "FormatText.h"
#include "FpgaHarness.h"
#include "ImageDescrambler.h"
#include "Sha256.h"
#include "UpdateWorker.h"

namespace fpgatest {
namespace {

const size_t ImageSize = 4101;

ReleasePin PinOf(const std::vector<uint8_t>& stored) {
    ReleasePin pin = {stored.size(), {}};
    Sha256Of(stored.data(), stored.size(), pin.imageSha256);
    return pin;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
    uint8_t digest[32];
    char hex[65];
    Sha256Of(bytes.data(), bytes.size(), digest);
    Sha256Hex(digest, hex);
    return hex;
}

// What stands under the image's name for a case.
enum FileKind { AFile, NoFile, AFolder };

struct PinCase {
    const char* name;
    FileKind kind;
    // The file's bytes, made from the pinned stored image.
    std::vector<uint8_t> (*bytes)(const std::vector<uint8_t>& pinned);
    UpdateText expected;
};

std::ostream& operator<<(std::ostream& os, const PinCase& row) { return os << row.name; }

std::vector<uint8_t> Same(const std::vector<uint8_t>& pinned) { return pinned; }
std::vector<uint8_t> CutShort(const std::vector<uint8_t>& pinned) {
    return std::vector<uint8_t>(pinned.begin(), pinned.begin() + pinned.size() * 2 / 3);
}
std::vector<uint8_t> OneByteChanged(const std::vector<uint8_t>& pinned) {
    std::vector<uint8_t> bytes = pinned;
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
}
std::vector<uint8_t> OneByteAdded(const std::vector<uint8_t>& pinned) {
    std::vector<uint8_t> bytes = pinned;
    bytes.push_back(0xFF);
    return bytes;
}
std::vector<uint8_t> AnotherOfTheSameSize(const std::vector<uint8_t>& pinned) {
    return Scramble(SampleImage(pinned.size(), 7));
}
std::vector<uint8_t> Empty(const std::vector<uint8_t>&) { return {}; }
std::vector<uint8_t> Nothing(const std::vector<uint8_t>&) { return {}; }

// fopen takes a folder here and its size reads as too large; Windows refuses
// to open one (the Wine test of an unzipped bundle sees "not found").
const PinCase PinCases[] = {
    {"the_image", AFile, Same, NoUpdateText},
    {"cut_short", AFile, CutShort, ImageNotReleasedText},
    {"one_byte_changed", AFile, OneByteChanged, ImageNotReleasedText},
    {"one_byte_added", AFile, OneByteAdded, ImageNotReleasedText},
    {"another_image_of_the_same_size", AFile, AnotherOfTheSameSize, ImageNotReleasedText},
    {"empty", AFile, Empty, ImageEmptyText},
    {"missing", NoFile, Nothing, ImageMissingText},
    {"a_folder_of_that_name", AFolder, Nothing, ImageTooLargeText},
};

class ReleasePinTest : public FpgaTest, public ::testing::WithParamInterface<PinCase> {
protected:
    void Place(const PinCase& row) {
        remove(KIT_FPGA_IMAGE_FILE);
        if (row.kind == AFile) WriteRawFile(row.bytes(stored_));
        if (row.kind == AFolder) ASSERT_EQ(0, mkdir(KIT_FPGA_IMAGE_FILE, 0700));
    }

    std::vector<uint8_t> raw_ = SampleImage(ImageSize, 3);
    std::vector<uint8_t> stored_ = Scramble(raw_);
    ReleasePin pin_ = PinOf(stored_);
};

// The check on its own: exactly the pinned bytes are held, anything else is
// refused with its box and nothing held.
TEST_P(ReleasePinTest, ReadsTheImageOnceAndHoldsOnlyThePinnedBytes) {
    const PinCase& row = GetParam();
    Place(row);
    HeldImage held;
    held.size = 0;
    EXPECT_EQ(row.expected, ReadPinnedImage(pin_, &held));
    if (row.expected == NoUpdateText) {
        ASSERT_TRUE(held.bytes);
        EXPECT_EQ(stored_, std::vector<uint8_t>(held.bytes.get(), held.bytes.get() + held.size));
        EXPECT_EQ(HexOf(stored_), ImageReadSha256);
    } else {
        EXPECT_FALSE(held.bytes);
    }
    if (row.expected == ImageNotReleasedText) {
        // The file was read whole: the log names what was refused.
        EXPECT_EQ(row.bytes(stored_).size(), held.size);
        EXPECT_EQ(HexOf(row.bytes(stored_)), ImageReadSha256);
    }
}

// The whole update of a pinned program: a refused image sends nothing at
// all; the pinned one is written.
TEST_P(ReleasePinTest, APinnedUpdateSendsNothingUnlessTheImageIsTheReleased) {
    const PinCase& row = GetParam();
    Place(row);
    fake::SetReleasePin(&pin_);
    EXPECT_EQ(0u, RunWorker());
    if (row.expected == NoUpdateText) {
        EXPECT_EQ(L"box: |FLASH update ok |information", Transcript().at(Transcript().size() - 2));
        const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
        EXPECT_TRUE(std::equal(raw_.begin(), raw_.end(), flash.begin()));
        return;
    }
    EXPECT_EQ(0u, PacketsSent().size());
    EXPECT_EQ(0u, sim::OpenHandles());
    ASSERT_EQ(1u, fake::BoxTexts().size());
    wchar_t expected[FormatTextSize];
    FormatText(expected, UpdateTexts[row.expected].text, FpgaImageFileNameWide);
    EXPECT_EQ(std::wstring(expected), fake::BoxTexts()[0]);
}

INSTANTIATE_TEST_SUITE_P(Files, ReleasePinTest, ::testing::ValuesIn(PinCases),
                         [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

class ImageReadOnce : public FpgaTest {
protected:
    // Runs the worker on a thread of its own and, while it is held at its
    // first drawing ("Updating Firmware", once the connection is open),
    // puts another image of the same size under the file's name.
    void RunSwappingTheFileMidway(const std::vector<uint8_t>& other) {
        fake::HoldNextEvent();
        std::thread worker([this] { RunWorker(); });
        ASSERT_TRUE(fake::WaitForHeldEvent());
        WriteRawFile(other);
        fake::ReleaseHeldEvent();
        worker.join();
    }

    std::vector<uint8_t> raw_ = SampleImage(ImageSize, 3);
    std::vector<uint8_t> other_ = SampleImage(ImageSize, 4);
};

TEST_F(ImageReadOnce, APinnedUpdateWritesTheBytesItChecked) {
    WriteImageFile(raw_);
    ReleasePin pin = PinOf(Scramble(raw_));
    fake::SetReleasePin(&pin);
    RunSwappingTheFileMidway(Scramble(other_));
    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
    EXPECT_TRUE(std::equal(raw_.begin(), raw_.end(), flash.begin()));
}

TEST_F(ImageReadOnce, ADevelopmentBuildTakesAnyImageAndReadsItWhenItWrites) {
    WriteImageFile(raw_);
    RunSwappingTheFileMidway(Scramble(other_));
    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
    EXPECT_TRUE(std::equal(other_.begin(), other_.end(), flash.begin()));
}

// Unattended, a refused image is the "no image" outcome, with the reason, the
// program's kind and the file's digest in the log; nothing was sent.
TEST_F(FpgaTest, UnattendedPinnedRefusalIsNoImageWithItsReasonInTheLog) {
    std::vector<uint8_t> stored = Scramble(SampleImage(ImageSize, 3));
    std::vector<uint8_t> cut(stored.begin(), stored.begin() + 3000);
    struct Row {
        const char* name;
        bool pinned;
        const std::vector<uint8_t>* file;
        int exitCode;
        const char* release;
    } rows[] = {{"pinned, the image cut short", true, &cut, 4, "true"},
                {"pinned, the image", true, &stored, 0, "true"},
                {"development build, the image cut short", false, &cut, 0, "false"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartSim(OneDevice());
        WriteRawFile(*row.file);
        ReleasePin pin = PinOf(stored);
        fake::SetReleasePin(row.pinned ? &pin : nullptr);
        RunOptions options = {true, false, false, std::wstring()};
        std::string log;
        EXPECT_EQ(row.exitCode, fake::RunUnattended(options, "Brannic", UpdateWorker, &log));
        EXPECT_NE(std::string::npos, log.find("\"imageSha256\":\"" + HexOf(*row.file) + "\"")) << log;
        EXPECT_NE(std::string::npos, log.find(std::string("\"release\":") + row.release)) << log;
        if (row.exitCode == 4) {
            EXPECT_EQ(0u, PacketsSent().size());
            EXPECT_NE(std::string::npos, log.find("\"caption\":\"Wrong image\",\"text\":\"ZQ_201201222012.bin is "
                                                  "not this release's image: take it from the bundle again\""))
                << log;
            EXPECT_NE(std::string::npos, log.find("\"imageBytes\":3000,\"bytesWritten\":0")) << log;
        }
    }
}

}  // namespace
}  // namespace fpgatest

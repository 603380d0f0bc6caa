// The Intel HEX parse into the page image, and the image checks of a load.
#include <memory>

#include "DeviceDiscovery.h"
#include "EmbeddedFirmware.h"
#include "FirmwareImage.h"
#include "McuTestSupport.h"

using namespace mcutest;

namespace {

using mcutest::operator<<;

// Parses `text` from an allocation of exactly its length, so that a read past
// the end is caught by the sanitizers.
bool Parse(const std::string& text, PageImage& image) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[text.size() ? text.size() : 1]);
    memcpy(exact.get(), text.data(), text.size());
    return ParseHexText(exact.get(), static_cast<uint32_t>(text.size()), image);
}

// Count, address and type add up to 1, and the checksum FF brings the sum to 0x100, whose low byte
// is zero, as a data record's must be.
const std::string Eof = ":00000001FF\n";

// Each character is decoded by itself, and one that is not 0-9 or A-F counts as 0 without any
// error: 'G','7' gives 0x07 and '3',':' gives 0x30. A bad digit is therefore noticed by the parse
// only when the checksum fails.
TEST(DecodeHexPair, NibblesAndInvalidCharacters) {
    struct Case {
        char first, second;
        uint8_t value;
    } cases[] = {{'0', '0', 0x00}, {'F', 'F', 0xFF}, {'9', 'A', 0x9A}, {'A', '9', 0xA9},
                 {'a', 'b', 0x00}, {'G', '7', 0x07}, {'3', ':', 0x30}, {'\n', 'C', 0x0C}};
    for (const Case& c : cases)
        EXPECT_EQ(c.value, DecodeHexPair(static_cast<uint8_t>(c.first), static_cast<uint8_t>(c.second)))
            << c.first << c.second;
}

struct ParseCase {
    const char* name;
    std::string text;
    bool parses;
};

class ParseHexTextCase : public ::testing::TestWithParam<ParseCase> {};

// The two checksum cuts count characters: the colon, eight header digits and four data digits make
// 13, so substr(0, 13) loses the whole checksum and substr(0, 14) keeps half of it.
TEST_P(ParseHexTextCase, Result) {
    // Shared by the cases, so a parse starts on what the one before left behind; static also keeps
    // an image of more than 64000 bytes off the stack.
    static PageImage image;
    EXPECT_EQ(GetParam().parses, Parse(GetParam().text, image)) << GetParam().text;
}

// The parser steps over a single character after the checksum. With "\r\n" the '\n' is left where
// the next ':' must stand, so that case fails while a lone CR or LF passes.
std::string WithSeparator(const std::string& separator) {
    return Record(0, 0x1200, {1, 2, 3}, separator) + Record(0, 0x1300, {4}, separator) + Eof;
}

// Changes only A to F. The record with data AB CD has checksum 74; in lower case its data reads as
// 0, so the hex sum 02+12+74 is 88 instead of 00 and the parse fails.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The load window is 0x1200 to 0xFBFF inclusive: 16 bytes from 0xFBF0 end on its last address, a
// 17th would fall on 0xFC00. A record without data passes at address 0 because it stores nothing,
// though its checksum still counts. An end record stops the parse before its checksum is looked
// at, and a text may also end without one. In LowerCaseThatSums the digits a0 read as 00, and
// 01+12+ED is 0x100.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHexTextCase,
    ::testing::Values(
        ParseCase{"BelowWindow", Record(0, 0x11FF, {0x55}) + Eof, false},
        ParseCase{"WindowStart", Record(0, 0x1200, {0x55}) + Eof, true},
        ParseCase{"WindowEnd", Record(0, 0xFBFF, {0x55}) + Eof, true},
        ParseCase{"AboveWindow", Record(0, 0xFC00, {0x55}) + Eof, false},
        ParseCase{"SixteenEndingAtWindowEnd", Record(0, 0xFBF0, std::vector<uint8_t>(16, 1)) + Eof, true},
        ParseCase{"SeventeenFromTheSameStart", Record(0, 0xFBF0, std::vector<uint8_t>(17, 1)) + Eof, false},
        ParseCase{"Type2", Record(2, 0, {0x10, 0x00}) + Eof, false},
        ParseCase{"Type3", Record(3, 0, {0, 0, 0, 0}) + Eof, false},
        ParseCase{"Type4", Record(4, 0, {0x00, 0x00}) + Eof, false},
        ParseCase{"Type5", Record(5, 0, {0, 0, 0, 0}) + Eof, false},
        ParseCase{"EofWithBadChecksum", Record(0, 0x1200, {1}) + ":0000000100\n", true},
        ParseCase{"NothingReadAfterEof", Eof + "garbage, never looked at", true},
        ParseCase{"CountZeroChecksumOnly", Record(0, 0x0000, {}) + Eof, true},
        ParseCase{"CountZeroBadChecksum", ":0000000001\n" + Eof, false},
        ParseCase{"BadChecksum", ":01120000550F\n" + Eof, false},
        ParseCase{"LowerCaseDigits", Lower(Record(0, 0x1200, {0xAB, 0xCD})) + Eof, false},
        // Lower case decodes as 0; here the checksum happens to match.
        ParseCase{"LowerCaseThatSums", ":01120000a0ED\n" + Eof, true},
        ParseCase{"LfSeparators", WithSeparator("\n"), true},
        ParseCase{"CrSeparators", WithSeparator("\r"), true},
        ParseCase{"CrLfSeparators", WithSeparator("\r\n"), false},
        ParseCase{"DataRecordLast", Record(0, 0x1200, {1}, ""), true},
        ParseCase{"DataRecordLastWithSeparator", Record(0, 0x1200, {1}, "\n"), true},
        ParseCase{"NoColon", "01120000550A\n" + Eof, false},
        ParseCase{"Empty", "", false},
        // Records cut short: the parse must fail, never read past the end.
        ParseCase{"ColonOnly", ":", false},
        ParseCase{"HeaderCut", Record(0, 0x1200, {1}) + ":10120", false},
        ParseCase{"HeaderEndsTheText", Record(0, 0x1200, {1}) + ":10121000", true},
        ParseCase{"DataCut", Record(0, 0x1200, {1}) + ":101210000102030405", false},
        ParseCase{"ChecksumMissing", Record(0, 0x1200, {1, 2}).substr(0, 13), false},
        ParseCase{"ChecksumHalf", Record(0, 0x1200, {1, 2}).substr(0, 14), false},
        ParseCase{"EofHeaderOnly", Record(0, 0x1200, {1}) + ":00000001", true}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParseHexText, FillsPagesAndLaterRecordsWin) {
    static PageImage image;
    // Unwritten bytes must come out as 0xFF, so starting from zeros shows that the parse fills
    // them itself.
    memset(&image, 0, sizeof image);
    std::string text = Record(0, 0x1200, {1, 2, 3}) + Record(0, 0x1201, {9}) + Record(0, 0xFBFF, {7}) + Eof;
    ASSERT_TRUE(Parse(text, image));
    EXPECT_EQ(1, image.imageBytes[0x1200]);
    EXPECT_EQ(9, image.imageBytes[0x1201]);
    EXPECT_EQ(3, image.imageBytes[0x1202]);
    EXPECT_EQ(0xFF, image.imageBytes[0x1203]);  // in a used page, given by no record
    EXPECT_EQ(0xFF, image.imageBytes[0x0000]);
    EXPECT_EQ(7, image.imageBytes[0xFBFF]);
    // A byte marks page address / 512 as used: 0x1200 gives 9 and 0xFBFF gives 125.
    for (uint32_t page = 0; page < FlashPageCount; ++page)
        EXPECT_EQ(page == 9 || page == 125 ? 1 : 0, image.pageUsed[page]) << page;
    EXPECT_EQ(125, HighestUsedPage(image));
}

TEST(ParseHexText, StartsFromAClearImage) {
    static PageImage image;
    ASSERT_TRUE(Parse(Record(0, 0x2000, {5}) + Eof, image));
    // Page 16, used by the first text (0x2000 / 512), has to be gone. If it stayed marked,
    // HighestUsedPage would return 16 and a load would look for the signature in the wrong page.
    ASSERT_TRUE(Parse(Record(0, 0x1200, {6}) + Eof, image));
    EXPECT_EQ(0xFF, image.imageBytes[0x2000]);
    EXPECT_EQ(0, image.pageUsed[0x2000 / 512]);
    EXPECT_EQ(9, HighestUsedPage(image));
}

struct LoadCase {
    const char* name;
    std::string text;
    uint8_t deviceCode;  // the device's
    McuText failure;  // NoMcuText: loads
};

class LoadFirmware : public McuTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadFirmware, Validation) {
    fake::ResetShell();
    context.info.deviceCode = GetParam().deviceCode;
    std::vector<uint8_t> stored = Scramble(GetParam().text);
    EXPECT_EQ(GetParam().failure, LoadFirmwareImageFrom(context, stored.data(), static_cast<uint32_t>(stored.size())));
    // The load shows nothing itself: the worker shows the failure returned.
    EXPECT_TRUE(fake::BoxTexts().empty());
}

// NotSupported means that the highest used page is no signature page, NotRecognized that the
// image's device code is unknown, NoMatch that it is known but not the device's. Unknown goes
// before mismatch: in Code80 the image's 0x80 also differs from the device's 0x81, yet the result
// is NotRecognized.
const McuText NotSupported = DeviceNotSupportedText;
const McuText NotRecognized = DeviceCodeUnknownText;
const McuText NoMatch = DeviceCodeMismatchText;

// Page29With83On83 loads although a device with code 0x83 has signature page 62: the load compares
// the two codes, not the code with the page. ParseFails drops the leading colon.
INSTANTIATE_TEST_SUITE_P(
    Images, LoadFirmware,
    ::testing::Values(
        LoadCase{"Page124", FirmwareText(124, 0x84, 1, 4), 0x84, NoMcuText},
        LoadCase{"Page62", FirmwareText(62, 0x83, 1, 4), 0x83, NoMcuText},
        LoadCase{"Page29With83On83", FirmwareText(29, 0x83, 1, 4), 0x83, NoMcuText},
        LoadCase{"Page30", FirmwareText(30, 0x81, 1, 4), 0x81, NotSupported},
        LoadCase{"Page125", FirmwareText(125, 0x84, 1, 4), 0x84, NotSupported},
        LoadCase{"NoDataRecords", Eof, 0x84, NotSupported},
        LoadCase{"Code80", FirmwareText(29, 0x80, 1, 4), 0x81, NotRecognized},
        LoadCase{"Code85", FirmwareText(124, 0x85, 1, 4), 0x84, NotRecognized},
        LoadCase{"Page29With81On82", FirmwareText(29, 0x81, 1, 4), 0x82, NoMatch},
        LoadCase{"ParseFails", FirmwareText(124, 0x84, 1, 4).substr(1), 0x84, FirmwareMissingText},
        // Bytes outside the text's 19 values restore as 0 and break the parse.
        LoadCase{"ForeignByte", std::string("\x80") + FirmwareText(124, 0x84, 1, 4), 0x84,
                 FirmwareMissingText}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(McuTest, LoadRecordsImageCodeAndVersion) {
    fake::ResetShell();
    context.info.deviceCode = 0x83;
    std::vector<uint8_t> stored = Scramble(FirmwareText(62, 0x83, 2, 7));
    ASSERT_EQ(NoMcuText, LoadFirmwareImageFrom(context, stored.data(), static_cast<uint32_t>(stored.size())));
    EXPECT_EQ(0x83, context.imageDeviceCode);
    EXPECT_EQ(2, context.imageVersionMajor);
    EXPECT_EQ(7, context.imageVersionMinor);
}

// The embedded firmware loads the same way every time and is never changed.
TEST(EmbeddedFirmwareLoad, RepeatedLoadsGiveTheSameImage) {
    fake::ResetShell();
    std::vector<uint8_t> before(EmbeddedFirmware, EmbeddedFirmware + EmbeddedFirmwareLength);
    std::unique_ptr<BootloaderContext> first(new BootloaderContext());
    std::unique_ptr<BootloaderContext> second(new BootloaderContext());
    first->info.deviceCode = second->info.deviceCode = 0x84;
    EXPECT_EQ(NoMcuText, LoadFirmwareImage(*first));
    EXPECT_EQ(NoMcuText, LoadFirmwareImage(*second));
    EXPECT_TRUE(fake::BoxTexts().empty());
    EXPECT_EQ(0, memcmp(&first->pageImage, &second->pageImage, sizeof(PageImage)));
    // A load must restore the text into memory of its own: if it worked in place, the next load
    // would start from text that is already restored.
    EXPECT_EQ(0, memcmp(before.data(), EmbeddedFirmware, EmbeddedFirmwareLength));
    // This page, the device code and the version belong to the embedded firmware and change with
    // it.
    EXPECT_EQ(124, HighestUsedPage(first->pageImage));
    EXPECT_EQ(0x84, first->imageDeviceCode);
    EXPECT_EQ(1, first->imageVersionMajor);
    EXPECT_EQ(4, first->imageVersionMinor);
}

}  // namespace

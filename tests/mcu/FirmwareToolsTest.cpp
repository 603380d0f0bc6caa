// The build's firmware tools: embed_firmware refuses texts that break the
// loader's rules, and the embedded text reads the same through binutils'
// Intel HEX reader as through ParseHexText.
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "FirmwareImage.h"
#include "McuTestSupport.h"
#include "ScratchDirectory.h"

using namespace mcutest;

namespace {

using mcutest::operator<<;

// The process's scratch directory for the tools' input and output files.
const support::ScratchDirectory& Scratch() {
    // Made on first use and shared by the tests of this process, so the file names in it must
    // differ from test to test.
    static const support::ScratchDirectory scratch("mcu-tools", false);
    return scratch;
}

std::string ScratchPath(const std::string& name) { return Scratch().PathOf(name); }

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps CR and LF as given, which the CrLf case depends on. The stream closes at
    // the end of the function, before a tool opens the file.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs `command` and returns its exit status, with stdout and stderr in `output`.
int RunCommand(const std::string& command, std::string& output) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    size_t got;
    output.clear();
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // pclose waits for the command to end. A command ended by a signal has no exit status and
    // gives -1, as a failed popen does; real statuses are 0 to 255, so -1 cannot be taken for one.
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct BadText {
    const char* name;
    std::string text;
    const char* where;  // ":line: "
    const char* rule;
};

class EmbedFirmwareRefuses : public ::testing::TestWithParam<BadText> {};

TEST_P(EmbedFirmwareRefuses, NamesRuleAndLine) {
    ASSERT_TRUE(Scratch().Ready());
    std::string input = ScratchPath(std::string("bad_") + GetParam().name + ".hex");
    std::string output = ScratchPath(std::string("bad_") + GetParam().name + ".cpp");
    // An output file left from before would spoil the last check, that a refused text produces no
    // file at all.
    remove(output.c_str());
    WriteFile(input, GetParam().text);
    std::string message;
    EXPECT_EQ(1, RunCommand(std::string(KIT_EMBED_FIRMWARE) + " " + input + " " + output, message));
    EXPECT_NE(std::string::npos, message.find(GetParam().where)) << message;
    EXPECT_NE(std::string::npos, message.find(GetParam().rule)) << message;
    EXPECT_EQ(nullptr, fopen(output.c_str(), "rb"));
}

std::string Lines(const std::vector<std::string>& records) {
    std::string text;
    for (const std::string& record : records) text += record;
    return text;
}

std::string SignatureRecord(uint8_t page, uint8_t code, const std::string& separator = "\n") {
    // The tail is the last 16 bytes of the page, from 512 - 16 = 496, with the device code and
    // version 1.4 at offsets 11 to 13. For page 124 the record starts at 124 * 512 + 496 = 0xF9F0.
    std::vector<uint8_t> tail(16, 0xFF);
    tail[11] = code;
    tail[12] = 1;
    tail[13] = 4;
    return Record(0, page * 512u + 496, tail, separator);
}

const std::string Eof = ":00000001FF\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, EmbedFirmwareRefuses,
    ::testing::Values(
        BadText{"LowerCaseNotHex",
                Lines({FillRecord(0x1200, 1), ":02121000ag01" "30\n", SignatureRecord(124, 0x84), Eof}), ":2: ",
                "not a hex digit"},
        BadText{"BelowWindow", Lines({FillRecord(0x11F8, 1), SignatureRecord(124, 0x84), Eof}), ":1: ",
                "data at 0x11F8 lies outside the load window 0x1200..0xFBFF"},
        BadText{"AboveWindow", Lines({SignatureRecord(124, 0x84), FillRecord(0xFBF8, 1), Eof}), ":2: ",
                "data at 0xFC00 lies outside the load window 0x1200..0xFBFF"},
        BadText{"SignaturePage30", Lines({FillRecord(0x1200, 1), SignatureRecord(30, 0x81), Eof}), ":2: ",
                "not a signature page"},
        BadText{"PagesAboveTheDevicesSignaturePage",
                Lines({FillRecord(0x1200, 1), SignatureRecord(124, 0x81), Eof}), ":2: ",
                "above signature page 29 of device code 0x81"},
        BadText{"DeviceCode85", Lines({FillRecord(0x1200, 1), SignatureRecord(124, 0x85), Eof}), ":2: ",
                "device code 0x85 at byte 507 of signature page 124 is not one of"},
        BadText{"RecordType4BeyondTheFirst64KiB", Lines({Record(4, 0, {0, 1}), SignatureRecord(124, 0x84), Eof}),
                ":1: ", "record type 04 selects addresses beyond the first 64 KiB"},
        BadText{"RecordType2BeyondTheFirst64KiB", Lines({Record(2, 0, {0x10, 0}), SignatureRecord(124, 0x84), Eof}),
                ":1: ", "record type 02 selects addresses beyond the first 64 KiB"},
        // A record that would be left out must be whole; else it stays for the check to name.
        BadText{"StartAddressWithBadChecksum", Lines({":0400000500001200E6\n", SignatureRecord(124, 0x84), Eof}),
                ":1: ", "record type 05"},
        BadText{"RecordType6", Lines({Record(6, 0, {0, 0}), SignatureRecord(124, 0x84), Eof}), ":1: ",
                "record type 06"},
        BadText{"Checksum", Lines({FillRecord(0x1200, 1), ":0112000001EB\n", SignatureRecord(124, 0x84), Eof}),
                ":2: ", "checksum"},
        BadText{"TextAfterEof", Lines({SignatureRecord(124, 0x84), Eof, FillRecord(0x1200, 1)}), ":3: ",
                "after the end-of-file"},
        BadText{"NoEndRecord", Lines({FillRecord(0x1200, 1), SignatureRecord(124, 0x84)}), ":2: ",
                "no end-of-file record"},
        BadText{"Truncated", Lines({SignatureRecord(124, 0x84), ":1012000001"}), ":2: ", "past the end"}),
    [](const ::testing::TestParamInfo<BadText>& info) { return std::string(info.param.name); });

// What the build normalises, and what it embeds then: the loader's form of
// the same flash content.
struct NormalisedText {
    const char* name;
    std::string given;
    std::string embedded;
};

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string Fill(uint32_t address, uint8_t fill, const std::string& separator) {
    return Record(0, address, std::vector<uint8_t>(16, fill), separator);
}

std::string LowerDigits(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const std::string Data = FillRecord(0x1200, 1) + Record(0, 0x1300, {5, 6});
const std::string Signature = SignatureRecord(62, 0x83);

class EmbedFirmwareNormalises : public ::testing::TestWithParam<NormalisedText> {};

TEST_P(EmbedFirmwareNormalises, EmbedsTheLoadersFormOfTheSameFlash) {
    ASSERT_TRUE(Scratch().Ready());
    std::string input = ScratchPath(std::string("normalise_") + GetParam().name + ".hex");
    std::string output = ScratchPath(std::string("normalise_") + GetParam().name + ".cpp");
    std::string normalised = ScratchPath(std::string("normalise_") + GetParam().name + ".normal.hex");
    remove(normalised.c_str());
    WriteFile(input, GetParam().given);
    std::string message;
    ASSERT_EQ(0, RunCommand(std::string(KIT_EMBED_FIRMWARE) + " --normalised " + normalised + " " + input + " " +
                                output,
                            message))
        << message;
    EXPECT_EQ(GetParam().embedded, ReadFile(normalised));
    std::string source = ReadFile(output);
    EXPECT_NE(std::string::npos,
              source.find("EmbeddedFirmwareLength = " + std::to_string(GetParam().embedded.size()) + "u;"));
    // The loader reads the embedded text to the same flash as the given
    // text's data records say.
    std::unique_ptr<PageImage> image(new PageImage());
    ASSERT_TRUE(ParseHexText(reinterpret_cast<const uint8_t*>(GetParam().embedded.data()),
                             static_cast<uint32_t>(GetParam().embedded.size()), *image));
    EXPECT_EQ(1, image->imageBytes[0x1200]);
    EXPECT_EQ(6, image->imageBytes[0x1301]);
    EXPECT_EQ(0x83, image->imageBytes[62 * 512 + 507]);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EmbedFirmwareNormalises,
    ::testing::Values(
        NormalisedText{"AlreadyNormal", Data + Signature + Eof, Data + Signature + Eof},
        NormalisedText{"CrLf",
                       Fill(0x1200, 1, "\r\n") + Record(0, 0x1300, {5, 6}, "\r\n") +
                           SignatureRecord(62, 0x83, "\r\n") + ":00000001FF\r\n",
                       Data + Signature + Eof},
        NormalisedText{"CrLfWithoutTheLastLineEnd",
                       Fill(0x1200, 1, "\r\n") + Record(0, 0x1300, {5, 6}, "\r\n") +
                           SignatureRecord(62, 0x83, "\r\n") + ":00000001FF",
                       Data + Signature + ":00000001FF"},
        // A single CR stays: the loader takes any one character between records.
        NormalisedText{"CrAlone", Fill(0x1200, 1, "\r") + Record(0, 0x1300, {5, 6}) + Signature + Eof,
                       Fill(0x1200, 1, "\r") + Record(0, 0x1300, {5, 6}) + Signature + Eof},
        NormalisedText{"LowerCaseDigits", LowerDigits(Data + Signature) + Eof, Data + Signature + Eof},
        NormalisedText{"StartAddresses",
                       Record(3, 0, {0, 0, 0x12, 0}) + Data + Record(5, 0, {0, 0, 0x12, 0}) + Signature + Eof,
                       Data + Signature + Eof},
        NormalisedText{"ExtensionsToTheFirst64KiB",
                       Record(4, 0, {0, 0}) + Data + Record(2, 0, {0, 0}) + Signature + Eof,
                       Data + Signature + Eof},
        NormalisedText{"AllAtOnceAsAWindowsToolchainWritesIt",
                       Upper(Record(4, 0, {0, 0}, "\r\n")) + LowerDigits(Fill(0x1200, 1, "\r\n")) +
                           Record(0, 0x1300, {5, 6}, "\r\n") + SignatureRecord(62, 0x83, "\r\n") +
                           Record(5, 0, {0, 0, 0x12, 0}, "\r\n") + ":00000001FF\r\n",
                       Data + Signature + Eof}),
    [](const ::testing::TestParamInfo<NormalisedText>& info) { return std::string(info.param.name); });

TEST(EmbedFirmware, AcceptsAGoodTextAndItRestoresExactly) {
    std::string text = Lines({FillRecord(0x1200, 1), Record(0, 0x1300, {5, 6}, "\r"), SignatureRecord(62, 0x83), Eof});
    ASSERT_TRUE(Scratch().Ready());
    std::string input = ScratchPath("good.hex");
    std::string output = ScratchPath("good.cpp");
    WriteFile(input, text);
    std::string message;
    ASSERT_EQ(0, RunCommand(std::string(KIT_EMBED_FIRMWARE) + " " + input + " " + output, message)) << message;
    std::string source = ReadFile(output);
    EXPECT_NE(std::string::npos, source.find("EmbeddedFirmwareLength = " + std::to_string(text.size()) + "u;"));
    // The array holds the scrambled text byte for byte.
    std::vector<uint8_t> expected = Scramble(text);
    std::string bytes;
    char item[8];
    for (uint8_t value : expected) {
        snprintf(item, sizeof item, "0x%02X,", value);
        bytes += item;
    }
    const size_t begin = source.find("EmbeddedFirmware[] = {"), end = source.find("};", begin);
    ASSERT_NE(std::string::npos, end);
    std::string found;
    for (size_t at = source.find("0x", begin); at < end; at = source.find("0x", at + 5)) found += source.substr(at, 5);
    EXPECT_EQ(bytes, found);
    // What the recorder notes of it: its signature page's device code and version.
    EXPECT_NE(std::string::npos, source.find("EmbeddedFirmwareFacts[] = \"version=")) << source.substr(end);
    EXPECT_NE(std::string::npos, source.find(" device-code=0x83\";")) << source.substr(end);
}

// objcopy reads the embedded text on its own; its binary output, from the
// lowest data address to the highest, must equal the page image there.
TEST(EmbeddedFirmwareText, ObjcopyReadsTheSameImage) {
    std::string text = RestoredEmbeddedFirmware();
    ASSERT_TRUE(Scratch().Ready());
    std::string input = ScratchPath("embedded.hex");
    std::string output = ScratchPath("embedded.bin");
    WriteFile(input, text);
    std::string message;
    // The gap filler has to be 0xFF, the value ParseHexText leaves in bytes that no record gives;
    // otherwise a gap would show up as a difference.
    ASSERT_EQ(0, RunCommand(std::string(KIT_OBJCOPY) + " -I ihex -O binary --gap-fill 0xFF " + input + " " + output,
                            message))
        << message;
    std::string binary = ReadFile(output);

    // The data range, from the record headers alone.
    uint32_t lowest = 0xFFFFFFFF, highest = 0;
    std::string lineText = text;
    // getline splits at LF only, and a record may end in CR. The change is made in a copy, so
    // ParseHexText still gets the text as embedded.
    for (char& c : lineText)
        if (c == '\r') c = '\n';
    std::istringstream lines(lineText);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned count = 0, address = 0, type = 0;
        if (line.empty()) continue;
        ASSERT_EQ(3, sscanf(line.c_str(), ":%2x%4x%2x", &count, &address, &type)) << line;
        // An end record usually carries address 0 and would pull lowest down to 0.
        if (type != 0 || count == 0) continue;
        lowest = std::min(lowest, address);
        // Both ends are inclusive, hence the - 1 here and the + 1 in the size check.
        highest = std::max(highest, address + count - 1);
    }
    // Fails if no data record was found, as lowest then still holds its high start value.
    ASSERT_LE(lowest, highest);
    ASSERT_EQ(highest - lowest + 1, binary.size());

    std::unique_ptr<PageImage> image(new PageImage());
    ASSERT_TRUE(ParseHexText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                             *image));
    EXPECT_EQ(0, memcmp(binary.data(), image->imageBytes + lowest, binary.size()));
    // 0x1200 / 512 = 9, so the data has to begin in the first page of the load window.
    EXPECT_EQ(lowest / 512, 9u);
    EXPECT_EQ(highest / 512, HighestUsedPage(*image));
}

}  // namespace

// Writes the sample application firmware as Intel HEX text: LF-separated
// records of 16 data bytes, upper-case digits, pages 9 to 124 of the load
// window with a few unused pages, pseudo-random code bytes from a fixed seed,
// and the signature page 124 carrying device code 0x84 and version 1.4.
//
// usage: make_firmware_hex OUTPUT.hex
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "DeviceCodes.h"
#include "IntelHexWriter.h"
#include "McuFlashLayout.h"
#include "ToolCommon.h"

namespace {

const uint8_t DeviceCode = 0x84;
const uint32_t SignaturePage = SignaturePageFor(DeviceCode);
const uint8_t VersionMajor = 1;
const uint8_t VersionMinor = 4;

// Pages left out, as a linker leaves holes between sections.
bool IsGap(uint32_t page) {
    return page == 41 || page == 42 || page == 77 || page == 98 || page == 111;
}

const char* const UsageText =
    "usage: make_firmware_hex OUTPUT.hex\n"
    "  writes the sample application firmware, whole or not at all\n";

}  // namespace

int main(int argc, char** argv) {
    tool::Begin("make_firmware_hex");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, UsageText, {}, 1, line);
    if (status >= 0) return status;
    std::string text;
    tool::SampleRandom random = {0x5EED0002u, 8};
    for (uint32_t page = FirstApplicationPage; page <= SignaturePage; ++page) {
        if (IsGap(page)) continue;
        // Each page holds a run of code from its start: 8 to 32 records.
        uint32_t records = 8 + (tool::NextState(random) >> 8) % 25;
        if (page == SignaturePage && records > 31) records = 31;
        const uint32_t start = page * FlashPageSize;
        tool::AppendRandomRecords(text, random, start, start + records * 16, 16);
    }
    // The last 16 bytes of the signature page: device code and version.
    const uint32_t tail = FlashPageSize - 16;
    static_assert(ImageDeviceCodeOffset >= FlashPageSize - 16, "the identity lies in the page's last record");
    uint8_t data[16];
    for (int i = 0; i < 16; ++i) data[i] = 0xFF;
    data[ImageDeviceCodeOffset - tail] = DeviceCode;
    data[ImageVersionMajorOffset - tail] = VersionMajor;
    data[ImageVersionMinorOffset - tail] = VersionMinor;
    tool::AppendDataRecord(text, SignaturePage * FlashPageSize + tail, data, 16);
    tool::AppendEndRecord(text);

    return tool::WriteOutputOf(line.operands[0], text.data(), text.size(), {});
}

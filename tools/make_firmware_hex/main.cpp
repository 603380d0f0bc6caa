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

uint32_t state = 0x5EED0002u;
uint32_t NextRandom() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

void AppendByte(std::string& text, uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    text += digits[value >> 4];
    text += digits[value & 15];
}

void AppendDataRecord(std::string& text, uint32_t address, const uint8_t* data, uint8_t count) {
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF));
    text += ':';
    AppendByte(text, count);
    AppendByte(text, static_cast<uint8_t>(address >> 8));
    AppendByte(text, static_cast<uint8_t>(address & 0xFF));
    AppendByte(text, 0x00);
    for (uint8_t i = 0; i < count; ++i) {
        AppendByte(text, data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    AppendByte(text, static_cast<uint8_t>(0x100 - sum));
    text += '\n';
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
    uint8_t data[16];
    for (uint32_t page = FirstApplicationPage; page <= SignaturePage; ++page) {
        if (IsGap(page)) continue;
        // Each page holds a run of code from its start: 8 to 32 records.
        uint32_t records = 8 + NextRandom() % 25;
        if (page == SignaturePage && records > 31) records = 31;
        for (uint32_t r = 0; r < records; ++r) {
            for (int i = 0; i < 16; ++i) data[i] = static_cast<uint8_t>(NextRandom());
            AppendDataRecord(text, page * FlashPageSize + r * 16, data, 16);
        }
    }
    // The last 16 bytes of the signature page: device code and version.
    for (int i = 0; i < 16; ++i) data[i] = 0xFF;
    data[507 - 496] = DeviceCode;
    data[508 - 496] = VersionMajor;
    data[509 - 496] = VersionMinor;
    AppendDataRecord(text, SignaturePage * FlashPageSize + 496, data, 16);
    text += ":00000001FF\n";

    return tool::WriteOutputOf(line.operands[0], text.data(), text.size(), {});
}

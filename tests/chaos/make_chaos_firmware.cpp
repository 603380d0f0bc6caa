// Writes the small application firmware the fault campaign embeds in its
// Zelvane runner, as Intel HEX text: signature page 29 (device code 0x82,
// version 1.4), six used pages, a few short records, one record overwritten
// by a later one, and bytes no record gives inside used pages.
//
// usage: make_chaos_firmware OUTPUT.hex
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "ToolCommon.h"

namespace {

uint32_t state = 0xC4A05EEDu;
uint8_t NextByte() {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
}

void AppendByte(std::string& text, uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    text += digits[value >> 4];
    text += digits[value & 15];
}

void Record(std::string& text, uint32_t address, const uint8_t* data, uint8_t count) {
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

void RandomRecords(std::string& text, uint32_t from, uint32_t to, uint8_t count) {
    uint8_t data[255];
    for (uint32_t address = from; address + count <= to; address += count) {
        for (uint8_t i = 0; i < count; ++i) data[i] = NextByte();
        Record(text, address, data, count);
    }
}

const char* const UsageText = "usage: make_chaos_firmware OUTPUT.hex\n";

}  // namespace

int main(int argc, char** argv) {
    tool::Begin("make_chaos_firmware");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, UsageText, {}, 1, line);
    if (status >= 0) return status;
    const uint32_t page = 512;
    std::string text;
    RandomRecords(text, 9 * page, 10 * page, 16);                 // page 9 whole
    RandomRecords(text, 10 * page, 10 * page + 320, 32);          // page 10, first 320 bytes
    RandomRecords(text, 10 * page + 64, 10 * page + 96, 16);      // ... partly written again
    RandomRecords(text, 13 * page + 7, 13 * page + 7 + 49, 7);    // page 13, short records
    uint8_t one = 0x00;
    Record(text, 20 * page + 511, &one, 1);                       // page 20, its last byte only
    RandomRecords(text, 28 * page, 29 * page, 16);                // page 28 whole
    RandomRecords(text, 29 * page, 29 * page + 256, 16);          // page 29, first half
    uint8_t identity[16];
    for (int i = 0; i < 16; ++i) identity[i] = NextByte();
    identity[11] = 0x82;  // byte 507: device code
    identity[12] = 1;     // byte 508: version major
    identity[13] = 4;     // byte 509: version minor
    Record(text, 29 * page + 496, identity, 16);
    text += ":00000001FF\n";

    return tool::WriteOutputOf(line.operands[0], text.data(), text.size(), {});
}

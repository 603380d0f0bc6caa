// Writes the small application firmware the fault campaign embeds in its
// Zelvane runner, as Intel HEX text: signature page 29 (device code 0x82,
// version 1.4), six used pages, a few short records, one record overwritten
// by a later one, and bytes no record gives inside used pages.
//
// usage: make_chaos_firmware OUTPUT.hex
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "IntelHexWriter.h"
#include "McuFlashLayout.h"
#include "ToolCommon.h"

namespace {

const char* const UsageText = "usage: make_chaos_firmware OUTPUT.hex\n";

}  // namespace

int main(int argc, char** argv) {
    tool::Begin("make_chaos_firmware");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, UsageText, {}, 1, line);
    if (status >= 0) return status;
    const uint32_t page = FlashPageSize;
    tool::SampleRandom random = {0xC4A05EEDu, 24};
    std::string text;
    tool::AppendRandomRecords(text, random, 9 * page, 10 * page, 16);               // page 9 whole
    tool::AppendRandomRecords(text, random, 10 * page, 10 * page + 320, 32);        // page 10, first 320 bytes
    tool::AppendRandomRecords(text, random, 10 * page + 64, 10 * page + 96, 16);    // ... partly written again
    tool::AppendRandomRecords(text, random, 13 * page + 7, 13 * page + 7 + 49, 7);  // page 13, short records
    uint8_t one = 0x00;
    tool::AppendDataRecord(text, 20 * page + 511, &one, 1);                         // page 20, its last byte only
    tool::AppendRandomRecords(text, random, 28 * page, 29 * page, 16);              // page 28 whole
    tool::AppendRandomRecords(text, random, 29 * page, 29 * page + 256, 16);        // page 29, first half
    // The page's last 16 bytes, the identity among them.
    const uint32_t tail = page - 16;
    static_assert(ImageDeviceCodeOffset >= FlashPageSize - 16, "the identity lies in the page's last record");
    uint8_t identity[16];
    for (int i = 0; i < 16; ++i) identity[i] = tool::NextByte(random);
    identity[ImageDeviceCodeOffset - tail] = 0x82;
    identity[ImageVersionMajorOffset - tail] = 1;
    identity[ImageVersionMinorOffset - tail] = 4;
    tool::AppendDataRecord(text, 29 * page + tail, identity, 16);
    tool::AppendEndRecord(text);

    return tool::WriteOutputOf(line.operands[0], text.data(), text.size(), {});
}

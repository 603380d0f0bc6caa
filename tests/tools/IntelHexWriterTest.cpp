// The Intel HEX writer and the seeded source both sample firmwares are made
// with, against answers worked out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IntelHexWriter.h"

namespace {

TEST(IntelHexWriter, DataRecordsWithTheirChecksums) {
    struct Case {
        uint32_t address;
        std::vector<uint8_t> data;
        const char* record;
    };
    const Case cases[] = {
        {0x0100,
         {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01},
         ":10010000214601360121470136007EFE09D2190140\n"},
        {0x29FF, {0x00}, ":0129FF0000D7\n"},               // the chaos firmware's lone byte of page 20
        {0xFBFF, {0xAB}, ":01FBFF00AB5A\n"},               // the load window's last byte
        {0x1200, {0xFF, 0xFF}, ":02120000FFFFEE\n"},       // a sum that wraps
    };
    for (const Case& c : cases) {
        std::string text;
        tool::AppendDataRecord(text, c.address, c.data.data(), static_cast<uint8_t>(c.data.size()));
        EXPECT_EQ(text, c.record) << std::hex << c.address;
    }
    std::string end;
    tool::AppendEndRecord(end);
    EXPECT_EQ(end, ":00000001FF\n");
}

// The generator's first states from seed 0, and the byte each writer takes.
TEST(IntelHexWriter, SampleRandomSequence) {
    tool::SampleRandom random = {0, 8};
    EXPECT_EQ(tool::NextState(random), 1013904223u);
    EXPECT_EQ(tool::NextState(random), 1196435762u);
    tool::SampleRandom high = {0, 24};
    EXPECT_EQ(tool::NextByte(high), 1013904223u >> 24);
    EXPECT_EQ(tool::NextByte(high), (1196435762u >> 24) & 0xFF);
    tool::SampleRandom low = {0, 8};
    EXPECT_EQ(tool::NextByte(low), (1013904223u >> 8) & 0xFF);
}

// Records cover [from, to) in steps of `count`; a record that would pass `to`
// is left out, and each takes the next `count` bytes of the source.
TEST(IntelHexWriter, RandomRecordsStopBeforeTheEnd) {
    tool::SampleRandom random = {7, 24};
    tool::SampleRandom copy = random;
    std::string text;
    tool::AppendRandomRecords(text, random, 0x1200, 0x1200 + 20, 7);
    uint8_t first[7], second[7];
    for (uint8_t& b : first) b = tool::NextByte(copy);
    for (uint8_t& b : second) b = tool::NextByte(copy);
    std::string expected;
    tool::AppendDataRecord(expected, 0x1200, first, 7);
    tool::AppendDataRecord(expected, 0x1207, second, 7);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(random.state, copy.state) << "no byte drawn for the record left out";
}

}  // namespace

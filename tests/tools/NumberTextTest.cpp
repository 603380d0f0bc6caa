// The one parser of numbers: what it takes and what it refuses, in every
// form its users give it (the scenario: hex allowed up to a limit; the trace
// and the campaign runners: decimal within bounds).
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

#include "NumberText.h"

namespace {

struct Case {
    const char* text;
    bool hexAllowed;
    uint64_t low, high;
    bool taken;
    uint64_t value;   // when taken
};

TEST(NumberText, TakesAndRefuses) {
    const uint64_t most = UINT64_MAX;
    const Case cases[] = {
        {"0", false, 0, most, true, 0},
        {"010", true, 0, most, true, 10},                    // leading zeros are decimal, never octal
        {"0x10", true, 0, most, true, 16},
        {"0xfF", true, 0, most, true, 255},
        {"0x10", false, 0, most, false, 0},                  // hex only where allowed
        {"0x", true, 0, most, false, 0},                     // "0x" alone is no number
        {"0X10", true, 0, most, false, 0},
        {"", true, 0, most, false, 0},
        {" 1", true, 0, most, false, 0},
        {"1 ", true, 0, most, false, 0},
        {"+1", true, 0, most, false, 0},
        {"-1", true, 0, most, false, 0},
        {"1k", true, 0, most, false, 0},
        {"12a", true, 0, most, false, 0},                    // hex digits without 0x
        {"18446744073709551615", false, 0, most, true, most},
        {"18446744073709551616", false, 0, most, false, 0},  // one past the largest
        {"0xFFFFFFFFFFFFFFFF", true, 0, most, true, most},
        {"0x10000000000000000", true, 0, most, false, 0},
        {"00000000000000000000000000042", false, 0, most, true, 42},
        {"255", true, 0, 255, true, 255},
        {"256", true, 0, 255, false, 0},
        {"0x100", true, 0, 255, false, 0},
        {"9", true, 0, 5, false, 0},                         // a single digit above a small limit
        {"5", true, 0, 5, true, 5},
        {"0", false, 1, 10, false, 0},                       // below the lower bound
        {"1", false, 1, 10, true, 1},
        {"11", false, 1, 10, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t value = 777;
        const bool taken = numbers::ParseNumber(std::string(c.text), c.hexAllowed, c.low, c.high, value);
        EXPECT_EQ(c.taken, taken) << '"' << c.text << '"';
        // A refused text leaves the value as it was.
        EXPECT_EQ(c.taken ? c.value : 777u, value) << '"' << c.text << '"';
    }
}

// The length given counts, not a NUL: the trace format hands it words in place.
TEST(NumberText, ReadsOnlyTheLengthGiven) {
    uint64_t value = 0;
    EXPECT_TRUE(numbers::ParseNumber("12345", 3, false, 0, UINT64_MAX, value));
    EXPECT_EQ(123u, value);
    EXPECT_FALSE(numbers::ParseNumber("12345", 0, false, 0, UINT64_MAX, value));
}

}  // namespace

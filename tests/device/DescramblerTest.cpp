#include <gtest/gtest.h>

#include <set>

#include "ImageDescrambler.h"

namespace {

const uint8_t HexTextValues[19] = {0x0A, 0x0D, '0', '1', '2', '3', '4', '5', '6', '7',
                                   '8',  '9',  ':', 'A', 'B', 'C', 'D', 'E', 'F'};

bool IsHexTextValue(int b) {
    for (uint8_t v : HexTextValues)
        if (v == b) return true;
    return false;
}

TEST(ImageDescrambler, PermutesTheNineteenTextValuesAmongThemselves) {
    std::set<int> images;
    for (uint8_t v : HexTextValues) {
        uint8_t restored = ImageDescrambler(v);
        EXPECT_TRUE(IsHexTextValue(restored)) << "value " << int(v) << " leaves the text set";
        images.insert(restored);
    }
    EXPECT_EQ(images.size(), 19u) << "two stored values restore to the same byte";
}

TEST(ImageDescrambler, FollowsTheTablePairs) {
    for (const DescramblerPair& pair : DescramblerTable) {
        EXPECT_EQ(ImageDescrambler(pair.stored), pair.restored) << int(pair.stored);
        EXPECT_EQ(RestoreHexTextByte(pair.stored), pair.restored) << int(pair.stored);
    }
}

// Outside the 19 values: Brannic passes the byte through, Zelvane's text
// restoration turns it into 0.
TEST(ImageDescrambler, BytesOutsideTheTextSet) {
    for (int b = 0; b < 256; ++b) {
        if (IsHexTextValue(b)) continue;
        EXPECT_EQ(ImageDescrambler(static_cast<uint8_t>(b)), b) << b;
        EXPECT_EQ(RestoreHexTextByte(static_cast<uint8_t>(b)), 0) << b;
    }
}

// The stored form the build tools write is restored to every byte exactly.
TEST(ImageDescrambler, RestoresWhatTheScramblerStores) {
    for (int b = 0; b < 256; ++b) {
        uint8_t stored = ImageScrambler(static_cast<uint8_t>(b));
        EXPECT_EQ(ImageDescrambler(stored), b) << b;
        EXPECT_EQ(IsHexTextValue(stored), IsHexTextValue(b)) << b;
    }
}

}  // namespace

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ImageDescrambler.h"
#include "Sha256.h"

namespace test {

// The kit's SHA-256 as 64 lower-case hex digits, for pinning a result by its digest.
std::string Sha256Hex(const uint8_t* data, size_t length) {
    uint8_t digest[32];
    char text[65];
    Sha256Of(data, length, digest);
    ::Sha256Hex(digest, text);
    return text;
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

}  // namespace test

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

// Known answers, written out here rather than read from the table, so that
// a changed pair fails even though the maps and the stored images all follow
// the table.
struct KnownByte {
    uint8_t stored;
    uint8_t image;    // ImageDescrambler
    uint8_t hexText;  // RestoreHexTextByte
};

TEST(ImageDescrambler, KnownAnswers) {
    const KnownByte known[] = {
        {0x0A, 0x44, 0x44}, {0x0D, 0x42, 0x42}, {0x32, 0x0A, 0x0A}, {0x3A, 0x38, 0x38},
        {0x43, 0x0D, 0x0D}, {0x46, 0x39, 0x39}, {0x00, 0x00, 0x00}, {0x47, 0x47, 0x00},
        {0x80, 0x80, 0x00}, {0xFF, 0xFF, 0x00},
    };
    for (const KnownByte& k : known) {
        EXPECT_EQ(ImageDescrambler(k.stored), k.image) << "stored " << int(k.stored);
        EXPECT_EQ(RestoreHexTextByte(k.stored), k.hexText) << "stored " << int(k.stored);
        if (k.image != k.stored) EXPECT_EQ(ImageScrambler(k.image), k.stored) << "restored " << int(k.image);
    }
}

// The digest code itself, against published values.
TEST(Sha256, PublishedDigests) {
    const std::string abc = "abc";
    const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::vector<uint8_t> thousandA(1000, 'a');
    EXPECT_EQ(test::Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(test::Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(test::Sha256Hex(reinterpret_cast<const uint8_t*>(twoBlocks.data()), twoBlocks.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(test::Sha256Hex(thousandA), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// Taken in pieces of every size around a block's, the digest is the whole's.
TEST(Sha256, PiecesGiveTheWholesDigest) {
    const std::vector<uint8_t> thousandA(1000, 'a');
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        SCOPED_TRACE(piece);
        Sha256 sum;
        Sha256Begin(&sum);
        for (size_t at = 0; at < thousandA.size(); at += piece)
            Sha256Add(&sum, thousandA.data() + at, std::min(piece, thousandA.size() - at));
        uint8_t digest[32];
        char text[65];
        Sha256End(&sum, digest);
        Sha256Hex(digest, text);
        EXPECT_EQ(std::string(text), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
    }
}

std::vector<uint8_t> ReadWhole(const char* path) {
    std::vector<uint8_t> bytes;
    FILE* file = fopen(path, "rb");
    if (!file) return bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

// The raw sample image of make_fpga_image (4 KiB + 5 bytes; every byte value,
// hex text and long runs), read as if it were a stored image and restored by
// both descramblers. Its own digest is pinned first, so that a changed sample
// is told apart from a changed substitution.
TEST(ImageDescrambler, RestoredSampleImageDigests) {
    const std::vector<uint8_t> input = ReadWhole(KIT_DESCRAMBLER_SAMPLE);
    ASSERT_EQ(input.size(), 4101u) << KIT_DESCRAMBLER_SAMPLE;
    ASSERT_EQ(test::Sha256Hex(input), "da10574f859ce1683a507d9aea9a583291e334a5156f76200284be5537f91ed4")
        << "the sample image itself changed; the digests below are of the old one";
    ASSERT_EQ(std::set<uint8_t>(input.begin(), input.end()).size(), 256u) << "the sample lacks some byte value";

    std::vector<uint8_t> image(input.size()), hexText(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        image[i] = ImageDescrambler(input[i]);
        hexText[i] = RestoreHexTextByte(input[i]);
    }
    EXPECT_EQ(test::Sha256Hex(image), "d20365b6cef459e75580a191699f754e50a38e92b9411681cbdbab917278d83b");
    EXPECT_EQ(test::Sha256Hex(hexText), "a353ea40ff9992a500b02a52284bfe58226091e4e6110c6fc1fc5679a9253640");
}

}  // namespace

// The icon files the build draws: a valid multi-image .ico whose directory
// matches the images it holds.
#include <gtest/gtest.h>

#include <stdint.h>

#include "IconWriter.h"

namespace {

// Decodes the built .ico files byte by byte and checks the drawn pixels before they are packed.
// The readers take little-endian fields and do no bounds check, so the directory's full size is
// asserted before an entry is read. RowBytes gives the padded row length from which each image's
// expected length is computed, and the running offset ties each directory entry to the end of the
// image before it.
uint32_t Read16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Read32(const std::vector<uint8_t>& b, size_t at) { return Read16(b, at) | (Read16(b, at + 2) << 16); }

// Rows are padded to whole 32-bit words: 48 pixels at 1 bit need 6 bytes but take (48 + 31) / 32 =
// 2 words, so 8 bytes.
uint32_t RowBytes(uint32_t width, uint32_t bits) { return ((width * bits + 31) / 32) * 4; }

TEST(IconWriterTest, DirectoryDescribesEightImagesThatFillTheFileExactly) {
    const struct {
        uint32_t size, bits;
    } expected[8] = {{32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32}};

    for (icon::Picture picture : {icon::BrannicPicture, icon::ZelvanePicture}) {
        std::vector<uint8_t> file = icon::BuildIconFile(picture);
        ASSERT_GE(file.size(), 6u + 8 * 16);
        EXPECT_EQ(Read16(file, 0), 0u);
        EXPECT_EQ(Read16(file, 2), 1u) << "type 1 is an icon";
        ASSERT_EQ(Read16(file, 4), 8u);

        // The first image starts right behind the 6-byte header and the eight 16-byte entries, at
        // 134.
        size_t next = 6 + 8 * 16;
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            const size_t entry = 6 + 16 * size_t(i);
            const uint32_t size = expected[i].size, bits = expected[i].bits;
            EXPECT_EQ(file[entry], size);
            EXPECT_EQ(file[entry + 1], size);
            // The field is one byte, so 256 colours do not fit and are written as 0, like the
            // images without a palette.
            EXPECT_EQ(file[entry + 2], bits == 4 ? 16u : 0u) << "colour count";
            EXPECT_EQ(Read16(file, entry + 4), 1u) << "planes";
            EXPECT_EQ(Read16(file, entry + 6), bits);
            const uint32_t length = Read32(file, entry + 8);
            const uint32_t offset = Read32(file, entry + 12);
            ASSERT_EQ(offset, next) << "images follow each other without gaps";
            ASSERT_LE(size_t(offset) + length, file.size());

            // The image: a 40-byte header of twice the height (colour + mask),
            // the palette, the colour rows and the mask rows.
            EXPECT_EQ(Read32(file, offset), 40u);
            EXPECT_EQ(Read32(file, offset + 4), size);
            EXPECT_EQ(Read32(file, offset + 8), 2 * size);
            EXPECT_EQ(Read16(file, offset + 14), bits);
            const uint32_t paletteEntries = bits == 32 ? 0 : (1u << bits);
            EXPECT_EQ(Read32(file, offset + 32), paletteEntries);
            // For 32 pixels at 4 bits: 40 + 4 * 16 + (16 + 4) * 32 = 744 bytes.
            EXPECT_EQ(length, 40 + 4 * paletteEntries + (RowBytes(size, bits) + RowBytes(size, 1)) * size);
            next = offset + length;
        }
        // Bytes left over behind the last image would fail here.
        EXPECT_EQ(next, file.size());
    }
}

TEST(IconWriterTest, PictureHasTransparentCornersAndAnOpaqueMiddle) {
    for (int size : {16, 32, 48}) {
        std::vector<icon::Rgba> pixels = icon::Draw(icon::BrannicPicture, size);
        ASSERT_EQ(pixels.size(), size_t(size * size));
        EXPECT_EQ(pixels[0].a, 0) << size;
        EXPECT_EQ(pixels[size_t(size * size - 1)].a, 0) << size;
        // The middle pixel's index is row times width plus column: for 16 it is 16 * 8 + 8 = 136.
        EXPECT_EQ(pixels[size_t(size * (size / 2) + size / 2)].a, 255) << size;
    }
    // The two programs' pictures differ.
    std::vector<icon::Rgba> b = icon::Draw(icon::BrannicPicture, 32);
    std::vector<icon::Rgba> z = icon::Draw(icon::ZelvanePicture, 32);
    bool differ = false;
    // Red and blue alone are compared, so pictures that differ just in green or alpha would count
    // as equal.
    for (size_t i = 0; i < b.size(); ++i) differ = differ || b[i].r != z[i].r || b[i].b != z[i].b;
    EXPECT_TRUE(differ);
}

}  // namespace

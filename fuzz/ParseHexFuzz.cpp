// ParseHexText over arbitrary restored text, against a plain reading of the
// parse rules written here on its own: both must agree on success, and on
// success on every image byte and page flag. The text sits at the very end of
// its allocation, so a read beyond N is caught.
#include "FirmwareImage.h"
#include "FuzzSupport.h"
#include "McuFlashLayout.h"

namespace {

PageImage programImage;
PageImage expectedImage;

uint8_t Nibble(uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

uint8_t Pair(const uint8_t* text, size_t at) { return static_cast<uint8_t>(Nibble(text[at]) << 4 | Nibble(text[at + 1])); }

// The rules: records start with ':'; a header ending exactly at the end is
// success; type 1 ends with success, any type but 0 and 1 fails; data bytes
// only at 0x1200..0xFBFF; the checksum makes the record's sum 0; one
// separator character after it; a record running past the end fails.
bool ExpectedParse(const uint8_t* text, size_t n, PageImage& image) {
    memset(image.imageBytes, 0xFF, sizeof image.imageBytes);
    memset(image.pageUsed, 0, sizeof image.pageUsed);
    size_t p = 0;
    while (true) {
        if (p >= n || text[p] != ':') return false;
        if (p + 9 > n) return false;
        if (p + 9 == n) return true;
        uint8_t count = Pair(text, p + 1);
        uint32_t address = Pair(text, p + 3) * 256u + Pair(text, p + 5);
        uint8_t type = Pair(text, p + 7);
        uint32_t sum = count + (address >> 8) + (address & 0xFF) + type;
        if (type == 1) return true;
        if (type != 0) return false;
        for (uint32_t j = 0; j < count; ++j) {
            if (p + 9 + 2 * j + 2 > n) return false;
            uint8_t value = Pair(text, p + 9 + 2 * j);
            uint32_t at = address + j;
            if (at < LoadWindowFirst || at > LoadWindowLast) return false;
            sum += value;
            image.imageBytes[at] = value;
            image.pageUsed[at / FlashPageSize] = 1;
        }
        size_t q = p + 9 + 2 * static_cast<size_t>(count);
        if (q + 2 > n) return false;
        if ((sum + Pair(text, q)) % 256 != 0) return false;
        if (q + 3 >= n) return true;
        p = q + 3;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    uint8_t* text = CopyToAllocationEnd(data, size);
    bool parsed = ParseHexText(text, static_cast<uint32_t>(size), programImage);
    bool expected = ExpectedParse(text, size, expectedImage);
    FUZZ_CHECK(parsed == expected);
    if (parsed) {
        FUZZ_CHECK(memcmp(programImage.imageBytes, expectedImage.imageBytes, sizeof programImage.imageBytes) == 0);
        FUZZ_CHECK(memcmp(programImage.pageUsed, expectedImage.pageUsed, sizeof programImage.pageUsed) == 0);
        // Pages 0 to 8 are never loaded.
        for (uint32_t page = 0; page < 9; ++page) FUZZ_CHECK(programImage.pageUsed[page] == 0);
    }
    FreeCopy(text, size);
    return 0;
}

// The fixed byte substitution that restores a stored image. Brannic restores
// the FPGA image with ImageDescrambler; Zelvane restores its embedded Intel
// HEX text with RestoreHexTextByte. Both read the one DescramblerTable,
// through 256-entry maps made from it at compile time.
#ifndef KIT_IMAGE_DESCRAMBLER_H
#define KIT_IMAGE_DESCRAMBLER_H

#include <stdint.h>

// The image substitution: stored byte -> restored byte, over the 19 byte
// values of Intel HEX text (LF, CR, '0'..'9', ':', 'A'..'F').
struct DescramblerPair {
    uint8_t stored;
    uint8_t restored;
};

inline constexpr DescramblerPair DescramblerTable[19] = {
    {0x0A, 0x44}, {0x0D, 0x42}, {0x30, 0x41}, {0x31, 0x32}, {0x32, 0x0A},
    {0x33, 0x3A}, {0x34, 0x46}, {0x35, 0x33}, {0x36, 0x43}, {0x37, 0x45},
    {0x38, 0x35}, {0x39, 0x36}, {0x3A, 0x38}, {0x41, 0x31}, {0x42, 0x37},
    {0x43, 0x0D}, {0x44, 0x34}, {0x45, 0x30}, {0x46, 0x39},
};

constexpr bool IsIntelHexTextByte(uint8_t b) {
    return b == 0x0A || b == 0x0D || (b >= '0' && b <= ':') || (b >= 'A' && b <= 'F');
}

// True when the table pairs each of the 19 text values once as stored and
// once as restored value: a permutation of the text values.
constexpr bool DescramblerTableIsPermutation() {
    const int count = sizeof DescramblerTable / sizeof DescramblerTable[0];
    for (int i = 0; i < count; ++i) {
        if (!IsIntelHexTextByte(DescramblerTable[i].stored) || !IsIntelHexTextByte(DescramblerTable[i].restored))
            return false;
        for (int j = 0; j < i; ++j)
            if (DescramblerTable[j].stored == DescramblerTable[i].stored ||
                DescramblerTable[j].restored == DescramblerTable[i].restored)
                return false;
    }
    return true;
}
static_assert(DescramblerTableIsPermutation(), "the descrambler table must permute the 19 Intel HEX text values");

// One byte value for each of the 256.
struct ByteMap {
    uint8_t to[256];
};

// The table as a map, read stored -> restored (`restore`) or backwards; a byte
// outside the table becomes `outside`, or stays as it is when `outside` is -1.
constexpr ByteMap MakeDescramblerMap(bool restore, int outside) {
    ByteMap map = {};
    for (int b = 0; b < 256; ++b) map.to[b] = static_cast<uint8_t>(outside < 0 ? b : outside);
    for (const DescramblerPair& pair : DescramblerTable) {
        if (restore)
            map.to[pair.stored] = pair.restored;
        else
            map.to[pair.restored] = pair.stored;
    }
    return map;
}

inline constexpr ByteMap ImageRestoreMap = MakeDescramblerMap(true, -1);
inline constexpr ByteMap HexTextRestoreMap = MakeDescramblerMap(true, 0);
inline constexpr ByteMap ImageStoreMap = MakeDescramblerMap(false, -1);

// The restored byte: the table's partner for one of the 19 Intel HEX text
// values, every other byte unchanged.
inline uint8_t ImageDescrambler(uint8_t stored) { return ImageRestoreMap.to[stored]; }

// As ImageDescrambler for the 19 text values; every other byte becomes 0.
inline uint8_t RestoreHexTextByte(uint8_t stored) { return HexTextRestoreMap.to[stored]; }

// The stored form of a byte, which ImageDescrambler restores: the table read
// backwards, every byte outside it unchanged. For the build tools and tests
// that make stored images; no program stores one.
inline uint8_t ImageScrambler(uint8_t restored) { return ImageStoreMap.to[restored]; }

#endif

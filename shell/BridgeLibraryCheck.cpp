/*
 * Parses a loaded 32-bit PE module as plain bytes and compares its export directory with
 * BridgeOperationRows. Both public functions start from OptionalHeader, whose result is the offset
 * that their further header fields are counted from. Numbers are read through Read16 and Read32,
 * and a read that fails ends the check with 0 or false. Table addresses are used directly as
 * offsets from the image's start, which holds for a module as mapped, not for its file's bytes.
 */
#include "BridgeLibraryCheck.h"

#include <string.h>

#include "BridgeOperations.h"

namespace {

// Little-endian reads at an offset of the image; false beyond its end.
bool Read16(const uint8_t* image, uint32_t size, uint32_t at, uint32_t* value) {
    // Subtracting, where at + 2 could wrap, keeps the test sound: with size 100, offset 98 passes,
    // 99 fails, and 0xFFFFFFFF is stopped by the first half.
    if (at > size || size - at < 2) return false;
    *value = (uint32_t)image[at] | (uint32_t)image[at + 1] << 8;
    return true;
}

bool Read32(const uint8_t* image, uint32_t size, uint32_t at, uint32_t* value) {
    if (at > size || size - at < 4) return false;
    *value = (uint32_t)image[at] | (uint32_t)image[at + 1] << 8 | (uint32_t)image[at + 2] << 16 |
             (uint32_t)image[at + 3] << 24;
    return true;
}

// The header layout of a 32-bit PE module.
const uint32_t NewHeaderOffsetAt = 0x3C;
// The 4-byte signature and the 20-byte file header come before the optional header.
const uint32_t OptionalHeaderFromSignature = 24;
const uint32_t Pe32Magic = 0x10B;
const uint32_t I386Machine = 0x14C;
const uint32_t SizeOfImageInOptional = 56;
const uint32_t DirectoryCountInOptional = 92;
const uint32_t DirectoriesInOptional = 96;

// The optional header's offset, or 0 when the image holds no 32-bit module's headers.
uint32_t OptionalHeader(const uint8_t* image, uint32_t size) {
    uint32_t newHeader = 0, signature = 0, machine = 0, magic = 0;
    if (size < 2 || image[0] != 'M' || image[1] != 'Z') return 0;
    if (!Read32(image, size, NewHeaderOffsetAt, &newHeader) || !Read32(image, size, newHeader, &signature) ||
        signature != 0x00004550 || !Read16(image, size, newHeader + 4, &machine) || machine != I386Machine)
        return 0;
    const uint32_t optional = newHeader + OptionalHeaderFromSignature;
    // The 32-bit sum may wrap for an offset near the top; a wrapped sum is smaller than newHeader
    // and is turned away.
    if (optional < newHeader || !Read16(image, size, optional, &magic) || magic != Pe32Magic) return 0;
    return optional;
}

// The NUL-terminated name at `at` equals `name`, within the image.
bool NameAt(const uint8_t* image, uint32_t size, uint32_t at, const char* name) {
    const uint32_t length = (uint32_t)strlen(name);
    // The extra byte is the NUL: a 10-letter name needs 11 bytes left in the image.
    if (at > size || size - at < length + 1) return false;
    return memcmp(image + at, name, length) == 0 && image[at + length] == 0;
}

}  // namespace

uint32_t MappedModuleSize(const uint8_t* image, uint32_t readable) {
    const uint32_t optional = OptionalHeader(image, readable);
    uint32_t sizeOfImage = 0;
    if (optional == 0 || !Read32(image, readable, optional + SizeOfImageInOptional, &sizeOfImage)) return 0;
    return sizeOfImage;
}

bool ExportsBridgeOperations(const uint8_t* image, uint32_t size) {
    const uint32_t optional = OptionalHeader(image, size);
    uint32_t directories = 0, exports = 0;
    // The export directory is the first entry, so a count of 0 leaves none to read, and an address
    // of 0 means the module exports nothing.
    if (optional == 0 || !Read32(image, size, optional + DirectoryCountInOptional, &directories) ||
        directories < 1 || !Read32(image, size, optional + DirectoriesInOptional, &exports) || exports == 0)
        return false;
    uint32_t base = 0, functions = 0, names = 0, functionTable = 0, nameTable = 0, ordinalTable = 0;
    if (!Read32(image, size, exports + 16, &base) || !Read32(image, size, exports + 20, &functions) ||
        !Read32(image, size, exports + 24, &names) || !Read32(image, size, exports + 28, &functionTable) ||
        !Read32(image, size, exports + 32, &nameTable) || !Read32(image, size, exports + 36, &ordinalTable))
        return false;
    // Every operation's name must be found, at the operation's ordinal.
    for (const BridgeOperationRow& row : BridgeOperationRows) {
        bool found = false;
        for (uint32_t i = 0; i < names && !found; ++i) {
            uint32_t nameAt = 0, place = 0, function = 0;
            // The two tables run in parallel, with 4-byte and 2-byte entries: name 3 is at
            // nameTable + 12, its place at ordinalTable + 6.
            if (!Read32(image, size, nameTable + 4 * i, &nameAt) || !Read16(image, size, ordinalTable + 2 * i, &place))
                return false;
            if (!NameAt(image, size, nameAt, row.name)) continue;
            // The name's place in the function table, from the ordinal base.
            if (base + place != row.ordinal || place >= functions ||
                !Read32(image, size, functionTable + 4 * place, &function) || function == 0)
                return false;
            // With base 1, a name whose place is 4 has ordinal 5. A name found at a wrong ordinal
            // has already ended the check, without a search for a second entry.
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

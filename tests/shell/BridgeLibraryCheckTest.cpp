// The check at start that the loaded SiUSBXp.dll is the bridge's library,
// given made-up 32-bit modules laid out as the loader maps them.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "BridgeLibraryCheck.h"

namespace {

struct Export {
    std::string name;
    uint32_t ordinal;
    uint32_t function;  // its address; 0 for an ordinal left empty
};

// The bridge library's operations at their ordinals, written out here as a
// known answer rather than taken from the table the check reads.
std::vector<Export> BridgeExports() {
    return {{"CountDevices", 1, 0x1010},     {"QueryDeviceString", 2, 0x1020}, {"OpenDevice", 3, 0x1030},
            {"CloseDevice", 4, 0x1040},      {"ReadDevice", 6, 0x1060},        {"WriteDevice", 7, 0x1070},
            {"FlushDevice", 9, 0x1090},      {"QueryReceiveQueue", 12, 0x10C0}};
}

struct Module {
    uint16_t machine = 0x14C;
    uint16_t magic = 0x10B;
    uint32_t ordinalBase = 1;
    bool exportDirectory = true;
    std::vector<Export> exports = BridgeExports();
};

void Put16(std::vector<uint8_t>& image, uint32_t at, uint32_t value) {
    image[at] = (uint8_t)value;
    image[at + 1] = (uint8_t)(value >> 8);
}

void Put32(std::vector<uint8_t>& image, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = (uint8_t)(value >> (8 * i));
}

const uint32_t ImageSize = 0x2000;

// Headers at 0, the export directory at 0x200, its tables at 0x300, 0x400
// and 0x500, the names from 0x600.
std::vector<uint8_t> Mapped(const Module& module) {
    std::vector<uint8_t> image(ImageSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 0x3C, 0x40);
    memcpy(&image[0x40], "PE\0\0", 4);
    Put16(image, 0x44, module.machine);
    const uint32_t optional = 0x58;
    Put16(image, optional, module.magic);
    Put32(image, optional + 56, ImageSize);
    Put32(image, optional + 92, 16);
    if (!module.exportDirectory) return image;
    Put32(image, optional + 96, 0x200);
    Put32(image, optional + 100, 0x600);
    uint32_t functions = 0;
    for (const Export& e : module.exports) functions = std::max(functions, e.ordinal - module.ordinalBase + 1);
    Put32(image, 0x200 + 16, module.ordinalBase);
    Put32(image, 0x200 + 20, functions);
    Put32(image, 0x200 + 24, (uint32_t)module.exports.size());
    Put32(image, 0x200 + 28, 0x300);
    Put32(image, 0x200 + 32, 0x400);
    Put32(image, 0x200 + 36, 0x500);
    uint32_t nameAt = 0x600;
    for (size_t i = 0; i < module.exports.size(); ++i) {
        const Export& e = module.exports[i];
        const uint32_t place = e.ordinal - module.ordinalBase;
        Put32(image, 0x300 + 4 * place, e.function);
        Put32(image, 0x400 + 4 * (uint32_t)i, nameAt);
        Put16(image, 0x500 + 2 * (uint32_t)i, place);
        memcpy(&image[nameAt], e.name.c_str(), e.name.size() + 1);
        nameAt += (uint32_t)e.name.size() + 1;
    }
    return image;
}

struct LibraryCase {
    const char* name;
    Module module;
    bool isBridges;
};

Module With(void (*change)(Module&)) {
    Module module;
    change(module);
    return module;
}

void PrintTo(const LibraryCase& c, std::ostream* out) { *out << c.name; }

class BridgeLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(BridgeLibrary, IsTheBridgesOnlyWithEachNameAtItsOrdinal) {
    const LibraryCase& c = GetParam();
    std::vector<uint8_t> image = Mapped(c.module);
    EXPECT_EQ(c.isBridges, ExportsBridgeOperations(image.data(), (uint32_t)image.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BridgeLibrary,
    ::testing::Values(
        LibraryCase{"TheBridges", Module(), true},
        // More exports than the eight, in any order, do no harm.
        LibraryCase{"WithOtherExportsToo", With([](Module& m) {
                        m.exports.insert(m.exports.begin(), {"GetLibraryVersion", 5, 0x1050});
                        m.exports.push_back({"SetTimeouts", 13, 0x10D0});
                    }), true},
        LibraryCase{"AnotherOrdinalBase", With([](Module& m) { m.ordinalBase = 0; }), true},
        // A foreign library: other names at the same ordinals (a runtime's DLL renamed).
        LibraryCase{"OtherNames", With([](Module& m) {
                        for (Export& e : m.exports) e.name = "__atomic_" + e.name;
                    }), false},
        LibraryCase{"NoExportDirectory", With([](Module& m) { m.exportDirectory = false; }), false},
        LibraryCase{"ByOrdinalOnly", With([](Module& m) { m.exports.clear(); }), false},
        LibraryCase{"OneNameMissing", With([](Module& m) { m.exports.pop_back(); }), false},
        LibraryCase{"TwoNamesSwapped", With([](Module& m) { std::swap(m.exports[4].name, m.exports[5].name); }),
                    false},
        LibraryCase{"NameOneOrdinalOff", With([](Module& m) { m.exports[7].ordinal = 11; }), false},
        LibraryCase{"NoFunctionAtTheOrdinal", With([](Module& m) { m.exports[2].function = 0; }), false},
        LibraryCase{"ALongerName", With([](Module& m) { m.exports[0].name = "CountDevicesEx"; }), false},
        LibraryCase{"AShorterName", With([](Module& m) { m.exports[0].name = "CountDevice"; }), false},
        LibraryCase{"SixtyFourBitMachine", With([](Module& m) { m.machine = 0x8664; }), false},
        LibraryCase{"SixtyFourBitHeader", With([](Module& m) { m.magic = 0x20B; }), false}),
    [](const ::testing::TestParamInfo<LibraryCase>& info) { return std::string(info.param.name); });

TEST(BridgeLibraryImage, ReadsNothingBeyondTheGivenSize) {
    std::vector<uint8_t> whole = Mapped(Module());
    ASSERT_TRUE(ExportsBridgeOperations(whole.data(), (uint32_t)whole.size()));
    // Cut anywhere before the last name's end, the module is refused; each
    // cut copy is exactly as long as its cut, so a read past it is seen by
    // the address sanitizer.
    for (uint32_t size : {0u, 1u, 0x3Fu, 0x44u, 0x90u, 0xB8u, 0x210u, 0x31Cu, 0x41Cu, 0x50Eu, 0x600u, 0x660u}) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + size);
        EXPECT_FALSE(ExportsBridgeOperations(cut.data(), size)) << "cut at " << size;
    }
    // A name table pointing far outside the image.
    std::vector<uint8_t> wild = whole;
    Put32(wild, 0x200 + 32, 0xFFFFFFF0u);
    EXPECT_FALSE(ExportsBridgeOperations(wild.data(), (uint32_t)wild.size()));
    // A header offset past the end, and one that wraps.
    for (uint32_t offset : {0x3000u, 0xFFFFFFFEu}) {
        std::vector<uint8_t> bad = whole;
        Put32(bad, 0x3C, offset);
        EXPECT_FALSE(ExportsBridgeOperations(bad.data(), (uint32_t)bad.size()));
        EXPECT_EQ(0u, MappedModuleSize(bad.data(), (uint32_t)bad.size()));
    }
}

TEST(BridgeLibraryImage, SizeComesFromTheHeaders) {
    std::vector<uint8_t> image = Mapped(Module());
    EXPECT_EQ(ImageSize, MappedModuleSize(image.data(), 0x400));
    image[0] = 'X';
    EXPECT_EQ(0u, MappedModuleSize(image.data(), 0x400));
    EXPECT_EQ(0u, MappedModuleSize(Mapped(With([](Module& m) { m.magic = 0x20B; })).data(), 0x400));
}

}  // namespace

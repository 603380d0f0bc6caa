// scramble [--restore] INPUT OUTPUT
//
// Turns a raw flash image into the stored form that the programs restore
// with their descrambler (the inverse of its table, device/ImageDescrambler.h),
// or, with --restore, a stored image back into its raw form.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ImageDescrambler.h"
#include "ToolCommon.h"

namespace {

// The largest image Brannic takes: its flash holds at most 16 MiB.
const uint64_t LargestImage = 16u << 20;

const char* const UsageText =
    "usage: scramble [--restore] INPUT OUTPUT\n"
    "  INPUT: a raw flash image (with --restore: a stored one) of 1 to 16777216 bytes;\n"
    "  OUTPUT: another file, written whole or not at all\n";

}  // namespace

int main(int argc, char** argv) {
    tool::Begin("scramble");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, UsageText, {{"--restore", false}}, 2, line);
    if (status >= 0) return status;
    const bool restore = line.Has("--restore");
    const std::vector<std::string>& paths = line.operands;


    std::vector<uint8_t> bytes;
    std::string why;
    if (!tool::ReadInput(paths[0], LargestImage, bytes, why))
        return tool::Fail("cannot read " + paths[0] + ": " + why);
    if (bytes.empty()) return tool::Fail(paths[0] + " is empty: Brannic refuses an empty image");
    // Bytes outside the table pass unchanged either way.
    for (uint8_t& b : bytes) b = restore ? ImageDescrambler(b) : ImageScrambler(b);
    return tool::WriteOutputOf(paths[1], bytes.data(), bytes.size(), {paths[0]});
}

// make_icon PICTURE OUT.ico: writes the icon of one program (brannic, zelvane).
#include <stdio.h>

#include "IconWriter.h"
#include "ToolCommon.h"

namespace {

const char* const UsageText =
    "usage: make_icon brannic|zelvane OUT.ico\n"
    "  writes the program's icon, whole or not at all\n";

}  // namespace

int main(int argc, char** argv) {
    tool::Begin("make_icon");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, UsageText, {}, 2, line);
    if (status >= 0) return status;
    icon::Picture picture;
    // Parsed before anything is drawn or written; `picture` has no value until this succeeds, so a
    // refusal must return here.
    if (!icon::ParsePicture(line.operands[0], picture))
        return tool::Refuse("unknown picture " + tool::Quote(line.operands[0]) + " (brannic or zelvane)");
    std::vector<uint8_t> file = icon::BuildIconFile(picture);
    // The input list is empty because the picture comes from code, so there is no source file to
    // overwrite.
    return tool::WriteOutputOf(line.operands[1], file.data(), file.size(), {});
}

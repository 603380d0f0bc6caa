/*
 * Holds the shell's own texts as a constant table, which the command line code reads by id for its
 * refusals.
 */
#include "ShellTexts.h"

namespace {

// MessageBoxW titles a box "Error" when its caption is null; a single space leaves the title
// blank.
const wchar_t Blank[] = L" ";

constexpr TextRow Shell(const wchar_t* text, TextFill fill = NoFill, const char* guide = nullptr) {
    return Filled(BoxRow(text, Blank, ShellText), fill, guide);
}

}  // namespace

// Rows are found by position, so their order must follow the ids. A row too few would compile and
// leave the last with null text. A format's '%s' must stay as written, since the command line code
// searches for it, and the usage text must begin with the reason's '%s', because RefusalBoxText
// looks for the second from the reason's length on.
constexpr TextRow ShellTexts[ShellTextCount] = {
    Shell(L"An update is already running."),
    Shell(L"Close the update's open message first."),
    Shell(L"Unknown argument '%s'.", FillReason, "Unknown argument '<argument>'."),
    Shell(L"'%s' is given twice.", FillReason, "'<argument>' is given twice."),
    Shell(L"--log needs the name of its file after it."),
    Shell(L"'%s' needs --unattended.", FillReason, "'<flag>' needs --unattended."),
    Shell(L"--allow-older is for Zelvane only."),
    Shell(L"%s\n\nUsage: %s\n\nWithout arguments the program opens its window as always. The operator's guide says "
          L"more (Unattended runs and exit codes).",
          FillReason,
          "<reason>\n\nUsage: <usage>\n\nWithout arguments the program opens its window as always. The operator's "
          "guide says more (Unattended runs and exit codes)."),
    // Logged by an unattended run, which then ends as one that found no device.
    Filled(BoxRow(L"%s is not the USB bridge maker's SiUSBXp.dll. Take SiUSBXp.dll from the bridge maker's driver "
                  L"package, put it next to the program in place of this file and start the program again.",
                  Blank, NoDeviceText),
           FillFileName,
           "<library file> is not the USB bridge maker's SiUSBXp.dll. Take SiUSBXp.dll from the bridge maker's "
           "driver package, put it next to the program in place of this file and start the program again."),
};

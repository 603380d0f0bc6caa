/*
 * Builds, at compile time, the table of status lines and message boxes the update shows, and maps
 * a numeric failure code to its row. Short helpers wrap the row builders so that an entry states
 * only what differs from its group's defaults. The table and the UpdateText values form one
 * sequence: commands return or report a value, and the row at that position holds its wording,
 * kind and placement. Adding, removing or moving a text therefore means changing both in step.
 */
#include "UpdateTexts.h"


namespace {

const wchar_t Blank[] = L" ";
const wchar_t CriticalError[] = L"Critical Error!!! ";

// The default kind suits lines that settle nothing. The retransmit lines keep it, since the
// command's returned UpdateText decides the outcome; a line that ends the run must name its own
// kind.
constexpr TextRow Line(const wchar_t* text, int width, TextKind kind = ProgressText) { return UpperRow(text, width, kind); }
constexpr TextRow Lower(const wchar_t* text, int width) { return LowerRow(text, width, ProgressText); }
// The kind has no default, so each box has to say what it means for the outcome; only the box
// style falls back to a warning.
constexpr TextRow Box(const wchar_t* text, const wchar_t* caption, TextKind kind, MessageBoxKind box = WarningOkBox) {
    return BoxRow(text, caption, kind, box);
}
// A box whose format names the image file.
constexpr TextRow FileBox(const wchar_t* format, const wchar_t* caption, const char* guide) {
    // The format keeps its %s until the file name is filled in, while the guide string spells the
    // same sentence with a placeholder. Reword both together.
    return Filled(BoxRow(format, caption, NoImageText), FillFileName, guide);
}

}  // namespace

// A surplus row fails to compile, but a lacking one leaves a zeroed row at the end, and two
// swapped rows compile unnoticed.
constexpr TextRow UpdateTexts[UpdateTextCount] = {
    Line(L"", 0, UnknownText),
    Line(L"Updating Firmware", 38),
    Lower(L"Do NOT turn power OFF", 38),
    Line(L"Spi speed = 6 MHz", 31),
    Line(L"Select Speed error:  retransmit...", 37),
    Line(L"FPGA reset active", 31),
    Line(L"FPGA normal", 32),
    Line(L"Reset FPGA error:  retransmit...", 46),
    Line(L"Chip Erase started...", 45),
    Line(L"BytesRead not same as datalength", 48),
    Line(L"Flash write started...", 45),
    Filled(Line(L"Flash write:  %03.1f %c                                 ", 0), FillPercentage,
           "Flash write:  <percentage> %"),
    Line(L"Flash Write ERROR: retransmit...", 42),
    Line(L"FLASH update ok", 26, SuccessText),
    Lower(L"You must power cycle your unit", 42),
    // An unknown failure code's text is blanks only.
    Line(L"", 35, UnknownText),
    Line(L"SPI Speed error", 35, DeviceFailureText),
    Line(L"Select Flash error", 35, DeviceFailureText),
    Line(L"Boot error", 35, DeviceFailureText),
    Line(L"Flash Read error", 35, DeviceFailureText),
    Line(L"Select Flash error", 35, DeviceFailureText),
    Line(L"Chip Erase error", 35, DeviceFailureText),
    Line(L"Chip Write error", 35, DeviceFailureText),
    Line(L"Chip Erase error", 37, DeviceFailureText),
    FileBox(L"Input file %s not found", L"File missing", "Input file <image file> not found"),
    FileBox(L"Input file %s could not be read", Blank, "Input file <image file> could not be read"),
    FileBox(L"Input file %s is empty", Blank, "Input file <image file> is empty"),
    FileBox(L"Input file %s is larger than 16 MiB", Blank, "Input file <image file> is larger than 16 MiB"),
    FileBox(L"Not enough memory for %s", Blank, "Not enough memory for <image file>"),
    FileBox(L"%s is not this release's image: take it from the bundle again", L"Wrong image",
            "<image file> is not this release's image: take it from the bundle again"),
    Box(L"Error retrieving serial string!", Blank, NoDeviceText),
    Box(L"Usb device not connected!", Blank, NoDeviceText),
    // Told after the outcome; says nothing of it.
    Box(L"Unable to close device handle!", Blank, ProgressText),
    Box(L"Error Sending Code", Blank, DeviceFailureText),
    Box(L"Error Checking Queue", Blank, DeviceFailureText),
    Box(L"Error Reading Data", Blank, DeviceFailureText),
    Box(L"ERROR Selecting Speed!", CriticalError, DeviceFailureText),
    Box(L"ERROR Resetting FPGA!", CriticalError, DeviceFailureText),
    Box(L"ERROR Write Enable!", CriticalError, DeviceFailureText),
    Box(L"Erase Chip ERROR!", CriticalError, DeviceFailureText),
    Box(L"Flash Write ERROR!", CriticalError, DeviceFailureText),
    Box(L" ", CriticalError, DeviceFailureText),
    Box(L"FLASH update ok ", Blank, SuccessText, InformationOkBox),
    {L"About Brannic: not a release", AsCaption, 0, nullptr, WarningOkBox, YesIsDefault, UnattendedNo, ShellText,
     nullptr, NoFill, nullptr},
    QuestionRow(L"An update is running. Closing now can leave the FPGA held in reset and its configuration flash "
                L"erased or incomplete. Close anyway?",
                Blank, NoIsDefault, UnattendedNo, ShellText),
};

// Relies on the eight rows after FailureCode0Text standing in code order: code 1 gives "SPI Speed
// error", code 7 "Chip Write error". Codes 6 and 8 share their wording but not their width, 35
// against 37, so they stay separate rows.
UpdateText FailureCodeText(int code) {
    // The range test comes before the cast, so 0, 9 or a negative code gets the blank row instead
    // of a neighbouring text.
    return code >= 1 && code <= 8 ? static_cast<UpdateText>(FailureCode0Text + code) : FailureCode0Text;
}

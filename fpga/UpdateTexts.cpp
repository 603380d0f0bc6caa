#include "UpdateTexts.h"


namespace {

const wchar_t Blank[] = L" ";
const wchar_t CriticalError[] = L"Critical Error!!! ";

UpdateTextEntry Line(const wchar_t* text, int width) { return {text, OnUpperLine, width, nullptr, WarningOkBox, false}; }
UpdateTextEntry Lower(const wchar_t* text, int width) { return {text, OnLowerLine, width, nullptr, WarningOkBox, false}; }
UpdateTextEntry Box(const wchar_t* text, const wchar_t* caption, MessageBoxKind kind = WarningOkBox) {
    return {text, InBox, 0, caption, kind, false};
}
UpdateTextEntry FileBox(const wchar_t* format, const wchar_t* caption) {
    return {format, InBox, 0, caption, WarningOkBox, true};
}

}  // namespace

const UpdateTextEntry UpdateTexts[UpdateTextCount] = {
    Line(L"", 0),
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
    Line(L"Flash write:  %03.1f %c                                 ", 0),
    Line(L"Flash Write ERROR: retransmit...", 42),
    Line(L"FLASH update ok", 26),
    Lower(L"You must power cycle your unit", 42),
    Line(L"", 35),
    Line(L"SPI Speed error", 35),
    Line(L"Select Flash error", 35),
    Line(L"Boot error", 35),
    Line(L"Flash Read error", 35),
    Line(L"Select Flash error", 35),
    Line(L"Chip Erase error", 35),
    Line(L"Chip Write error", 35),
    Line(L"Chip Erase error", 37),
    FileBox(L"Input file %s not found", L"File missing"),
    FileBox(L"Input file %s could not be read", Blank),
    FileBox(L"Input file %s is empty", Blank),
    FileBox(L"Input file %s is larger than 16 MiB", Blank),
    FileBox(L"Not enough memory for %s", Blank),
    FileBox(L"%s is not this release's image: take it from the bundle again", L"Wrong image"),
    Box(L"Error retrieving serial string!", Blank),
    Box(L"Usb device not connected!", Blank),
    Box(L"Unable to close device handle!", Blank),
    Box(L"Error Sending Code", Blank),
    Box(L"Error Checking Queue", Blank),
    Box(L"Error Reading Data", Blank),
    Box(L"ERROR Selecting Speed!", CriticalError),
    Box(L"ERROR Resetting FPGA!", CriticalError),
    Box(L"ERROR Write Enable!", CriticalError),
    Box(L"Erase Chip ERROR!", CriticalError),
    Box(L"Flash Write ERROR!", CriticalError),
    Box(L" ", CriticalError),
    Box(L"FLASH update ok ", Blank, InformationOkBox),
};

UpdateText FailureCodeText(int code) {
    return code >= 1 && code <= 8 ? static_cast<UpdateText>(FailureCode0Text + code) : FailureCode0Text;
}

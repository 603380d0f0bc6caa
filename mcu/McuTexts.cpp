/*
 * Holds the constant table that turns a McuText code into what the user sees. The three small
 * builders tag a row as upper line, lower line or warning box, and ShowMcuText in the worker
 * indexes the table by the code and chooses between drawing and a box from that tag.
 */
#include "McuTexts.h"

// Including the header matters: its extern declaration gives this const array external linkage,
// which the worker needs to link.
const wchar_t McuWarningCaption[] = L" ";

namespace {

McuTextEntry Upper(const wchar_t* text, int width) { return {text, McuUpperLine, width}; }
McuTextEntry Lower(const wchar_t* text, int width) { return {text, McuLowerLine, width}; }
// Width 0 is a filler, since ShowMcuText reads the width only for status lines.
McuTextEntry Warning(const wchar_t* text) { return {text, McuWarningBox, 0}; }

}  // namespace

// Rows are matched to McuText by position alone: McuPowerCycleText is 5, so it takes the sixth
// row, lower line, width 44. A forgotten row still compiles, shifts the later texts and leaves a
// null text at the end.
const McuTextEntry McuTexts[McuTextCount] = {
    Upper(L"", 0),
    Upper(L"Updating Firmware", 33),
    Lower(L"Do NOT turn power OFF", 33),
    Upper(L"Firmware update ok", 29),
    Upper(L"Firmware  not updated", 33),
    Lower(L"Power cycle your unit", 44),
    Warning(L"Invalid Device Handle"),
    Warning(L"Error Sending Code"),
    Warning(L"Error Reading Data"),
    Warning(L"Error Resetting Firmware"),
    Warning(L"Error Checking Queue"),
    Warning(L"Nothing connected!"),
    Warning(L"Error finding the selected device!"),
    Warning(L"Error checking number of devices!"),
    Warning(L"Error retrieving serial string!"),
    Warning(L"Error finding selected device!"),
    Warning(L"Unable to retrive product string!"),
    Warning(L"Unable to open handle to device!"),
    Warning(L"Unable to flush device bufers!"),
    Warning(L"Failed to read device info!"),
    Warning(L"Unable to close device handle!"),
    Warning(L"Error reading device bootloader version"),
    Warning(L"This device has a version of the bootloader firmware that is incompatible with "
            L"this bootloader software"),
    Warning(L"input file not found"),
    Warning(L"The device specified by this hex file is not supported by this bootloader!"),
    Warning(L"The selected hex file has a device code that is not recognized by this bootloader "
            L"software!"),
    Warning(L"The device code in the hex file does not match the selected device!"),
    Warning(L"Error setting Flash key codes"),
    Warning(L"Error erasing Validation Signature page"),
    Warning(L"Error Writing Page"),
    Warning(L"CRC Mismatch on Page "),
    Warning(L"Error writing Validation Signature"),
    Warning(L"Validation Signature Mismatch"),
    Warning(L"Error clearing Flash key codes"),
};

#include "McuTexts.h"

namespace {

// Every warning box and question has this caption, but the older-firmware question.
const wchar_t Blank[] = L" ";

constexpr TextRow Upper(const wchar_t* text, int width, TextKind kind = ProgressText) { return UpperRow(text, width, kind); }
constexpr TextRow Lower(const wchar_t* text, int width) { return LowerRow(text, width, ProgressText); }
constexpr TextRow Warning(const wchar_t* text, TextKind kind) { return BoxRow(text, Blank, kind); }

}  // namespace

constexpr TextRow McuTexts[McuTextCount] = {
    Upper(L"", 0, UnknownText),
    Upper(L"Updating Firmware", 33),
    Lower(L"Do NOT turn power OFF", 33),
    Upper(L"Firmware update ok", 29, SuccessText),
    Upper(L"Firmware  not updated", 33, NotUpdatedText),
    Lower(L"Power cycle your unit", 44),
    Warning(L"Invalid Device Handle", NoDeviceText),
    Warning(L"Error Sending Code", DeviceFailureText),
    Warning(L"Error Reading Data", DeviceFailureText),
    Warning(L"Error Resetting Firmware", DeviceFailureText),
    Warning(L"Error Checking Queue", DeviceFailureText),
    Warning(L"Nothing connected!", NoDeviceText),
    Warning(L"Error finding the selected device!", NoDeviceText),
    Warning(L"Error checking number of devices!", NoDeviceText),
    Warning(L"Error retrieving serial string!", NoDeviceText),
    Warning(L"Error finding selected device!", NoDeviceText),
    Warning(L"Unable to retrive product string!", NoDeviceText),
    Warning(L"Unable to open handle to device!", NoDeviceText),
    Warning(L"Unable to flush device bufers!", NoDeviceText),
    Warning(L"Failed to read device info!", NoDeviceText),
    // Told while closing up; says nothing of the outcome.
    Warning(L"Unable to close device handle!", ProgressText),
    Warning(L"Error reading device bootloader version", NoDeviceText),
    Warning(L"This device has a version of the bootloader firmware that is incompatible with "
            L"this bootloader software",
            RefusedText),
    Warning(L"input file not found", NoImageText),
    Warning(L"The device specified by this hex file is not supported by this bootloader!", RefusedText),
    Warning(L"The selected hex file has a device code that is not recognized by this bootloader "
            L"software!",
            RefusedText),
    Warning(L"The device code in the hex file does not match the selected device!", RefusedText),
    Warning(L"Error setting Flash key codes", DeviceFailureText),
    Warning(L"Error erasing Validation Signature page", DeviceFailureText),
    Warning(L"Error Writing Page", DeviceFailureText),
    Warning(L"CRC Mismatch on Page ", DeviceFailureText),
    Warning(L"Error writing Validation Signature", DeviceFailureText),
    Warning(L"Validation Signature Mismatch", DeviceFailureText),
    Warning(L"Error clearing Flash key codes", DeviceFailureText),
    // No is the default of both: Enter does not install a firmware without
    // version, and Enter or Escape keeps the newer firmware on the device.
    QuestionRow(L"Error", Blank, NoIsDefault, UnattendedNo, RefusedText, "Wrong firmware version"),
    QuestionRow(L"\nReplacing with an older firmare", L"Ok?", NoIsDefault, UnattendedYesWhenOlderAllowed, RefusedText,
                "\nReplacing with an older firmare ?"),
    QuestionRow(L"An update is running. Closing now can leave the device in its bootloader and its application "
                L"firmware incomplete. Close anyway?",
                Blank, NoIsDefault, UnattendedNo, ShellText),
};

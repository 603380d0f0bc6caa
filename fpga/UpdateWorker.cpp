#include "UpdateWorker.h"

#include <stdio.h>

#include "BridgeConnection.h"
#include "FlashImage.h"
#include "LinkLock.h"
#include "Services.h"
#include "UsbBridgeLibrary.h"

namespace {

struct FailureText {
    const wchar_t* text;
    int width;
};

// Status texts of the failure codes 1 to 8.
const FailureText FailureTexts[9] = {
    {L"", 35},
    {L"SPI Speed error", 35},
    {L"Select Flash error", 35},
    {L"Boot error", 35},
    {L"Flash Read error", 35},
    {L"Select Flash error", 35},
    {L"Chip Erase error", 35},
    {L"Chip Write error", 35},
    {L"Chip Erase error", 37},
};

// Pauses before the speed selection, before the FPGA is held in reset and
// before the erase.
const uint32_t StartPauseMs = 2000;
const uint32_t SpeedSettlePauseMs = 1000;
const uint32_t ResetSettlePauseMs = 2000;

}  // namespace

const wchar_t CloseWhileChangingQuestion[] =
    L"An update is running. Closing now can leave the FPGA held in reset and its configuration flash "
    L"erased or incomplete. Close anyway?";

void FailUpdate(int code) {
    ReportUpdateProgress(FatalErrorMet);
    const FailureText& failure = FailureTexts[code >= 1 && code <= 8 ? code : 0];
    DrawPaddedStatusLine(UpperStatusLine, failure.text, failure.width);
    ShowMessageBox(L" ", L"Critical Error!!! ", WarningOkBox);
    CloseConnection();
    CloseMainWindow();
    EndProcess(1);
}

uint32_t UpdateWorker(void*) {
    // The image must be there before the device is touched; it is read later.
    FILE* file = 0;
    int64_t size = 0;
    if (!OpenFpgaImageFile(&file, &size)) return 0;
    fclose(file);

    OpenConnection();
    if (Connection.deviceHandle == NoDeviceHandle) return 0;

    DrawPaddedStatusLine(UpperStatusLine, L"Updating Firmware", 38);
    DrawPaddedStatusLine(LowerStatusLine, L"Do NOT turn power OFF", 38);

    // FailUpdate ends the process; the returns after it are never reached.
    Pause(StartPauseMs);
    // Nothing on the device has changed so far; the speed selection is the
    // first command it is sent.
    ReportUpdateProgress(DeviceBeingChanged);
    if (!SelectSpiSpeed()) {
        FailUpdate(SpiSpeedFailure);
        return 0;
    }
    Pause(SpeedSettlePauseMs);
    if (!SetFpgaMode(FpgaResetActive)) {
        FailUpdate(FpgaModeFailure);
        return 0;
    }
    Pause(ResetSettlePauseMs);
    if (!EraseChip()) {
        FailUpdate(ChipEraseFailure);
        return 0;
    }
    if (!WriteFlashImage()) {
        FailUpdate(ChipWriteFailure);
        return 0;
    }
    if (!SetFpgaMode(FpgaNormal)) {
        FailUpdate(FpgaModeFailure);
        return 0;
    }
    ReportUpdateProgress(OutcomeKnown);

    DrawPaddedStatusLine(UpperStatusLine, L"FLASH update ok", 26);
    DrawPaddedStatusLine(LowerStatusLine, L"You must power cycle your unit", 42);
    ShowMessageBox(L"FLASH update ok ", L" ", InformationOkBox);
    CloseConnection();
    CloseMainWindow();
    return 0;
}

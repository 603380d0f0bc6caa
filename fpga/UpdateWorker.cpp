#include "UpdateWorker.h"

#include <stdio.h>
#include <wchar.h>

#include "BridgeConnection.h"
#include "FlashImage.h"
#include "FormatText.h"
#include "BrannicPolicy.h"
#include "Services.h"
#include "UpdateTexts.h"
#include "UsbBridgeLibrary.h"

namespace {

void ShowWriteProgress(double percentage) {
    wchar_t progress[FormatTextSize];
    FormatText(progress, UpdateTexts[WriteProgressText].text, percentage, L'%');
    DrawStatusLine(UpperStatusLine, progress, static_cast<int>(wcslen(progress)));
}

// Shows the box a failed step returned, then ends the program with `code`.
void FailStep(BridgeConnection& connection, UpdateText failure, int code) {
    ShowUpdateText(failure);
    FailUpdate(connection, code);
}

// The image file's size as the worker found it, for the run's log.
uint32_t ImageBytesFound = 0;

// Tells the shell what the run learned once the image was found: the serial
// matched, the image's size, the bytes the bridge acknowledged and the bytes
// dropped from the receive queue before packets.
void TellBrannicFacts(const BridgeConnection& connection) {
    RunFacts facts = {};
    facts.serial = connection.matchedSerial[0] != 0 ? connection.matchedSerial : nullptr;
    facts.imageBytesKnown = true;
    facts.imageBytes = ImageBytesFound;
    facts.bytesWritten = connection.bytesAcknowledged;
    facts.bytesDropped = connection.link.droppedBytes;
    TellRunFacts(facts);
}

}  // namespace

UpdateReporter Reporter = {ShowUpdateText, ShowWriteProgress};

void ShowUpdateText(UpdateText text) {
    if (text == NoUpdateText || text >= UpdateTextCount) return;
    const UpdateTextEntry& entry = UpdateTexts[text];
    if (entry.place == InBox) {
        if (entry.namesImageFile) {
            wchar_t formatted[FormatTextSize];
            FormatText(formatted, entry.text, FpgaImageFileNameWide);
            ShowMessageBox(formatted, entry.caption, entry.box);
        } else {
            ShowMessageBox(entry.text, entry.caption, entry.box);
        }
        return;
    }
    const StatusLine line = entry.place == OnUpperLine ? UpperStatusLine : LowerStatusLine;
    if (entry.width == 0)
        DrawStatusLine(line, entry.text, static_cast<int>(wcslen(entry.text)));
    else
        DrawPaddedStatusLine(line, entry.text, entry.width);
}

const wchar_t CloseWhileChangingQuestion[] =
    L"An update is running. Closing now can leave the FPGA held in reset and its configuration flash "
    L"erased or incomplete. Close anyway?";

void FailUpdate(BridgeConnection& connection, int code) {
    ReportUpdateProgress(FatalErrorMet);
    ShowUpdateText(FailureCodeText(code));
    ShowUpdateText(UpdateFailedBoxText);
    TellBrannicFacts(connection);
    CloseConnection(connection);
    CloseMainWindow();
    EndProcess(1);
}

uint32_t UpdateWorker(void*) {
    // The image must be there before the device is touched; it is read later.
    FILE* file = 0;
    int64_t size = 0;
    const UpdateText refused = OpenFpgaImageFile(&file, &size);
    if (refused != NoUpdateText) {
        ShowUpdateText(refused);
        return 0;
    }
    fclose(file);
    ImageBytesFound = static_cast<uint32_t>(size);

    // The run's one link: every command is given it.
    BridgeConnection connection = NewConnection();
    // A failed attempt has told its boxes.
    if (OpenConnection(connection) != NoUpdateText) {
        TellBrannicFacts(connection);
        return 0;
    }
    BridgeLink& link = connection.link;

    ShowUpdateText(UpdatingText);
    ShowUpdateText(DoNotPowerOffText);

    // FailStep ends the process; the returns after it are never reached.
    Pause(StartPauseMs);
    // Nothing on the device has changed so far; the speed selection is the
    // first command it is sent.
    ReportUpdateProgress(DeviceBeingChanged);
    if (const UpdateText failure = SelectSpiSpeed(link)) {
        FailStep(connection, failure, SpiSpeedFailure);
        return 0;
    }
    Pause(SpeedSettlePauseMs);
    if (const UpdateText failure = SetFpgaMode(link, FpgaResetActive)) {
        FailStep(connection, failure, FpgaModeFailure);
        return 0;
    }
    Pause(ResetSettlePauseMs);
    if (const UpdateText failure = EraseChip(link)) {
        FailStep(connection, failure, ChipEraseFailure);
        return 0;
    }
    if (const UpdateText failure = WriteFlashImage(link, connection.bytesAcknowledged)) {
        FailStep(connection, failure, ChipWriteFailure);
        return 0;
    }
    if (const UpdateText failure = SetFpgaMode(link, FpgaNormal)) {
        FailStep(connection, failure, FpgaModeFailure);
        return 0;
    }
    ReportUpdateProgress(OutcomeKnown);

    ShowUpdateText(UpdateOkText);
    ShowUpdateText(PowerCycleText);
    ShowUpdateText(UpdateOkBoxText);
    TellBrannicFacts(connection);
    CloseConnection(connection);
    CloseMainWindow();
    return 0;
}

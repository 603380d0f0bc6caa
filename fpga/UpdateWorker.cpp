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
    ShowTextRow(UpdateTexts[WriteProgressText], progress);
}

// Shows the box a failed step returned, then ends the program with `code`.
void FailStep(BridgeConnection& connection, UpdateText failure, int code) {
    ShowUpdateText(failure);
    FailUpdate(connection, code);
}

// The image file's size as the worker found it, for the run's log.
uint32_t ImageBytesFound = 0;
bool ImageFound = false;
// Whether this program carries a release's pin, for the run's log.
bool PinnedRelease = false;

// Tells the shell what the run learned once the image was found: the serial
// matched, the image's size, the bytes the bridge acknowledged and the bytes
// dropped from the receive queue before packets; before a connection was
// tried (`connection` null), none of the connection's.
void TellBrannicFacts(const BridgeConnection* connection) {
    RunFacts facts = {};
    facts.serial = connection != nullptr && connection->matchedSerial[0] != 0 ? connection->matchedSerial : nullptr;
    facts.imageBytesKnown = ImageFound;
    facts.imageBytes = ImageBytesFound;
    facts.bytesWritten = connection != nullptr ? connection->bytesAcknowledged : 0;
    facts.bytesDropped = connection != nullptr ? connection->link.droppedBytes : 0;
    facts.releaseKnown = true;
    facts.release = PinnedRelease;
    facts.imageSha256 = ImageReadSha256[0] != 0 ? ImageReadSha256 : nullptr;
    TellRunFacts(facts);
}

}  // namespace

UpdateReporter Reporter = {ShowUpdateText, ShowWriteProgress};

void ShowUpdateText(UpdateText text) {
    if (text == NoUpdateText || text >= UpdateTextCount) return;
    const TextRow& row = UpdateTexts[text];
    if (row.fill == FillFileName) {
        wchar_t formatted[FormatTextSize];
        FormatText(formatted, row.text, FpgaImageFileNameWide);
        ShowTextRow(row, formatted);
    } else {
        ShowTextRow(row);
    }
}

const wchar_t* NotAReleaseAboutCaption() {
    ReleasePin pin;
    return ReadReleasePin(&pin) ? nullptr : UpdateTexts[NotAReleaseCaptionText].text;
}

const wchar_t* CloseWhileChangingQuestion() { return UpdateTexts[CloseWhileChangingText].text; }

void FailUpdate(BridgeConnection& connection, int code) {
    ReportUpdateProgress(FatalErrorMet);
    ShowUpdateText(FailureCodeText(code));
    ShowUpdateText(UpdateFailedBoxText);
    TellBrannicFacts(&connection);
    ShowUpdateText(CloseConnection(connection));
    CloseMainWindow();
    EndProcess(1);
}

UpdateText ConnectAndShow(BridgeConnection& connection) {
    DeviceSearch search = BeginDeviceSearch(connection);
    SearchStep step;
    while ((step = SearchOn(connection, search)) == SerialUnreadable) ShowUpdateText(SerialUnreadableText);
    const ConnectionAttempt attempt = OpenFoundDevice(connection, search, step);
    ShowUpdateText(attempt.box);
    ShowUpdateText(attempt.closeFailure);
    if (attempt.failure != NoUpdateText) EndLinkLock(connection.link);
    return attempt.failure;
}

uint32_t UpdateWorker(void*) {
    ImageReadSha256[0] = 0;
    ImageFound = false;
    ReleasePin pin;
    PinnedRelease = ReadReleasePin(&pin);
    // A release's program reads its image whole now, before the device is
    // touched, and writes exactly the bytes it checked against its pin. A
    // development build only makes sure the image is there; it is read later.
    HeldImage held;
    held.size = 0;
    if (PinnedRelease) {
        const UpdateText refused = ReadPinnedImage(pin, &held);
        if (refused != NoUpdateText) {
            ShowUpdateText(refused);
            // Another file than the release's was read whole: the log names it.
            ImageFound = refused == ImageNotReleasedText;
            ImageBytesFound = static_cast<uint32_t>(held.size);
            TellBrannicFacts(nullptr);
            return 0;
        }
        ImageBytesFound = static_cast<uint32_t>(held.size);
    } else {
        FILE* file = 0;
        int64_t size = 0;
        const UpdateText refused = OpenFpgaImageFile(&file, &size);
        if (refused != NoUpdateText) {
            ShowUpdateText(refused);
            TellBrannicFacts(nullptr);
            return 0;
        }
        fclose(file);
        ImageBytesFound = static_cast<uint32_t>(size);
    }
    ImageFound = true;

    // The run's one link: every command is given it.
    BridgeConnection connection = NewConnection();
    // A failed attempt has shown its boxes.
    if (ConnectAndShow(connection) != NoUpdateText) {
        TellBrannicFacts(&connection);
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
    if (const UpdateText failure = WriteFlashImage(link, connection.bytesAcknowledged, PinnedRelease ? &held : nullptr)) {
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
    TellBrannicFacts(&connection);
    ShowUpdateText(CloseConnection(connection));
    CloseMainWindow();
    return 0;
}

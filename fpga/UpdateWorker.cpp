#include "UpdateWorker.h"

#include <stdio.h>
#include <wchar.h>

#include "BridgeConnection.h"
#include "FlashImage.h"
#include "FormatText.h"
#include "LinkLock.h"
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
void FailStep(UpdateText failure, int code) {
    ShowUpdateText(failure);
    FailUpdate(code);
}

// Pauses before the speed selection, before the FPGA is held in reset and
// before the erase.
const uint32_t StartPauseMs = 2000;
const uint32_t SpeedSettlePauseMs = 1000;
const uint32_t ResetSettlePauseMs = 2000;

// The image file's size as the worker found it, for the run's log.
uint32_t ImageBytesFound = 0;
bool ImageFound = false;
// Whether this program carries a release's pin, for the run's log.
bool PinnedRelease = false;

// Tells the shell what the run learned once the image was found: the serial
// matched, the image's size and the bytes the bridge acknowledged; before a
// connection was tried (`connected` false), none of the connection's.
void TellBrannicFacts(bool connected = true) {
    RunFacts facts = {};
    facts.serial = connected && Connection.matchedSerial[0] != 0 ? Connection.matchedSerial : nullptr;
    facts.imageBytesKnown = ImageFound;
    facts.imageBytes = ImageBytesFound;
    facts.bytesWritten = connected ? Connection.bytesAcknowledged : 0;
    facts.releaseKnown = true;
    facts.release = PinnedRelease;
    facts.imageSha256 = ImageReadSha256[0] != 0 ? ImageReadSha256 : nullptr;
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

const wchar_t* NotAReleaseAboutCaption() {
    ReleasePin pin;
    return ReadReleasePin(&pin) ? nullptr : L"About Brannic: not a release";
}

const wchar_t CloseWhileChangingQuestion[] =
    L"An update is running. Closing now can leave the FPGA held in reset and its configuration flash "
    L"erased or incomplete. Close anyway?";

void FailUpdate(int code) {
    ReportUpdateProgress(FatalErrorMet);
    ShowUpdateText(FailureCodeText(code));
    ShowUpdateText(UpdateFailedBoxText);
    TellBrannicFacts();
    CloseConnection();
    CloseMainWindow();
    EndProcess(1);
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
            TellBrannicFacts(false);
            return 0;
        }
        ImageBytesFound = static_cast<uint32_t>(held.size);
    } else {
        FILE* file = 0;
        int64_t size = 0;
        const UpdateText refused = OpenFpgaImageFile(&file, &size);
        if (refused != NoUpdateText) {
            ShowUpdateText(refused);
            TellBrannicFacts(false);
            return 0;
        }
        fclose(file);
        ImageBytesFound = static_cast<uint32_t>(size);
    }
    ImageFound = true;

    // A failed attempt has told its boxes.
    if (OpenConnection() != NoUpdateText) {
        TellBrannicFacts();
        return 0;
    }

    ShowUpdateText(UpdatingText);
    ShowUpdateText(DoNotPowerOffText);

    // FailStep ends the process; the returns after it are never reached.
    Pause(StartPauseMs);
    // Nothing on the device has changed so far; the speed selection is the
    // first command it is sent.
    ReportUpdateProgress(DeviceBeingChanged);
    if (const UpdateText failure = SelectSpiSpeed()) {
        FailStep(failure, SpiSpeedFailure);
        return 0;
    }
    Pause(SpeedSettlePauseMs);
    if (const UpdateText failure = SetFpgaMode(FpgaResetActive)) {
        FailStep(failure, FpgaModeFailure);
        return 0;
    }
    Pause(ResetSettlePauseMs);
    if (const UpdateText failure = EraseChip()) {
        FailStep(failure, ChipEraseFailure);
        return 0;
    }
    if (const UpdateText failure = WriteFlashImage(PinnedRelease ? &held : nullptr)) {
        FailStep(failure, ChipWriteFailure);
        return 0;
    }
    if (const UpdateText failure = SetFpgaMode(FpgaNormal)) {
        FailStep(failure, FpgaModeFailure);
        return 0;
    }
    ReportUpdateProgress(OutcomeKnown);

    ShowUpdateText(UpdateOkText);
    ShowUpdateText(PowerCycleText);
    ShowUpdateText(UpdateOkBoxText);
    TellBrannicFacts();
    CloseConnection();
    CloseMainWindow();
    return 0;
}

// Zelvane's update run: find the device and have it start its bootloader,
// give it 2000 ms to come back, then open, load, check, program, reset and
// close, each step only while the ones before succeeded, and show the outcome.
#include <memory>
#include <new>

#include "BootloaderLink.h"
#include "DeviceDiscovery.h"
#include "FirmwareImage.h"
#include "FlashProgramming.h"
#include "McuTexts.h"
#include "Services.h"
#include "ZelvanePolicy.h"

namespace {

// Shows `text` as the table of texts says; NoMcuText shows nothing.
void ShowMcuText(McuText text) {
    if (text == NoMcuText || text >= McuTextCount) return;
    const McuTextEntry& entry = McuTexts[text];
    if (entry.place == McuWarningBox)
        ShowMessageBox(entry.text, McuWarningCaption, WarningOkBox);
    else
        DrawPaddedStatusLine(entry.place == McuUpperLine ? UpperStatusLine : LowerStatusLine, entry.text,
                             entry.width);
}

// A version of FF.FF is none: an erased application, a firmware without version.
bool IsVersion(uint8_t major, uint8_t minor) { return !(major == 0xFF && minor == 0xFF); }

// Tells the shell what the run learned of the unit and what it wrote.
void TellZelvaneFacts(const BootloaderContext& context) {
    RunFacts facts = {};
    facts.serial = context.matchedSerial.empty() ? nullptr : context.matchedSerial.c_str();
    facts.deviceCodeKnown = context.firstInfoRead;
    facts.deviceCode = context.firstInfo.deviceCode;
    facts.firmwareBeforeKnown =
        context.firstInfoRead && IsVersion(context.firstInfo.appVersionMajor, context.firstInfo.appVersionMinor);
    facts.firmwareBeforeMajor = context.firstInfo.appVersionMajor;
    facts.firmwareBeforeMinor = context.firstInfo.appVersionMinor;
    facts.firmwareImageKnown =
        context.imageVersionRead && IsVersion(context.imageVersionMajor, context.imageVersionMinor);
    facts.firmwareImageMajor = context.imageVersionMajor;
    facts.firmwareImageMinor = context.imageVersionMinor;
    facts.pagesWritten = context.pagesVerified;
    facts.bytesDropped = context.link.droppedBytes;
    TellRunFacts(facts);
}

}  // namespace

McuReporterRecord McuReporter = {ShowMcuText};

const wchar_t CloseWhileChangingQuestion[] =
    L"An update is running. Closing now can leave the device in its bootloader and its application "
    L"firmware incomplete. Close anyway?";

uint32_t UpdateWorker(void* /*unused*/) {
    // About 64 KB: kept off the thread's stack, allocated without throwing,
    // freed on every way out.
    std::unique_ptr<BootloaderContext> owned(new (std::nothrow) BootloaderContext());
    if (!owned) return 1;
    BootloaderContext& context = *owned;
    MakeLinkLock(context.link);

    if (FindDevice(context).failure != NoMcuText) {
        EndLinkLock(context.link);
        TellZelvaneFacts(context);
        return 1;
    }
    Pause(ReenumerationPauseMs);
    ShowMcuText(McuUpdatingText);
    ShowMcuText(McuDoNotPowerOffText);

    // The update goes on only with the device found again, now in its
    // bootloader; each step below runs only while the ones before succeeded.
    // The steps have told their own warnings.
    const FoundDevice found = FindDevice(context);
    bool updated = found.failure == NoMcuText && !found.inApplication;
    if (updated) updated = SelectDevice(context).failure == NoMcuText;
    if (updated) updated = LoadFirmwareImage(context) == NoMcuText;
    if (updated) updated = CheckVersionAndProgram(context) == Programmed;
    // Programmed and sealed, or not: the reset and the close only finish up.
    ReportUpdateProgress(OutcomeKnown);
    if (updated) ResetDevice(context.link);
    CloseSelectedDevice(context);
    EndLinkLock(context.link);

    ShowMcuText(updated ? McuUpdateOkText : McuNotUpdatedText);
    ShowMcuText(McuPowerCycleText);
    TellZelvaneFacts(context);
    return 0;
}

// Zelvane's update run: find the device and have it start its bootloader,
// give it 2000 ms to come back, then open, load, check, program, reset and
// close, each step only while the ones before succeeded, and show the outcome.
#include <stdio.h>

#include <memory>
#include <new>
#include <vector>

#include "BootloaderLink.h"
#include "DeviceDiscovery.h"
#include "EmbeddedFirmware.h"
#include "FirmwareImage.h"
#include "FlashProgramming.h"
#include "ImageDescrambler.h"
#include "McuTexts.h"
#include "Services.h"
#include "Sha256.h"
#include "UpdateWorker.h"
#include "ZelvanePolicy.h"

namespace {

// Shows `text` as the table of texts says; NoMcuText shows nothing.
void ShowMcuText(McuText text) {
    if (text == NoMcuText || text >= McuTextCount) return;
    ShowTextRow(McuTexts[text]);
}

// Shows a step's warnings in the order it met them.
void ShowWarnings(const StepWarnings& warnings) {
    for (uint32_t i = 0; i < warnings.count; ++i) ShowMcuText(warnings.ids[i]);
}

// Shows what a discovery step returned, then does what it left due, in the
// order the step would have done it: the close and its failure, the report
// of the devices on the bus, the end of the search.
FoundDevice Shown(BootloaderContext& context, FoundDevice found) {
    ShowWarnings(found.warnings);
    if (found.closeAndReportDue) {
        ShowMcuText(CloseSelectedDevice(context));
        ReportDevices(context);
    }
    if (found.searchEndDue) {
        found = EndSearchInApplication(context, found.selectedInApplication);
        ShowWarnings(found.warnings);
    }
    return found;
}

// A version of FF.FF is none: an erased application, a firmware without version.
bool IsVersion(uint8_t major, uint8_t minor) { return !(major == 0xFF && minor == 0xFF); }

// The SHA-256 of the firmware this program carries, for the run's log: of
// its HEX text as restored (the text the load parses) and of the bytes it
// writes (the image's used pages in order, 512 bytes each); made once.
struct CarriedFirmware {
    char textSha256[65];
    char flashSha256[65];
    bool flashKnown;  // false when the text does not parse
};

const CarriedFirmware& CarriedFirmwareDigests() {
    static const CarriedFirmware carried = [] {
        CarriedFirmware digests = {};
        std::vector<uint8_t> text(EmbeddedFirmwareLength);
        for (uint32_t i = 0; i < EmbeddedFirmwareLength; ++i) text[i] = RestoreHexTextByte(EmbeddedFirmware[i]);
        uint8_t digest[32];
        Sha256Of(text.data(), text.size(), digest);
        Sha256Hex(digest, digests.textSha256);
        std::unique_ptr<PageImage> image(new (std::nothrow) PageImage());
        if (image && ParseHexText(text.data(), EmbeddedFirmwareLength, *image)) {
            Sha256 sum;
            Sha256Begin(&sum);
            for (uint32_t page = 0; page < FlashPageCount; ++page)
                if (image->pageUsed[page]) Sha256Add(&sum, image->imageBytes + page * FlashPageSize, FlashPageSize);
            Sha256End(&sum, digest);
            Sha256Hex(digest, digests.flashSha256);
            digests.flashKnown = true;
        }
        return digests;
    }();
    return carried;
}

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
    facts.flashChangeSent = context.flashChangeSent;
    const CarriedFirmware& carried = CarriedFirmwareDigests();
    facts.firmwareTextSha256 = carried.textSha256;
    facts.firmwareFlashSha256 = carried.flashKnown ? carried.flashSha256 : nullptr;
    facts.bytesDropped = context.link.droppedBytes;
    TellRunFacts(facts);
}

}  // namespace

// The link's own notes are told through it as they happen.
McuReporterRecord McuReporter = {ShowMcuText};

// Zelvane carries its firmware inside the signed program: nothing to pin.
const wchar_t* NotAReleaseAboutCaption() { return nullptr; }

const wchar_t* CloseWhileChangingQuestion() { return McuTexts[McuCloseWhileChangingText].text; }

FoundDevice FindAndShow(BootloaderContext& context) { return Shown(context, FindDevice(context)); }

FoundDevice SelectAndShow(BootloaderContext& context) { return Shown(context, SelectDevice(context)); }

void ReportDevices(BootloaderContext& context) {
    context.deviceCount = 0;
    uint32_t inBootloader = 0;
    if (UsbBridgeLibrary::CountDevices(&context.deviceCount) == 0) {
        char serial[DeviceStringSize];
        for (uint32_t i = 0; i < context.deviceCount; ++i) {
            if (!ReadDeviceSerial(i, serial)) {
                ShowMcuText(McuSerialUnreadableText);
                continue;
            }
            if (IsBootloaderStyleSerial(serial)) ++inBootloader;
        }
    }
    char numbers[32];
    snprintf(numbers, sizeof numbers, "%u ", static_cast<unsigned>(context.deviceCount));
    WriteStandardOutput(numbers);
    snprintf(numbers, sizeof numbers, "%u ", static_cast<unsigned>(inBootloader));
    WriteStandardOutput(numbers);
}

ProgramOutcome CheckVersionAndProgram(BootloaderContext& context, ProgramResult* cause) {
    const McuText question = VersionQuestion(context);
    // No is every question's default: Enter neither installs a firmware
    // without version nor replaces a newer one.
    if (question != NoMcuText && ShowTextRow(McuTexts[question]) != AnswerYes) return ProgrammingDeclined;
    ProgramResult result = ProgramFlash(context);
    // The read-back's warning comes before the signature's verdict and
    // before the keys are cleared.
    ShowMcuText(result.readBackWarning);
    if (result.failure == NoMcuText) result = ClearFlashKeys(context);
    if (cause) *cause = result;
    if (result.failure == NoMcuText) return Programmed;
    ShowMcuText(result.failure);
    return ProgrammingFailed;
}

uint32_t UpdateWorker(void* /*unused*/) {
    // About 64 KB: kept off the thread's stack, allocated without throwing,
    // freed on every way out.
    std::unique_ptr<BootloaderContext> owned(new (std::nothrow) BootloaderContext());
    if (!owned) return 1;
    BootloaderContext& context = *owned;
    MakeLinkLock(context.link);

    if (FindAndShow(context).failure != NoMcuText) {
        EndLinkLock(context.link);
        TellZelvaneFacts(context);
        return 1;
    }
    Pause(ReenumerationPauseMs);
    ShowMcuText(McuUpdatingText);
    ShowMcuText(McuDoNotPowerOffText);

    // The update goes on only with the device found again, now in its
    // bootloader; each step below runs only while the ones before succeeded.
    // Each step's warnings are shown as it returns them.
    const FoundDevice found = FindAndShow(context);
    bool updated = found.failure == NoMcuText && !found.inApplication;
    if (updated) updated = SelectAndShow(context).failure == NoMcuText;
    if (updated) {
        // The load returns why the firmware cannot go on; it is shown here.
        const McuText refused = LoadFirmwareImage(context);
        ShowMcuText(refused);
        updated = refused == NoMcuText;
    }
    if (updated) updated = CheckVersionAndProgram(context) == Programmed;
    // Programmed and sealed, or not: the reset and the close only finish up.
    ReportUpdateProgress(OutcomeKnown);
    if (updated) ResetDevice(context.link);
    ShowMcuText(CloseSelectedDevice(context));
    EndLinkLock(context.link);

    ShowMcuText(updated ? McuUpdateOkText : McuNotUpdatedText);
    ShowMcuText(McuPowerCycleText);
    TellZelvaneFacts(context);
    return 0;
}

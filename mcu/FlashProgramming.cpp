// Programming sequence: unlock the flash, erase the signature page first so
// that an interrupted update leaves no valid signature, write and verify each
// used page, seal with the validation signature and read it back; then, once
// the read-back's warning is shown, lock again.
#include "FlashProgramming.h"

#include "DeviceFacts.h"
#include "DeviceDiscovery.h"
#include "Services.h"
#include "McuTexts.h"

uint16_t Crc16Kermit(const uint8_t* bytes, uint32_t length) {
    uint16_t crc = 0;
    for (uint32_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

uint16_t PageCrc(const PageImage& image, uint8_t page) {
    return Crc16Kermit(image.imageBytes + static_cast<uint32_t>(page) * FlashPageSize, FlashPageSize);
}

McuText VersionQuestion(const BootloaderContext& context) {
    const uint32_t imageVersion =
        static_cast<uint32_t>(context.imageVersionMajor) * 256u + context.imageVersionMinor;
    const uint32_t deviceVersion =
        static_cast<uint32_t>(context.info.appVersionMajor) * 256u + context.info.appVersionMinor;
    if (context.imageVersionMajor == 0xFF && context.imageVersionMinor == 0xFF) return NoVersionQuestionText;
    if (imageVersion < deviceVersion && deviceVersion != 0xFFFF) return OlderFirmwareQuestionText;
    return NoMcuText;
}

namespace {

ProgramResult Failed(McuText failure, uint32_t page = NoPage) { return {failure, page, false, 0, 0, NoMcuText}; }

// The step did all of its part.
const ProgramResult AllProgrammed = {NoMcuText, NoPage, false, 0, 0, NoMcuText};

}  // namespace

ProgramResult ProgramFlash(BootloaderContext& context) {
    // A device found in its bootloader is changed first here.
    ReportUpdateProgress(DeviceBeingChanged);
    if (context.link.handle == NoDeviceHandle || !SetKeyCodes(context.link, FlashKeyCode1, FlashKeyCode2))
        return Failed(KeysNotSetText);
    context.flashChangeSent = true;
    if (!ErasePage(context.link, context.signaturePage)) return Failed(SignaturePageNotErasedText, context.signaturePage);

    for (uint32_t page = FirstApplicationPage; page <= context.signaturePage && page < FlashPageCount; ++page) {
        uint32_t deviceCrc = 0;
        bool crcReceived = false;
        if (!context.pageImage.pageUsed[page]) continue;
        uint8_t p = static_cast<uint8_t>(page);
        if (!WritePage(context.link, p, context.pageImage.imageBytes, deviceCrc, crcReceived))
            return Failed(PageNotWrittenText, page);
        // A CRC that never came is a mismatch, whatever the page's own CRC.
        const uint16_t imageCrc = PageCrc(context.pageImage, p);
        if (!crcReceived || deviceCrc != imageCrc)
            return {PageCrcMismatchText, page, crcReceived, deviceCrc, imageCrc};
        ++context.pagesVerified;
    }

    if (!WriteSignature(context.link)) return Failed(SignatureNotWrittenText);
    // The read-back must bring a fresh reply: the information read when the
    // device was selected says nothing about the signature just written. Its
    // own warning, if any, is returned to be shown before the signature's
    // verdict and before the keys are cleared.
    bool replied = false;
    const McuText readBack = InfoWarning(ReadDeviceInfo(context, &replied));
    ProgramResult result = AllProgrammed;
    if (!replied || context.info.validationSignature != ValidationSignature) result = Failed(SignatureMismatchText);
    result.readBackWarning = readBack;
    return result;
}

ProgramResult ClearFlashKeys(BootloaderContext& context) {
    if (context.link.handle == NoDeviceHandle || !SetKeyCodes(context.link, 0x00, 0x00))
        return Failed(KeysNotClearedText);
    return AllProgrammed;
}

// The whole load step over arbitrary restored text: the input (after its
// first byte, which gives the device code the selected device reports: a
// character below 0x80 stands for 0x80 + its low three bits, so that '2'
// is 0x82 and seed files stay text) is stored
// scrambled, as Zelvane carries its firmware, and loaded through
// LoadFirmwareImageFrom. At most one message, told exactly when a failure is
// returned, and the failure's own text; a loaded image ends in a supported signature page whose
// device code is the device's.
#include <string>

#include "FirmwareImage.h"
#include "FuzzSupport.h"
#include "ImageDescrambler.h"
#include "McuTexts.h"
#include "RecordingShell.h"

namespace {

BootloaderContext* context;
PageImage* parsed;

bool Init() {
    context = new BootloaderContext();
    parsed = new PageImage();
    return true;
}

const wchar_t* const LoadMessages[] = {
    L"input file not found",
    L"The device specified by this hex file is not supported by this bootloader!",
    L"The selected hex file has a device code that is not recognized by this bootloader software!",
    L"The device code in the hex file does not match the selected device!",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Init();
    (void)ready;
    if (size < 1 || size > 1u << 20) return 0;
    const uint8_t deviceCode = data[0] < 0x80 ? static_cast<uint8_t>(0x80 + (data[0] & 7)) : data[0];
    const uint8_t* text = data + 1;
    const size_t n = size - 1;

    uint8_t* stored = CopyToAllocationEnd(text, n);
    // Bytes outside the text values have no stored form and stay as they
    // are (they restore to 0).
    for (size_t i = 0; i < n; ++i) stored[i] = ImageScrambler(text[i]);
    // What the load should see: the restored text.
    uint8_t* restored = CopyToAllocationEnd(stored, n);
    for (size_t i = 0; i < n; ++i) restored[i] = RestoreHexTextByte(stored[i]);
    bool parses = ParseHexText(restored, static_cast<uint32_t>(n), *parsed);
    FreeCopy(restored, n);

    fake::ResetShell();
    *context = BootloaderContext();
    context->info.deviceCode = deviceCode;
    const McuText failure = LoadFirmwareImageFrom(*context, stored, static_cast<uint32_t>(n));
    FreeCopy(stored, n);

    // The load shows nothing: it returns its failure for the worker to show.
    FUZZ_CHECK(fake::BoxTexts().empty());
    if (failure != NoMcuText) {
        FUZZ_CHECK(failure < McuTextCount);
        const std::wstring message = McuTexts[failure].text;
        bool known = false;
        for (const wchar_t* loadMessage : LoadMessages) known = known || message == loadMessage;
        FUZZ_CHECK(known);
        FUZZ_CHECK(parses || message == LoadMessages[0]);
    } else {
        FUZZ_CHECK(parses);
        uint8_t page = HighestUsedPage(context->pageImage);
        FUZZ_CHECK(page == 29 || page == 62 || page == 124);
        FUZZ_CHECK(context->imageDeviceCode == deviceCode);
        FUZZ_CHECK(deviceCode >= 0x81 && deviceCode <= 0x84);
        FUZZ_CHECK(memcmp(context->pageImage.imageBytes, parsed->imageBytes, sizeof parsed->imageBytes) == 0);
    }
    return 0;
}

// The embedded firmware: restored into a working copy for each load, parsed
// record by record into the page image, then checked against the device.
#include "FirmwareImage.h"

#include <string.h>

#include <memory>
#include <new>

#include "DeviceCodes.h"
#include "EmbeddedFirmware.h"
#include "ImageDescrambler.h"
#include "McuTexts.h"

namespace {

uint8_t Nibble(uint8_t c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
}

}  // namespace

uint8_t DecodeHexPair(uint8_t first, uint8_t second) {
    return static_cast<uint8_t>(Nibble(first) << 4 | Nibble(second));
}

bool ParseHexText(const uint8_t* text, uint32_t length, PageImage& image) {
    memset(image.imageBytes, 0xFF, sizeof image.imageBytes);
    memset(image.pageUsed, 0, sizeof image.pageUsed);

    // Positions are 64-bit so that no sum of them can wrap.
    uint64_t p = 0;
    const uint64_t n = length;
    for (;;) {
        if (p >= n || text[p] != ':') return false;
        if (p + 9 > n) return false;   // header runs past the end
        if (p + 9 == n) return true;   // header ends exactly at the end

        uint8_t count = DecodeHexPair(text[p + 1], text[p + 2]);
        uint8_t addressHigh = DecodeHexPair(text[p + 3], text[p + 4]);
        uint8_t addressLow = DecodeHexPair(text[p + 5], text[p + 6]);
        uint8_t type = DecodeHexPair(text[p + 7], text[p + 8]);
        uint8_t sum = static_cast<uint8_t>(count + addressHigh + addressLow + type);

        if (type == 1) return true;  // end of file; its checksum is not looked at
        if (type != 0) return false;

        uint64_t q = p + 9 + 2u * count;
        if (q + 2 > n) return false;  // data or checksum runs past the end

        uint32_t address = static_cast<uint32_t>(addressHigh) << 8 | addressLow;
        for (uint32_t j = 0; j < count; ++j) {
            uint8_t value = DecodeHexPair(text[p + 9 + 2 * j], text[p + 10 + 2 * j]);
            uint32_t at = address + j;
            if (at < LoadWindowFirst || at > LoadWindowLast) return false;
            sum = static_cast<uint8_t>(sum + value);
            image.imageBytes[at] = value;
            image.pageUsed[at / FlashPageSize] = 1;
        }
        uint8_t checksum = DecodeHexPair(text[q], text[q + 1]);
        if (static_cast<uint8_t>(sum + checksum) != 0) return false;

        // The two checksum characters and exactly one separator.
        p = q + 3;
        if (p >= n) return true;
    }
}

uint8_t HighestUsedPage(const PageImage& image) {
    for (int page = FlashPageCount - 1; page >= 0; --page)
        if (image.pageUsed[page]) return static_cast<uint8_t>(page);
    return 0;
}

McuText LoadFirmwareImage(BootloaderContext& context) {
    return LoadFirmwareImageFrom(context, EmbeddedFirmware, EmbeddedFirmwareLength);
}

McuText LoadFirmwareImageFrom(BootloaderContext& context, const uint8_t* stored, uint32_t length) {
    // The working copy lives for this load only (allocated without throwing,
    // freed on every way out); the stored text is never changed.
    bool parsed = false;
    {
        std::unique_ptr<uint8_t[]> restored(new (std::nothrow) uint8_t[length == 0 ? 1 : length]);
        if (restored) {
            for (uint32_t i = 0; i < length; ++i) restored[i] = RestoreHexTextByte(stored[i]);
            parsed = ParseHexText(restored.get(), length, context.pageImage);
        }
    }
    if (!parsed) return FirmwareMissingText;

    uint8_t page = HighestUsedPage(context.pageImage);
    if (!IsSignaturePage(page)) return DeviceNotSupportedText;
    const uint8_t* signature = context.pageImage.imageBytes + static_cast<uint32_t>(page) * FlashPageSize;
    context.imageDeviceCode = signature[ImageDeviceCodeOffset];
    context.imageVersionMajor = signature[ImageVersionMajorOffset];
    context.imageVersionMinor = signature[ImageVersionMinorOffset];
    context.imageVersionRead = true;

    if (SignaturePageFor(context.imageDeviceCode) == 0) return DeviceCodeUnknownText;
    if (context.imageDeviceCode != context.info.deviceCode) return DeviceCodeMismatchText;
    return NoMcuText;
}

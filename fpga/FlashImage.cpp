#include "FlashImage.h"

#include <wchar.h>

#include <memory>
#include <new>

#include "BridgeConnection.h"
#include "FormatText.h"
#include "ImageDescrambler.h"
#include "Services.h"

namespace {

const wchar_t Blank[] = L" ";

// The pause before a page-program packet is sent the second time.
const uint32_t RetransmitPauseMs = 1000;

// Shows a warning box whose text names the image file through `format`.
void WarnAboutFile(const wchar_t* format, const wchar_t* caption) {
    wchar_t text[FormatTextSize];
    FormatText(text, format, FpgaImageFileNameWide);
    ShowMessageBox(text, caption, WarningOkBox);
}

// The position at the end of the file, or -1.
int64_t PositionAtEnd(FILE* file) {
#if defined(_WIN32)
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    return _ftelli64(file);
#else
    if (fseek(file, 0, SEEK_END) != 0) return -1;
    return static_cast<int64_t>(ftell(file));
#endif
}

}  // namespace

bool OpenFpgaImageFile(FILE** file, int64_t* size) {
    *file = 0;
    *size = 0;
    FILE* opened = fopen(FpgaImageFileName, "rb");
    if (opened == 0) {
        WarnAboutFile(L"Input file %s not found", L"File missing");
        return false;
    }
    int64_t end = PositionAtEnd(opened);
    if (end < 0 || fseek(opened, 0, SEEK_SET) != 0) {
        fclose(opened);
        WarnAboutFile(L"Input file %s could not be read", Blank);
        return false;
    }
    if (end == 0) {
        fclose(opened);
        WarnAboutFile(L"Input file %s is empty", Blank);
        return false;
    }
    if (end > LargestImageSize) {
        fclose(opened);
        WarnAboutFile(L"Input file %s is larger than 16 MiB", Blank);
        return false;
    }
    *file = opened;
    *size = end;
    return true;
}

bool WriteFlashImage() {
    FILE* file = 0;
    int64_t size = 0;
    if (!OpenFpgaImageFile(&file, &size)) return false;

    // Both buffers free themselves on every way out of this call; they are
    // allocated without throwing, so that a shortage is told, not thrown.
    size_t byteCount = static_cast<size_t>(size);
    std::unique_ptr<uint8_t[]> imageBuffer(new (std::nothrow) uint8_t[byteCount]);
    if (!imageBuffer) {
        fclose(file);
        WarnAboutFile(L"Not enough memory for %s", Blank);
        return false;
    }
    size_t bytesRead = fread(imageBuffer.get(), 1, byteCount, file);
    fclose(file);
    if (bytesRead != byteCount) {
        WarnAboutFile(L"Input file %s could not be read", Blank);
        return false;
    }

    std::unique_ptr<uint8_t[]> workingImage(new (std::nothrow) uint8_t[byteCount]);
    if (!workingImage) {
        WarnAboutFile(L"Not enough memory for %s", Blank);
        return false;
    }
    for (size_t i = 0; i < byteCount; ++i) workingImage[i] = ImageDescrambler(imageBuffer[i]);

    DrawPaddedStatusLine(UpperStatusLine, L"Flash write started...", 45);

    int32_t remaining = static_cast<int32_t>(size);
    uint32_t address = 0;
    int failures = 0;
    int passes = 0;
    while (remaining != 0) {
        uint32_t n = remaining > static_cast<int32_t>(ChunkSize) ? ChunkSize : static_cast<uint32_t>(remaining);

        if (passes == 64) {
            passes = 0;
            float percentage = 100.0f - (static_cast<float>(remaining) / static_cast<float>(size)) * 100.0f;
            wchar_t progress[FormatTextSize];
            FormatText(progress, L"Flash write:  %03.1f %c                                 ",
                       static_cast<double>(percentage), L'%');
            DrawStatusLine(UpperStatusLine, progress, static_cast<int>(wcslen(progress)));
        } else {
            ++passes;
        }

        const BridgePacket packet = BuildPageProgram(address, workingImage.get() + address, n);

        // The reply starts as anything but the checksum, so that an exchange
        // that delivered no byte can never pass for an acknowledgement.
        uint8_t checksum = PacketChecksum(packet.bytes, packet.length);
        uint8_t reply = static_cast<uint8_t>(~checksum);
        bool exchanged = ExchangePacket(&reply, packet.bytes, packet.length);
        if (exchanged && reply == checksum) {
            address += n;
            remaining -= static_cast<int32_t>(n);
            failures = 0;
            continue;
        }

        // A byte that was not the checksum may have been a late reply to an
        // earlier packet: this packet's own reply is then still owed.
        if (exchanged) ReplyRejected();
        DrawPaddedStatusLine(UpperStatusLine, L"Flash Write ERROR: retransmit...", 42);
        ++failures;
        if (failures == 1) {
            Pause(RetransmitPauseMs);
        } else {
            ShowMessageBox(L"Flash Write ERROR!", L"Critical Error!!! ", WarningOkBox);
            return false;
        }
    }
    return true;
}

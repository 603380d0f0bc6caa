#include "FlashImage.h"

#include <memory>
#include <new>

#include "BrannicPolicy.h"
#include "BridgeConnection.h"
#include "ImageDescrambler.h"
#include "Services.h"
#include "UpdateTexts.h"

namespace {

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

UpdateText OpenFpgaImageFile(FILE** file, int64_t* size) {
    *file = 0;
    *size = 0;
    FILE* opened = fopen(FpgaImageFileName, "rb");
    if (opened == 0) {
        return ImageMissingText;
    }
    int64_t end = PositionAtEnd(opened);
    if (end < 0 || fseek(opened, 0, SEEK_SET) != 0) {
        fclose(opened);
        return ImageUnreadableText;
    }
    if (end == 0) {
        fclose(opened);
        return ImageEmptyText;
    }
    if (end > LargestImageSize) {
        fclose(opened);
        return ImageTooLargeText;
    }
    *file = opened;
    *size = end;
    return NoUpdateText;
}

UpdateText WriteFlashImage(BridgeLink& link, uint32_t& bytesAcknowledged) {
    FILE* file = 0;
    int64_t size = 0;
    const UpdateText refused = OpenFpgaImageFile(&file, &size);
    if (refused != NoUpdateText) return refused;

    // Both buffers free themselves on every way out of this call; they are
    // allocated without throwing, so that a shortage is told, not thrown.
    size_t byteCount = static_cast<size_t>(size);
    std::unique_ptr<uint8_t[]> imageBuffer(new (std::nothrow) uint8_t[byteCount]);
    if (!imageBuffer) {
        fclose(file);
        return ImageOutOfMemoryText;
    }
    size_t bytesRead = fread(imageBuffer.get(), 1, byteCount, file);
    fclose(file);
    if (bytesRead != byteCount) return ImageUnreadableText;

    std::unique_ptr<uint8_t[]> workingImage(new (std::nothrow) uint8_t[byteCount]);
    if (!workingImage) return ImageOutOfMemoryText;
    for (size_t i = 0; i < byteCount; ++i) workingImage[i] = ImageDescrambler(imageBuffer[i]);

    Reporter.tell(WriteStartedText);

    int32_t remaining = static_cast<int32_t>(size);
    uint32_t address = 0;
    uint32_t failures = 0;
    int passes = 0;
    while (remaining != 0) {
        uint32_t n = remaining > static_cast<int32_t>(ChunkSize) ? ChunkSize : static_cast<uint32_t>(remaining);

        if (passes == 64) {
            passes = 0;
            float percentage = 100.0f - (static_cast<float>(remaining) / static_cast<float>(size)) * 100.0f;
            Reporter.progress(static_cast<double>(percentage));
        } else {
            ++passes;
        }

        const BridgePacket packet = BuildPageProgram(address, workingImage.get() + address, n);

        // The reply starts as anything but the checksum, so that an exchange
        // that delivered no byte can never pass for an acknowledgement.
        uint8_t checksum = PacketChecksum(packet.bytes, packet.length);
        uint8_t reply = static_cast<uint8_t>(~checksum);
        bool exchanged = ExchangePacket(link, &reply, packet.bytes, packet.length);
        if (exchanged && reply == checksum) {
            address += n;
            remaining -= static_cast<int32_t>(n);
            failures = 0;
            bytesAcknowledged += n;
            continue;
        }

        // A byte that was not the checksum may have been a late reply to an
        // earlier packet: this packet's own reply is then still owed.
        if (exchanged) ReplyRejected(link, 1);
        Reporter.tell(WriteRetransmitText);
        ++failures;
        if (failures >= PacketSendsCount) return FlashWriteFailedText;
        Pause(RetransmitPauseMs);
    }
    return NoUpdateText;
}

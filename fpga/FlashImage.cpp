#include "FlashImage.h"

#include <string.h>

#include <memory>
#include <new>

#include "BrannicPolicy.h"
#include "BridgeConnection.h"
#include "ImageDescrambler.h"
#include "Services.h"
#include "Sha256.h"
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

// Keeps the SHA-256 of the stored image read whole, for the run's log.
void NoteImageRead(const uint8_t* bytes, size_t size) {
    uint8_t digest[32];
    Sha256Of(bytes, size, digest);
    Sha256Hex(digest, ImageReadSha256);
}

}  // namespace

char ImageReadSha256[65];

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

UpdateText ReadPinnedImage(const ReleasePin& pin, HeldImage* held) {
    held->bytes.reset();
    held->size = 0;
    FILE* file = 0;
    int64_t size = 0;
    const UpdateText refused = OpenFpgaImageFile(&file, &size);
    if (refused != NoUpdateText) return refused;
    size_t byteCount = static_cast<size_t>(size);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[byteCount]);
    if (!bytes) {
        fclose(file);
        return ImageOutOfMemoryText;
    }
    size_t bytesRead = fread(bytes.get(), 1, byteCount, file);
    // A file that grew after its size was taken is not the one pinned either.
    bool longer = bytesRead == byteCount && fgetc(file) != EOF;
    fclose(file);
    if (bytesRead != byteCount) return ImageUnreadableText;
    // Read whole also when its size already differs, so that the log names
    // the file that was refused.
    uint8_t digest[32];
    Sha256Of(bytes.get(), byteCount, digest);
    Sha256Hex(digest, ImageReadSha256);
    held->size = byteCount;
    if (longer || static_cast<uint64_t>(size) != pin.imageSize ||
        memcmp(digest, pin.imageSha256, sizeof digest) != 0)
        return ImageNotReleasedText;
    held->bytes = std::move(bytes);
    return NoUpdateText;
}

namespace {

// The stored image read from the file whole, in one read.
UpdateText LoadFpgaImage(HeldImage* loaded) {
    FILE* file = 0;
    int64_t size = 0;
    const UpdateText refused = OpenFpgaImageFile(&file, &size);
    if (refused != NoUpdateText) return refused;
    size_t byteCount = static_cast<size_t>(size);
    loaded->bytes.reset(new (std::nothrow) uint8_t[byteCount]);
    if (!loaded->bytes) {
        fclose(file);
        return ImageOutOfMemoryText;
    }
    size_t bytesRead = fread(loaded->bytes.get(), 1, byteCount, file);
    fclose(file);
    if (bytesRead != byteCount) return ImageUnreadableText;
    loaded->size = byteCount;
    return NoUpdateText;
}

}  // namespace

UpdateText WriteFlashImage(BridgeLink& link, uint32_t& bytesAcknowledged, const HeldImage* held) {
    // Both buffers free themselves on every way out of this call; they are
    // allocated without throwing, so that a shortage is told, not thrown.
    HeldImage loaded;
    loaded.size = 0;
    if (held == nullptr) {
        const UpdateText refused = LoadFpgaImage(&loaded);
        if (refused != NoUpdateText) return refused;
        held = &loaded;
    }
    const uint8_t* imageBuffer = held->bytes.get();
    size_t byteCount = held->size;
    int64_t size = static_cast<int64_t>(byteCount);
    if (held == &loaded) NoteImageRead(imageBuffer, byteCount);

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

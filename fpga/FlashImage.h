// The FPGA image file and its write into the configuration flash.
#ifndef KIT_FLASH_IMAGE_H
#define KIT_FLASH_IMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>

#include "BridgeLink.h"
#include "UpdateTexts.h"

// The image file is opened by its bare name, FpgaImageFileName, in the
// working directory.
#include "DeviceFacts.h"

// The page-program address has 24 bits: the largest image it can place.
static const int64_t LargestImageSize = 16 * 1024 * 1024;

// Opens the image file for reading as raw bytes and measures it. Refuses a
// file that is missing, empty, larger than the flash address reaches, or
// whose size cannot be taken: then returns the box that tells it, with
// nothing left open. On success (NoUpdateText) the file is open and
// positioned at its start.
UpdateText OpenFpgaImageFile(FILE** file, int64_t* size);

// The stored image read whole, once: what a pinned update checks and then
// writes, so that no second read of the file can differ from what was checked.
struct HeldImage {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
};

// Reads the image file whole in one read and compares it with the release's
// pin: its size, then its SHA-256. NoUpdateText with the bytes in `held`;
// else the box that tells why not (the file missing, unreadable, empty, too
// large, no memory for it, or ImageNotReleasedText), `held` left without
// bytes (its size the file's when it was read whole).
UpdateText ReadPinnedImage(const ReleasePin& pin, HeldImage* held);

// The SHA-256, as 64 hex digits, of the stored image last read whole (by
// ReadPinnedImage or WriteFlashImage), for the run's log; the worker
// empties it at its start.
extern char ImageReadSha256[65];

// Restores the stored image and writes it into the erased flash from
// address 0 in page-program packets over the link: the bytes `held` when
// given (a pinned update, read before the device was touched), else the
// image file, loaded whole now. Expects an open device and the FPGA held in
// reset. NoUpdateText when every byte was accepted, else the box that tells
// the failure; `bytesAcknowledged` grows by each chunk the bridge
// acknowledged.
UpdateText WriteFlashImage(BridgeLink& link, uint32_t& bytesAcknowledged, const HeldImage* held = nullptr);

#endif

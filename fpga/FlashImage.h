// The FPGA image file and its write into the configuration flash.
#ifndef KIT_FLASH_IMAGE_H
#define KIT_FLASH_IMAGE_H

#include <stdint.h>
#include <stdio.h>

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

// Loads the image file whole, restores it and writes it into the erased
// flash from address 0 in page-program packets over the link. Expects an
// open device and the FPGA held in reset. NoUpdateText when every byte was
// accepted, else the box that tells the failure; `bytesAcknowledged` grows
// by each chunk the bridge acknowledged.
UpdateText WriteFlashImage(BridgeLink& link, uint32_t& bytesAcknowledged);

#endif

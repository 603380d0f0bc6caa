// The microcontroller's flash as its bootloader serves it, for Zelvane and
// the build tools: 126 pages of 512 bytes from address 0. Pages 0 to 8 hold
// the bootloader itself, so an application may load only the addresses
// 0x1200 to 0xFBFF, pages 9 to 125. An image's signature page carries its
// device code and version at bytes 507 to 509. The values are plain literals
// so that tools in other languages can read them from here (tests/device
// checks tools/dist/dist.py against them). The simulated device keeps its
// own copy.
#ifndef KIT_MCU_FLASH_LAYOUT_H
#define KIT_MCU_FLASH_LAYOUT_H

#include <stdint.h>

static const uint32_t FlashPageSize = 512;
static const uint32_t FlashPageCount = 126;
static const uint32_t BootloaderPageCount = 9;
// Flash addresses an application's data may load: its first and last byte.
static const uint32_t LoadWindowFirst = 0x1200;
static const uint32_t LoadWindowLast = 0xFBFF;

static const uint32_t FlashImageSize = FlashPageSize * FlashPageCount;  // 64,512
// The lowest page an application has; also the signature page after a close.
static const uint32_t FirstApplicationPage = BootloaderPageCount;

// An image's identity, in the last bytes of its signature page (its highest
// used page): offsets within that page.
static const uint32_t ImageDeviceCodeOffset = 507;
static const uint32_t ImageVersionMajorOffset = 508;
static const uint32_t ImageVersionMinorOffset = 509;

static_assert(LoadWindowFirst == FirstApplicationPage * FlashPageSize, "the load window starts above the bootloader");
static_assert(LoadWindowLast == FlashImageSize - 1, "the load window ends at the flash's last byte");
static_assert(ImageVersionMinorOffset < FlashPageSize, "the identity lies within the signature page");

#endif

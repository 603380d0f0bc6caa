// The fixed byte substitution that restores a stored image. Brannic restores
// the FPGA image with ImageDescrambler; Zelvane restores its embedded Intel
// HEX text with RestoreHexTextByte. Both use the one table of DeviceConstants.h.
#ifndef KIT_IMAGE_DESCRAMBLER_H
#define KIT_IMAGE_DESCRAMBLER_H

#include <stdint.h>

// The restored byte: the table's partner for one of the 19 Intel HEX text
// values, every other byte unchanged.
uint8_t ImageDescrambler(uint8_t stored);

// As ImageDescrambler for the 19 text values; every other byte becomes 0.
uint8_t RestoreHexTextByte(uint8_t stored);

#endif

// Fixed facts of the device and its update protocol, shared by both programs,
// the simulated device and the build tools.
#ifndef KIT_DEVICE_FACTS_H
#define KIT_DEVICE_FACTS_H

#include <stdint.h>

// Serial string the bridge reports while the device runs its application.
static const char ApplicationSerial[] = "ZQ01";
// Serial string the bridge reports while the device runs its bootloader.
static const char BootloaderSerial[] = "ZQBLD~";
// The 16 characters that ask the application to start the bootloader.
static const char EnablingPhrase[] = "ENTER BOOTLOADER";

// Written by the bootloader's write-signature command and reported back in
// its information reply after programming.
static const uint16_t ValidationSignature = 0x5AC3;

// The microcontroller's flash-unlock key pair.
static const uint8_t FlashKeyCode1 = 0xE8;
static const uint8_t FlashKeyCode2 = 0xF9;

// The FPGA image file Brannic looks up in the working directory, as narrow
// and as wide text.
#define KIT_FPGA_IMAGE_FILE "ZQ_201201222012.bin"
#define KIT_WIDE_TEXT_(text) L##text
#define KIT_WIDE_TEXT(text) KIT_WIDE_TEXT_(text)
static const char FpgaImageFileName[] = KIT_FPGA_IMAGE_FILE;
static const wchar_t FpgaImageFileNameWide[] = KIT_WIDE_TEXT(KIT_FPGA_IMAGE_FILE);

#endif

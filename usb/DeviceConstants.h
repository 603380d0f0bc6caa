// Build-time constants of the device and its update protocol, shared by both
// programs, the simulated device and the build tools.
#ifndef KIT_DEVICE_CONSTANTS_H
#define KIT_DEVICE_CONSTANTS_H

#include <stdint.h>

// Serial string the bridge reports while the device runs its application.
#define KIT_APPLICATION_SERIAL "ZQ01"
// Serial string the bridge reports while the device runs its bootloader.
#define KIT_BOOTLOADER_SERIAL "ZQBLD~"
// The 16 characters that ask the application to start the bootloader.
#define KIT_ENABLING_PHRASE "ENTER BOOTLOADER"

static const char ApplicationSerial[] = KIT_APPLICATION_SERIAL;
static const char BootloaderSerial[] = KIT_BOOTLOADER_SERIAL;
static const char EnablingPhrase[] = KIT_ENABLING_PHRASE;

// Written by WriteSignature and expected back in DeviceInfo after programming.
static const uint16_t ValidationSignature = 0x5AC3;

// The microcontroller's flash-unlock key pair.
static const uint8_t FlashKeyCode1 = 0xE8;
static const uint8_t FlashKeyCode2 = 0xF9;

// The image substitution: stored byte -> restored byte, over the 19 byte
// values of Intel HEX text (LF, CR, '0'..'9', ':', 'A'..'F').
struct DescramblerPair {
    uint8_t stored;
    uint8_t restored;
};

static const DescramblerPair DescramblerTable[19] = {
    {0x0A, 0x44}, {0x0D, 0x42}, {0x30, 0x41}, {0x31, 0x32}, {0x32, 0x0A},
    {0x33, 0x3A}, {0x34, 0x46}, {0x35, 0x33}, {0x36, 0x43}, {0x37, 0x45},
    {0x38, 0x35}, {0x39, 0x36}, {0x3A, 0x38}, {0x41, 0x31}, {0x42, 0x37},
    {0x43, 0x0D}, {0x44, 0x34}, {0x45, 0x30}, {0x46, 0x39},
};

// The FPGA image file, looked up in the working directory.
#define KIT_FPGA_IMAGE_FILE "ZQ_201201222012.bin"

#endif

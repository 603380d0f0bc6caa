// Zelvane's link to the microcontroller's USB bootloader: the per-run record
// every update step works on, and one operation per bootloader command.
#ifndef KIT_MCU_BOOTLOADER_LINK_H
#define KIT_MCU_BOOTLOADER_LINK_H

#include <stdint.h>

#include <string>

#include "BridgeLink.h"
#include "McuFlashLayout.h"
#include "McuTexts.h"
#include "UsbBridgeLibrary.h"
#include "ZelvanePolicy.h"

// The bootloader's command codes, byte 0 of each packet.
static const uint8_t GetInfoCommand = 0x00;
static const uint8_t SelectPageCommand = 0x01;
static const uint8_t ErasePageCommand = 0x02;
static const uint8_t WriteHalfPageCommand = 0x03;
static const uint8_t ResetCommand = 0x05;
static const uint8_t SetKeysCommand = 0x06;
static const uint8_t WriteSignatureCommand = 0x07;

// The one-byte reply that accepts a command or a half page.
static const uint8_t CommandAccepted = 0x00;

// Reply lengths: the information reply and the page CRC.
static const uint32_t DeviceInfoReplySize = 9;
static const uint32_t PageCrcReplySize = 2;

// The first six bytes of the 32-byte message that asks the application to
// start the bootloader; the enabling phrase follows, then zeros.
static const uint8_t EnterBootloaderHead[6] = {0x00, 0x16, 0xA8, 0x00, 0x00, 0x15};

// Each page of the flash (device/McuFlashLayout.h) is written in two halves.
static const uint32_t HalfPageSize = FlashPageSize / 2;

// One bootloader command packet: its bytes and how many of them are sent.
// The largest is the half-page write: command, half, then the half's bytes.
struct BootloaderPacket {
    uint8_t bytes[2 + HalfPageSize];
    uint32_t length;
};

// The command packets, built without touching the device.
BootloaderPacket BuildGetInfo();
BootloaderPacket BuildSelectPage(uint8_t page);
BootloaderPacket BuildErasePage();
// The half (0 or 1) of `page` of `imageBytes`, the flash image whose byte i
// stands for flash address i.
BootloaderPacket BuildWriteHalfPage(const uint8_t* imageBytes, uint8_t page, uint8_t half);
BootloaderPacket BuildSetKeys(uint8_t key1, uint8_t key2);
// The validation signature, low byte first.
BootloaderPacket BuildWriteSignature(uint16_t signature);
BootloaderPacket BuildReset();

// The bootloader's nine-byte information reply.
struct DeviceInfo {
    uint8_t identity[4];
    uint8_t appVersionMajor;
    uint8_t appVersionMinor;
    uint32_t validationSignature;  // reply bytes 6 (high) and 7 (low)
    uint8_t deviceCode;
};

// The flash image built from the firmware text: byte i stands for flash
// address i; a page is used when at least one of its bytes came from a record.
struct PageImage {
    uint8_t imageBytes[FlashImageSize];
    uint8_t pageUsed[FlashPageCount];
};

// A link with no device, no LinkLock and Zelvane's policy.
BridgeLink NewBootloaderLink();

// One update run's state. Starts with no open device, an empty serial and
// every number zero. The commands are given only its link.
struct BootloaderContext {
    BridgeLink link = NewBootloaderLink();
    uint32_t deviceCount = 0;
    std::string bootloaderSerial;
    DeviceInfo info = {};
    PageImage pageImage = {};
    uint8_t signaturePage = 0;
    uint8_t imageDeviceCode = 0;
    uint8_t imageVersionMajor = 0;
    uint8_t imageVersionMinor = 0;
    // For the run's log: the serial string FindDevice first matched (empty
    // when none was), the first information reply read (firstInfoRead tells
    // whether one came), whether the image's version was read from its
    // signature page, the pages written and CRC-verified so far, and whether
    // a command that changes the flash was sent.
    std::string matchedSerial;
    bool firstInfoRead = false;
    DeviceInfo firstInfo = {};
    bool imageVersionRead = false;
    uint32_t pagesVerified = 0;
    bool flashChangeSent = false;
};

// The commands that show a warning of their own tell it through McuReporter
// when it happens and return its kind, NoMcuText on success; the others
// return true or false and their caller names the failure. Each reply is
// awaited for ZelvaneReplyBoundMs; one that does not come in time is no
// error (it is owed, and dropped before the next packet), but bytes beyond
// a command's reply fail the command (link/BridgeLink.h).

// GetInfoCommand: reads the nine info bytes into `info`. `replied`, when
// given, tells whether a reply was read (false when the wait ran out, which
// is no error, and `info` was left as it was). Fails with InvalidHandleText,
// McuSendFailedText or McuReadFailedText, each told, or with
// McuQueueCheckFailedText, not told.
McuText GetDeviceInfo(BridgeLink& link, DeviceInfo& info, bool* replied = nullptr);
// SelectPageCommand with the page.
bool SelectPage(BridgeLink& link, uint8_t page);
// SelectPage, then ErasePageCommand.
bool ErasePage(BridgeLink& link, uint8_t page);
// Erases the page and writes its 512 bytes of `imageBytes` in two halves
// (WriteHalfPageCommand). `crc` receives the page CRC the device reports;
// `crcReceived` tells whether those two bytes came at all.
bool WritePage(BridgeLink& link, uint8_t page, const uint8_t* imageBytes, uint32_t& crc, bool& crcReceived);
// SetKeysCommand with the two keys.
bool SetKeyCodes(BridgeLink& link, uint8_t key1, uint8_t key2);
// WriteSignatureCommand with the validation signature, low byte first.
bool WriteSignature(BridgeLink& link);
// ResetCommand; awaits no reply. Fails with ResetFailedText.
McuText ResetDevice(BridgeLink& link);
// Sends the 32-byte message that asks the application to start the
// bootloader and awaits its reply, left unread. Fails with
// McuQueueCheckFailedText, told once, when a queue query failed, which ends
// the wait; a write that fails sends nothing and is no error.
McuText SendEnterBootloader(BridgeLink& link, const uint8_t* message32);

#endif

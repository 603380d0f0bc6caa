// Finding the device on the USB bridge in application or bootloader mode,
// switching it into its bootloader, opening it and reading its information.
#ifndef KIT_MCU_DEVICE_DISCOVERY_H
#define KIT_MCU_DEVICE_DISCOVERY_H

#include <stdint.h>

#include "BootloaderLink.h"

// True while the update may go on; its final value chooses the outcome text.
extern bool UpdateGoesOn;
// True when the device SelectDevice picked answered with an application serial.
extern bool DeviceFoundInApplication;

// Serial strings a device in application mode may report: 20 texts of at
// most 9 characters; only entry 0 is filled.
static const int ApplicationSerialEntries = 20;
static const int ApplicationSerialEntrySize = 10;
typedef char ApplicationSerialTable[ApplicationSerialEntries][ApplicationSerialEntrySize];

void BuildApplicationSerialTable(ApplicationSerialTable& table);
// Index of the first entry equal to `serial`, or -1. An empty serial matches
// no entry: a device that does not name itself is not taken for ours.
int MatchApplicationSerial(const ApplicationSerialTable& table, const char* serial);

static const uint32_t EnterBootloaderMessageSize = 32;
void BuildEnterBootloaderMessage(uint8_t* message32);

bool FindDevice(BootloaderContext& context);
void SelectDevice(BootloaderContext& context);
// `replied`, when given, tells whether a fresh information reply was read.
bool ReadDeviceInfo(BootloaderContext& context, bool* replied = nullptr);
void ReportDevices(BootloaderContext& context);
void CloseSelectedDevice(BootloaderContext& context);

#endif

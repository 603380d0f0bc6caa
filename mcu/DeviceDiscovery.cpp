// Device discovery. The device tells its mode only by its serial string: the
// application serial while its application runs, the bootloader serial
// (ending in '~') while its bootloader runs. Bridge devices with any other
// serial are not ours and are passed over.
#include "DeviceDiscovery.h"

#include <stdio.h>
#include <string.h>

#include "DeviceCodes.h"
#include "DeviceFacts.h"
#include "Services.h"
#include "McuTexts.h"

namespace {

bool IsBootloaderStyleSerial(const char* serial) {
    size_t length = strlen(serial);
    return length != 0 && serial[length - 1] == '~';
}

bool ReadSerial(uint32_t index, char* serial) {
    serial[0] = 0;
    bool ok = UsbBridgeLibrary::QueryDeviceString(index, serial, SerialStringOption) == 0;
    serial[DeviceStringSize - 1] = 0;
    return ok;
}

}  // namespace

void BuildApplicationSerialTable(ApplicationSerialTable& table) {
    memset(table, 0, sizeof table);
    for (int i = 0; i < ApplicationSerialEntrySize - 1 && ApplicationSerial[i] != 0; ++i)
        table[0][i] = ApplicationSerial[i];
}

int MatchApplicationSerial(const ApplicationSerialTable& table, const char* serial) {
    if (serial[0] == 0) return -1;
    for (int i = 0; i < ApplicationSerialEntries; ++i)
        if (strcmp(table[i], serial) == 0) return i;
    return -1;
}

void BuildEnterBootloaderMessage(uint8_t* message32) {
    memset(message32, 0, EnterBootloaderMessageSize);
    memcpy(message32, EnterBootloaderHead, sizeof EnterBootloaderHead);
    memcpy(message32 + sizeof EnterBootloaderHead, EnablingPhrase, 16);
}

FoundDevice FindDevice(BootloaderContext& context) {
    ApplicationSerialTable table;
    BuildApplicationSerialTable(table);

    uint32_t count = 0;
    if (UsbBridgeLibrary::CountDevices(&count) != 0) {
        McuReporter.tell(NothingConnectedText);
        return {NothingConnectedText, false};
    }
    char serial[DeviceStringSize];
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadSerial(i, serial)) continue;
        if (strcmp(serial, BootloaderSerial) == 0) {
            if (context.matchedSerial.empty()) context.matchedSerial = serial;
            return {NoMcuText, false};
        }
        if (MatchApplicationSerial(table, serial) < 0) continue;  // not ours
        if (context.matchedSerial.empty()) context.matchedSerial = serial;

        // Ours, running its application: ask it to start the bootloader.
        uint8_t message[EnterBootloaderMessageSize];
        BuildEnterBootloaderMessage(message);
        if (SelectDevice(context).inApplication) {
            // The device leaves its application: from here on the update changes it.
            ReportUpdateProgress(DeviceBeingChanged);
            if (SendEnterBootloader(context.link, message) == NoMcuText) WriteStandardOutput("Bootload is enabled\n");
        }
        // Close whatever the selection opened: a device that came back in its
        // bootloader after the serial read was opened in that mode, and the
        // worker's next SelectDevice would forget the handle.
        CloseSelectedDevice(context);
        return {NoMcuText, true};
    }
    McuReporter.tell(DeviceNotFoundText);
    return {DeviceNotFoundText, false};
}

FoundDevice SelectDevice(BootloaderContext& context) {
    // The first warning of the selection; NoMcuText while it goes on.
    FoundDevice found = {NoMcuText, false};
    ApplicationSerialTable table;
    BuildApplicationSerialTable(table);
    context.bootloaderSerial = BootloaderSerial;
    ForgetDevice(context.link);

    uint32_t count = 0;
    if (UsbBridgeLibrary::CountDevices(&count) != 0) {
        McuReporter.tell(DeviceCountFailedText);
        found.failure = DeviceCountFailedText;
        count = 0;
    }
    bool selected = false;
    uint32_t index = 0;
    char serial[DeviceStringSize];
    for (uint32_t i = 0; i < count && !selected; ++i) {
        if (!ReadSerial(i, serial)) {
            McuReporter.tell(McuSerialUnreadableText);
            return {McuSerialUnreadableText, false};
        }
        if (IsBootloaderStyleSerial(serial)) {
            if (context.bootloaderSerial == serial) {
                selected = true;
                index = i;
            }
        } else if (MatchApplicationSerial(table, serial) >= 0) {
            found.inApplication = true;
            selected = true;
            index = i;
        }
    }
    if (!selected) {
        McuReporter.tell(SelectedDeviceNotFoundText);
        if (found.failure == NoMcuText) found.failure = SelectedDeviceNotFoundText;
    }

    if (found.failure == NoMcuText) {
        char product[DeviceStringSize];
        if (UsbBridgeLibrary::QueryDeviceString(index, product, ProductStringOption) != 0) {
            found.failure = ProductUnreadableText;
        } else if (UsbBridgeLibrary::OpenDevice(index, &context.link.handle) != 0) {
            ForgetDevice(context.link);
            found.failure = OpenFailedText;
        } else if (UsbBridgeLibrary::FlushDevice(context.link.handle, 1, 1) != 0) {
            found.failure = FlushFailedText;
        } else if (!found.inApplication && ReadDeviceInfo(context) != NoMcuText) {
            found.failure = InfoNotReadText;
        }
        if (found.failure != NoMcuText) McuReporter.tell(found.failure);
    }
    if (found.failure != NoMcuText) {
        CloseSelectedDevice(context);
        ReportDevices(context);
    }
    return found;
}

McuText ReadDeviceInfo(BootloaderContext& context, bool* replied) {
    if (replied) *replied = false;
    if (context.link.handle == NoDeviceHandle) return InvalidHandleText;
    bool fresh = false;
    if (GetDeviceInfo(context.link, context.info, &fresh) != NoMcuText) {
        McuReporter.tell(BootloaderVersionUnreadableText);
        return BootloaderVersionUnreadableText;
    }
    if (replied) *replied = fresh;
    if (fresh && !context.firstInfoRead) {
        context.firstInfo = context.info;
        context.firstInfoRead = true;
    }
    char line[64];
    snprintf(line, sizeof line, "Application Version: %u.%u\n",
             static_cast<unsigned>(context.info.appVersionMajor),
             static_cast<unsigned>(context.info.appVersionMinor));
    WriteStandardOutput(line);
    uint8_t page = SignaturePageFor(context.info.deviceCode);
    if (page == 0) {
        McuReporter.tell(BootloaderIncompatibleText);
        return BootloaderIncompatibleText;
    }
    context.signaturePage = page;
    return NoMcuText;
}

void ReportDevices(BootloaderContext& context) {
    context.deviceCount = 0;
    uint32_t inBootloader = 0;
    if (UsbBridgeLibrary::CountDevices(&context.deviceCount) == 0) {
        char serial[DeviceStringSize];
        for (uint32_t i = 0; i < context.deviceCount; ++i) {
            if (!ReadSerial(i, serial)) {
                McuReporter.tell(McuSerialUnreadableText);
                continue;
            }
            if (IsBootloaderStyleSerial(serial)) ++inBootloader;
        }
    }
    char numbers[32];
    snprintf(numbers, sizeof numbers, "%u ", static_cast<unsigned>(context.deviceCount));
    WriteStandardOutput(numbers);
    snprintf(numbers, sizeof numbers, "%u ", static_cast<unsigned>(inBootloader));
    WriteStandardOutput(numbers);
}

McuText CloseSelectedDevice(BootloaderContext& context) {
    McuText failure = NoMcuText;
    if (context.link.handle != NoDeviceHandle && UsbBridgeLibrary::CloseDevice(context.link.handle) != 0) {
        failure = McuHandleNotClosedText;
        McuReporter.tell(failure);
    }
    ForgetDevice(context.link);
    context.signaturePage = FirstApplicationPage;
    return failure;
}

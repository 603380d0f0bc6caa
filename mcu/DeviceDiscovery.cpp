// Device discovery. The device tells its mode only by its serial string: the
// application serial while its application runs, the bootloader serial
// (ending in '~') while its bootloader runs. Bridge devices with any other
// serial are not ours and are passed over. The steps show nothing: they
// return the warnings they met, in order, and stop where one is due before
// more library calls (DeviceDiscovery.h).
#include "DeviceDiscovery.h"

#include <stdio.h>
#include <string.h>

#include "DeviceCodes.h"
#include "DeviceFacts.h"
#include "Services.h"
#include "McuTexts.h"

namespace {

// Adds a warning of the step and, when it is the first of its own, makes it
// the one that ends the step.
void Meet(FoundDevice& found, McuText warning) {
    AddWarning(found.warnings, warning);
    if (found.failure == NoMcuText) found.failure = warning;
}

FoundDevice Ended(McuText failure) {
    FoundDevice found = {};
    Meet(found, failure);
    return found;
}

}  // namespace

void AddWarning(StepWarnings& warnings, McuText id) {
    if (id != NoMcuText && warnings.count < MostStepWarnings) warnings.ids[warnings.count++] = id;
}

// Finds our device by walking the bridge's device indexes and comparing serial strings, then opens
// it and reads its information. FindDevice makes the first pass; for a device still in its
// application it runs SelectDevice to open it, sends the start message and closes it again, so a
// later selection has to open it in its bootloader. SelectDevice leaves the open handle in the
// shared context, and ReadDeviceInfo adds the signature page that ProgramFlash erases and writes
// up to. CloseSelectedDevice undoes both.
bool IsBootloaderStyleSerial(const char* serial) {
    size_t length = strlen(serial);
    return length != 0 && serial[length - 1] == '~';
}

bool ReadDeviceSerial(uint32_t index, char* serial) {
    serial[0] = 0;
    bool ok = UsbBridgeLibrary::QueryDeviceString(index, serial, SerialStringOption) == 0;
    serial[DeviceStringSize - 1] = 0;
    return ok;
}

void BuildApplicationSerialTable(ApplicationSerialTable& table) {
    memset(table, 0, sizeof table);
    // Copies at most 9 characters; the tenth byte keeps its zero from the memset, so each entry
    // can go to strcmp.
    for (int i = 0; i < ApplicationSerialEntrySize - 1 && ApplicationSerial[i] != 0; ++i)
        table[0][i] = ApplicationSerial[i];
}

int MatchApplicationSerial(const ApplicationSerialTable& table, const char* serial) {
    // The unfilled entries are empty strings, so without this test an empty serial would equal one
    // of them.
    if (serial[0] == 0) return -1;
    for (int i = 0; i < ApplicationSerialEntries; ++i)
        if (strcmp(table[i], serial) == 0) return i;
    return -1;
}

void BuildEnterBootloaderMessage(uint8_t* message32) {
    memset(message32, 0, EnterBootloaderMessageSize);
    memcpy(message32, EnterBootloaderHead, sizeof EnterBootloaderHead);
    // 6 head bytes and 16 phrase bytes fill 22 of the 32; the last 10 stay zero.
    memcpy(message32 + sizeof EnterBootloaderHead, EnablingPhrase, 16);
}

FoundDevice FindDevice(BootloaderContext& context) {
    ApplicationSerialTable table;
    BuildApplicationSerialTable(table);

    uint32_t count = 0;
    if (UsbBridgeLibrary::CountDevices(&count) != 0) return Ended(NothingConnectedText);
    char serial[DeviceStringSize];
    for (uint32_t i = 0; i < count; ++i) {
        if (!ReadDeviceSerial(i, serial)) continue;
        if (strcmp(serial, BootloaderSerial) == 0) {
            if (context.matchedSerial.empty()) context.matchedSerial = serial;
            return {};
        }
        if (MatchApplicationSerial(table, serial) < 0) continue;  // not ours
        if (context.matchedSerial.empty()) context.matchedSerial = serial;

        // Ours, running its application: select it and ask it to start the
        // bootloader. A failed selection's warnings, close and report come
        // before the search goes on, so it stops here with them.
        const FoundDevice selected = SelectDevice(context);
        if (selected.failure == NoMcuText) return EndSearchInApplication(context, selected.inApplication);
        FoundDevice stopped = selected;
        stopped.failure = NoMcuText;
        stopped.inApplication = true;
        stopped.searchEndDue = true;
        stopped.selectedInApplication = selected.inApplication;
        return stopped;
    }
    return Ended(DeviceNotFoundText);
}

FoundDevice EndSearchInApplication(BootloaderContext& context, bool selectedInApplication) {
    FoundDevice found = {};
    found.inApplication = true;
    if (selectedInApplication) {
        // The device leaves its application: from here on the update changes it.
        ReportUpdateProgress(DeviceBeingChanged);
        uint8_t message[EnterBootloaderMessageSize];
        BuildEnterBootloaderMessage(message);
        if (SendEnterBootloader(context.link, message) == NoMcuText) WriteStandardOutput("Bootload is enabled\n");
    }
    // Close whatever the selection opened: a device that came back in its
    // bootloader after the serial read was opened in that mode, and the
    // worker's next SelectDevice would forget the handle.
    AddWarning(found.warnings, CloseSelectedDevice(context));
    return found;
}

FoundDevice SelectDevice(BootloaderContext& context) {
    FoundDevice found = {};
    ApplicationSerialTable table;
    BuildApplicationSerialTable(table);
    context.bootloaderSerial = BootloaderSerial;
    ForgetDevice(context.link);

    uint32_t count = 0;
    if (UsbBridgeLibrary::CountDevices(&count) != 0) {
        Meet(found, DeviceCountFailedText);
        count = 0;
    }
    bool selected = false;
    uint32_t index = 0;
    char serial[DeviceStringSize];
    for (uint32_t i = 0; i < count && !selected; ++i) {
        // Ends the selection at once: nothing is open, closed or reported.
        if (!ReadDeviceSerial(i, serial)) return Ended(McuSerialUnreadableText);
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
    if (!selected) Meet(found, SelectedDeviceNotFoundText);

    if (found.failure == NoMcuText) {
        char product[DeviceStringSize];
        if (UsbBridgeLibrary::QueryDeviceString(index, product, ProductStringOption) != 0) {
            Meet(found, ProductUnreadableText);
        } else if (UsbBridgeLibrary::OpenDevice(index, &context.link.handle) != 0) {
            ForgetDevice(context.link);
            Meet(found, OpenFailedText);
        } else if (UsbBridgeLibrary::FlushDevice(context.link.handle, 1, 1) != 0) {
            Meet(found, FlushFailedText);
        } else if (!found.inApplication) {
            const McuText info = ReadDeviceInfo(context);
            if (info != NoMcuText) {
                AddWarning(found.warnings, InfoWarning(info));
                Meet(found, InfoNotReadText);
            }
        }
    }
    // The close and the report come after the warnings: the worker does them.
    found.closeAndReportDue = found.failure != NoMcuText;
    return found;
}

McuText ReadDeviceInfo(BootloaderContext& context, bool* replied) {
    if (replied) *replied = false;
    if (context.link.handle == NoDeviceHandle) return InvalidHandleText;
    bool fresh = false;
    if (GetDeviceInfo(context.link, context.info, &fresh) != NoMcuText) return BootloaderVersionUnreadableText;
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
    if (page == 0) return BootloaderIncompatibleText;
    context.signaturePage = page;
    return NoMcuText;
}

McuText InfoWarning(McuText readInfo) { return readInfo == InvalidHandleText ? NoMcuText : readInfo; }

McuText CloseSelectedDevice(BootloaderContext& context) {
    McuText failure = NoMcuText;
    if (context.link.handle != NoDeviceHandle && UsbBridgeLibrary::CloseDevice(context.link.handle) != 0)
        failure = McuHandleNotClosedText;
    ForgetDevice(context.link);
    context.signaturePage = FirstApplicationPage;
    return failure;
}

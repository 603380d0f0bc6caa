#include "McuTestSupport.h"

#include <stdio.h>


#include "DeviceFacts.h"
#include "DeviceDiscovery.h"
#include "EmbeddedFirmware.h"
#include "ImageDescrambler.h"
#include "LinkLockWatch.h"

namespace mcutest {

sim::DeviceSpec OurDevice(bool inBootloader, uint8_t deviceCode) {
    sim::DeviceSpec device;
    device.serial = ApplicationSerial;
    device.startInBootloader = inBootloader;
    device.deviceCode = deviceCode;
    return device;
}

sim::DeviceSpec ForeignDevice(const std::string& serial) {
    sim::DeviceSpec device;
    device.serial = serial;
    device.product = "Other Bridge";
    return device;
}

sim::Scenario ScenarioOf(const std::vector<sim::DeviceSpec>& devices) {
    sim::Scenario scenario;
    scenario.devices = devices;
    return scenario;
}

std::string Record(uint8_t type, uint32_t address, const std::vector<uint8_t>& data,
                   const std::string& separator) {
    char buffer[16];
    // The sum covers length, both address bytes, type and data, modulo 256. For FillRecord(0x1200,
    // 0x3C) it is 0x10 + 0x12 = 0x22, and sixteen 0x3C bytes bring it to 0xE2, so the record ends
    // in 1E.
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::string text;
    snprintf(buffer, sizeof buffer, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF, type);
    text += buffer;
    for (uint8_t value : data) {
        snprintf(buffer, sizeof buffer, "%02X", value);
        text += buffer;
        sum = static_cast<uint8_t>(sum + value);
    }
    // The cast matters when the sum is 0: 0x100 would otherwise print as three digits instead of
    // 00.
    snprintf(buffer, sizeof buffer, "%02X", static_cast<uint8_t>(0x100 - sum));
    return text + buffer + separator;
}

std::string FillRecord(uint32_t address, uint8_t fill) {
    return Record(0, address, std::vector<uint8_t>(16, fill));
}

std::string FirmwareText(uint8_t signaturePage, uint8_t deviceCode, uint8_t major, uint8_t minor) {
    // These are the last 16 bytes of the page, from offset 496, so byte 507 is tail[11]. Pages
    // above 127 would wrap in the record's 16-bit address.
    std::vector<uint8_t> tail(16, 0xFF);
    tail[507 - 496] = deviceCode;
    tail[508 - 496] = major;
    tail[509 - 496] = minor;
    return FillRecord(9 * 512, 0x3C) + Record(0, signaturePage * 512u + 496, tail) + ":00000001FF\n";
}

std::vector<uint8_t> Scramble(const std::string& text) {
    std::vector<uint8_t> out;
    for (unsigned char c : text) out.push_back(ImageScrambler(c));
    return out;
}

std::string RestoredEmbeddedFirmware() {
    std::string text;
    for (uint32_t i = 0; i < EmbeddedFirmwareLength; ++i)
        text += static_cast<char>(RestoreHexTextByte(EmbeddedFirmware[i]));
    return text;
}

uint32_t CallsSince(sim::Operation op, uint32_t before) {
    return sim::CallsMade(op) - before;
}

std::vector<int> SelectedPages() {
    std::vector<int> pages;
    for (const sim::RecordEntry& entry : sim::Record())
        if (entry.what == sim::EntryPacket && entry.kind == sim::PacketSelectPage)
            pages.push_back(sim::PacketBytes(entry)[1]);
    return pages;
}

void StartWorld(const sim::Scenario& scenario, bool withLock) {
    if (LinkLockExists()) DestroyLinkLock();
    sim::Reset(scenario);
    fake::ResetShell();
    TakeLinkLockBreaches();
    if (withLock) CreateLinkLock();
}

void OpenIndex(BootloaderContext& context, uint32_t index) {
    ForgetDevice(context.link);
    ASSERT_EQ(0u, UsbBridgeLibrary::OpenDevice(index, &context.link.handle));
    ASSERT_EQ(0u, UsbBridgeLibrary::FlushDevice(context.link.handle, 1, 1));
}

void McuTest::TearDown() {
    if (LinkLockExists()) DestroyLinkLock();
    EXPECT_EQ(std::vector<std::string>(), TakeLinkLockBreaches());
}

}  // namespace mcutest

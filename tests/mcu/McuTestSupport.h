// Shared helpers of Zelvane's tests: scenarios for the simulated device,
// Intel HEX text building, and a fixture that gives every test a fresh world,
// a fresh shell record and (for the step-level tests) the LinkLock.
#ifndef KIT_TESTS_MCU_SUPPORT_H
#define KIT_TESTS_MCU_SUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "BootloaderLink.h"
#include "RecordingShell.h"
#include "Sim.h"

// The commands as the tests drive them, each given the context's link.
inline McuText GetDeviceInfo(BootloaderContext& c, bool* replied = nullptr) {
    return GetDeviceInfo(c.link, c.info, replied);
}
inline bool SelectPage(BootloaderContext& c, uint8_t page) { return SelectPage(c.link, page); }
inline bool ErasePage(BootloaderContext& c, uint8_t page) { return ErasePage(c.link, page); }
inline bool WritePage(BootloaderContext& c, uint8_t page, const uint8_t* imageBytes, uint32_t& crc,
                      bool& crcReceived) {
    return WritePage(c.link, page, imageBytes, crc, crcReceived);
}
inline bool SetKeyCodes(BootloaderContext& c, uint8_t key1, uint8_t key2) { return SetKeyCodes(c.link, key1, key2); }
inline bool WriteSignature(BootloaderContext& c) { return WriteSignature(c.link); }
inline McuText ResetDevice(BootloaderContext& c) { return ResetDevice(c.link); }
inline McuText SendEnterBootloader(BootloaderContext& c, const uint8_t* message32) {
    return SendEnterBootloader(c.link, message32);
}

namespace mcutest {

// A device of ours: in application mode, or in its bootloader.
sim::DeviceSpec OurDevice(bool inBootloader, uint8_t deviceCode = 0x84);
// A bridge device that is not ours; it never answers a packet.
sim::DeviceSpec ForeignDevice(const std::string& serial);
sim::Scenario ScenarioOf(const std::vector<sim::DeviceSpec>& devices);

// One Intel HEX record with its checksum, followed by `separator`.
std::string Record(uint8_t type, uint32_t address, const std::vector<uint8_t>& data,
                   const std::string& separator = "\n");
// A data record of 16 bytes of `fill` at `address`.
std::string FillRecord(uint32_t address, uint8_t fill);
// A text whose highest used page is `signaturePage`, carrying `deviceCode`
// and the version at bytes 507..509, plus data in page 9, and an EOF record.
std::string FirmwareText(uint8_t signaturePage, uint8_t deviceCode, uint8_t major, uint8_t minor);
// The stored form of a restored text (inverse of the image substitution).
std::vector<uint8_t> Scramble(const std::string& text);
// The embedded firmware restored, as text.
std::string RestoredEmbeddedFirmware();

// Library calls of one kind made since `before` (a CallsMade snapshot).
uint32_t CallsSince(sim::Operation op, uint32_t before);
// Pages named by select-page packets, in the order the device saw them.
std::vector<int> SelectedPages();

// Fresh world from `scenario`, fresh shell record. `withLock` creates the
// LinkLock, as the worker would around the steps under test.
void StartWorld(const sim::Scenario& scenario, bool withLock);
// Opens bus index `index` directly and flushes it, as SelectDevice would.
void OpenIndex(BootloaderContext& context, uint32_t index);

// Table rows print as their name in test output; a test file brings this in
// with `using mcutest::operator<<;` inside the namespace of its rows.
template <typename Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    return os << row.name;
}

// Fixture for the step-level tests: the world is started by each test with
// Start(); the lock is destroyed and its breaches are checked at the end.
class McuTest : public ::testing::Test {
protected:
    void Start(const sim::Scenario& scenario) { StartWorld(scenario, true); }
    void TearDown() override;
    BootloaderContext context;
};

}  // namespace mcutest

#endif

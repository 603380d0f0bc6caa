// Power cuts: every device leaves the bus and comes back; what is in RAM is
// lost, what is in flash is kept, and flash work under way is cut short as
// sim/Power.cpp tables it.
#include <gtest/gtest.h>

#include <functional>

#include "DeviceFacts.h"
#include "SimTestSupport.h"

using namespace simtest;

namespace {

const Bytes Keys = {0x06, 0xE8, 0xF9};
const Bytes ReadStatus = {0x01, 0x01, 0xE0, 0x05};
const Bytes WriteEnable = {0x00, 0x04, 0xE0, 0x06};
const Bytes ChipErase = {0x00, 0x04, 0xE0, 0xC7};

// Lets `us` pass, then makes a call, at which due events take effect.
void Pass(uint64_t us) {
    sim::AdvanceUs(us);
    Count();
}

// The phases the record shows for the scenario's power cuts, one per device.
std::vector<sim::CutPhase> PhasesSeen() {
    std::vector<sim::CutPhase> phases;
    for (const sim::RecordEntry& entry : sim::Record())
        if (entry.what == sim::EntryFault && entry.fault == sim::FaultPowerCut) phases.push_back(entry.phase);
    return phases;
}

Bytes McuPage(uint32_t page) {
    const std::vector<uint8_t>& flash = sim::McuFlash(0);
    return Bytes(flash.begin() + page * 512, flash.begin() + page * 512 + 512);
}

TEST(PowerCut, EveryDeviceLeavesAndComesBackWithItsRamLostAndItsFlashKept) {
    Start("device serial=ZQ01 app-version=1.3 latency-us=100\ndevice serial=XK42\n"
          "power-cut at-ms 100 off-ms 300\n");
    uint32_t h = Open(0);
    Exchange(h, {0x01, 0x01, 0xD5}, 1);
    Exchange(h, {0x01, 0x01, 0xC1}, 1);
    Exchange(h, PageProgram(0, {0x11, 0x22, 0x33}), 1);
    Exchange(h, WriteEnable, 1);
    ASSERT_TRUE(sim::FpgaHeldInReset(0));
    EXPECT_EQ(Bytes{0x02}, Exchange(h, ReadStatus, 1)) << "the write-enable latch is set";

    Pass(100 * 1000 - sim::NowUs());
    EXPECT_EQ(0u, Count());
    EXPECT_EQ(sim::StatusDeviceNotFound, sim::WriteDevice(h, ReadStatus.data(), 4, 0));
    Pass(299 * 1000);
    EXPECT_EQ(0u, Count());
    Pass(1000);
    ASSERT_EQ(2u, Count());
    EXPECT_EQ("ZQ01", Serial(0));
    EXPECT_EQ("XK42", Serial(1));
    EXPECT_FALSE(sim::FpgaHeldInReset(0)) << "the FPGA's reset line is lost with the power";
    EXPECT_EQ((Bytes{0x11, 0x22, 0x33, 0xFF}), Bytes(sim::FpgaFlash(0).begin(), sim::FpgaFlash(0).begin() + 4));
    uint32_t again = Open(0);
    EXPECT_EQ(Bytes{0x00}, Exchange(again, ReadStatus, 1)) << "the latch is lost with the power";
    EXPECT_EQ((std::vector<sim::CutPhase>{sim::CutIdle, sim::CutIdle}), PhasesSeen());
}

// The microcontroller starts its application only when its stored signature
// is valid, whatever mode it was in before the cut.
TEST(PowerCut, TheMicrocontrollerPowersUpByItsSignature) {
    struct {
        const char* device;
        const char* serialAfter;
    } cases[] = {
        {"device mode=bootloader app-version=1.3\n", "ZQ01"},
        {"device mode=application app-version=erased\n", BootloaderSerial},
        {"device mode=bootloader app-version=erased\n", BootloaderSerial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        Start(std::string(c.device) + "power-cut at-ms 10 off-ms 50\n");
        Pass(60 * 1000);
        ASSERT_EQ(1u, Count());
        EXPECT_EQ(c.serialAfter, Serial(0));
    }
}

// An unplugged device has no power to lose and stays off; a user's power
// cycle plugs it in again.
TEST(PowerCut, AnUnpluggedDeviceStaysOffUntilAPowerCycle) {
    Start("device\ndevice\nunplug 1 at-ms 10\npower-cut at-ms 20 off-ms 100\n");
    Pass(200 * 1000);
    EXPECT_EQ(1u, Count());
    EXPECT_FALSE(sim::Attached(1));
    EXPECT_EQ((std::vector<sim::CutPhase>{sim::CutIdle, sim::CutUnplugged}), PhasesSeen());
    sim::PowerCycle(50);
    EXPECT_EQ(0u, Count());
    Pass(50 * 1000);
    EXPECT_EQ(2u, Count());
}

struct CutCase {
    const char* name;
    std::string scenario;
    std::function<void(uint32_t handle)> drive;   // the packets before and up to the cut
    sim::CutPhase phase;
    std::function<void()> check;                  // the flash after the device is back
    const char* serialAfter;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutInsideWork : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutInsideWork, LeavesTheFlashAsTabled) {
    const CutCase& c = GetParam();
    Start(c.scenario);
    uint32_t h = Open(0);
    c.drive(h);
    Pass(2 * 1000 * 1000);  // the cut, and a second without power
    ASSERT_EQ(1u, Count());
    EXPECT_EQ(c.serialAfter, Serial(0));
    EXPECT_EQ(std::vector<sim::CutPhase>{c.phase}, PhasesSeen());
    c.check();
}

const std::string Fpga = "device latency-us=1000 erase-ms=1000 flash-size=64K app-version=1.3\n";
const std::string Mcu = "device mode=bootloader latency-us=100 app-version=1.3 device-code=0x84\n";
const std::string McuErased = "device mode=bootloader latency-us=100 app-version=erased device-code=0x84\n";

void EraseAndWriteFirstHalf(uint32_t h) {
    static const uint8_t zeros[256] = {0};
    Exchange(h, Keys, 1);
    Exchange(h, {0x01, 20}, 1);
    Exchange(h, {0x02}, 20);
    Write(h, WriteHalf(0, zeros));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CutInsideWork,
    ::testing::Values(
        // Half-way through the erase time: sectors 0 to 7 of 16 erased, the
        // rest as it was before the erase.
        CutCase{"chip erase", Fpga + "power-cut at-packet chip-erase 1 after-us 500000\n",
                [](uint32_t h) {
                    Exchange(h, PageProgram(0, {0x12}), 2);
                    Exchange(h, PageProgram(0xF000, {0x34}), 2);
                    Exchange(h, WriteEnable, 2);
                    Write(h, ChipErase);
                },
                sim::CutInChipErase,
                [] {
                    EXPECT_EQ(0xFF, sim::FpgaFlash(0)[0]);
                    EXPECT_EQ(0x34, sim::FpgaFlash(0)[0xF000]);
                    EXPECT_FALSE(sim::FlashBusy(0));
                },
                "ZQ01"},
        CutCase{"chip erase that has ended", Fpga + "power-cut at-packet chip-erase 1 after-us 1000000\n",
                [](uint32_t h) {
                    Exchange(h, PageProgram(0xF000, {0x34}), 2);
                    Exchange(h, WriteEnable, 2);
                    Write(h, ChipErase);
                },
                sim::CutIdle, [] { EXPECT_EQ(0xFF, sim::FpgaFlash(0)[0xF000]); }, "ZQ01"},
        // Inside the program: each byte between FF and 00, and not all of
        // them programmed.
        CutCase{"page program", Fpga + "power-cut at-packet page-program 1 after-us 500\n",
                [](uint32_t h) { Write(h, PageProgram(64, Bytes(32, 0x00))); }, sim::CutInPageProgram,
                [] {
                    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
                    int programmed = 0;
                    for (int i = 64; i < 96; ++i) programmed += flash[i] == 0x00;
                    EXPECT_LT(programmed, 32);
                    EXPECT_EQ(0xFF, flash[96]);
                },
                "ZQ01"},
        CutCase{"page program that has ended", Fpga + "power-cut at-packet page-program 1 after-us 1000\n",
                [](uint32_t h) { Write(h, PageProgram(64, Bytes(32, 0x00))); }, sim::CutIdle,
                [] {
                    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
                    EXPECT_EQ(Bytes(32, 0x00), Bytes(flash.begin() + 64, flash.begin() + 96));
                },
                "ZQ01"},
        // The signature page's erase cut short: the page undefined and the
        // signature gone, so the device stays in its bootloader.
        CutCase{"page erase", Mcu + "power-cut at-packet erase-page 1 after-us 5000\n",
                [](uint32_t h) {
                    Exchange(h, Keys, 1);
                    Exchange(h, {0x01, 124}, 1);
                    Write(h, {0x02});
                },
                sim::CutInPageErase,
                [] {
                    Bytes page = McuPage(124);
                    EXPECT_NE(Bytes(512, 0xFF), page);
                    EXPECT_NE(0x84, page[507]) << "the old contents are gone";
                    EXPECT_EQ(0xFFFF, sim::StoredSignature(0));
                    EXPECT_FALSE(sim::McuKeysSet(0));
                },
                BootloaderSerial},
        CutCase{"page write", Mcu + "power-cut at-packet write-half 1 after-us 1000\n", EraseAndWriteFirstHalf,
                sim::CutInPageWrite,
                [] {
                    Bytes page = McuPage(20);
                    Bytes written(256, 0x00);
                    written.resize(512, 0xFF);
                    EXPECT_NE(written, page);
                    EXPECT_NE(Bytes(512, 0xFF), page);
                    EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
                },
                "ZQ01"},
        // Between the halves nothing of the page is in RAM: the first half
        // is written, the second still erased.
        CutCase{"between the two halves", Mcu + "power-cut at-packet write-half 1 after-us 3000\n",
                EraseAndWriteFirstHalf, sim::CutIdle,
                [] {
                    Bytes written(256, 0x00);
                    written.resize(512, 0xFF);
                    EXPECT_EQ(written, McuPage(20));
                },
                "ZQ01"},
        CutCase{"signature write", McuErased + "power-cut at-packet write-signature 1 after-us 500\n",
                [](uint32_t h) {
                    Exchange(h, Keys, 1);
                    Write(h, {0x07, 0xC3, 0x5A});
                },
                sim::CutInSignatureWrite, [] { EXPECT_EQ(0xFFC3, sim::StoredSignature(0)); }, BootloaderSerial},
        CutCase{"signature write that has ended", McuErased + "power-cut at-packet write-signature 1 after-us 1000\n",
                [](uint32_t h) {
                    Exchange(h, Keys, 1);
                    Write(h, {0x07, 0xC3, 0x5A});
                },
                sim::CutIdle, [] { EXPECT_EQ(ValidationSignature, sim::StoredSignature(0)); }, "ZQ01"},
        // At the packet's arrival: the packet is lost.
        CutCase{"at the signature packet itself", McuErased + "power-cut at-packet write-signature 1\n",
                [](uint32_t h) {
                    Exchange(h, Keys, 1);
                    Write(h, {0x07, 0xC3, 0x5A});
                },
                sim::CutIdle, [] { EXPECT_EQ(0xFFFF, sim::StoredSignature(0)); }, BootloaderSerial}));

TEST(PowerCut, AfterClearFaultsNothingIsInjected) {
    Start("device stays-busy=yes erase-ms=100 latency-us=100\nfail count 2\npower-cut at-ms 100000\n");
    uint32_t h = Open(0);
    Exchange(h, WriteEnable, 1);
    Exchange(h, ChipErase, 1);
    EXPECT_TRUE(sim::FlashBusy(0));
    sim::ClearFaults();
    uint32_t count = 0;
    EXPECT_EQ(sim::StatusSuccess, sim::CountDevices(&count)) << "the second count would have failed";
    Pass(100 * 1000);
    EXPECT_FALSE(sim::FlashBusy(0)) << "the erase ends after its erase time";
    Pass(200 * 1000 * 1000);
    EXPECT_TRUE(sim::Attached(0));
    EXPECT_TRUE(PhasesSeen().empty());
}

TEST(PowerCut, TheTickCounterCanBeSetAnywhere) {
    Start("device\n");
    sim::AdvanceUs(5000);
    sim::SetTickCountNow(0xFFFFFFF0u);
    EXPECT_EQ(0xFFFFFFF0u, sim::TickCountNow());
    sim::AdvanceUs(20 * 1000);
    EXPECT_EQ(4u, sim::TickCountNow());
}

}  // namespace

// The microcontroller's bootloader and its flash.
#include <gtest/gtest.h>

#include "DeviceFacts.h"
#include "SimTestSupport.h"

using namespace simtest;

namespace {

// Drives the simulated bootloader packet by packet and checks its replies, its flash and its
// stored signature. Each test starts a scenario, opens device 0 and sends commands whose first
// byte picks the action. Commands that change flash are refused until the key packet has been
// accepted, and an erase also needs a page that the select command took. Keys and selected page
// are device state, so the order of packets within a test matters. Time is simulated and moves
// only as the tests let it pass.
const Bytes Keys = {0x06, 0xE8, 0xF9};
// Same command as Keys with zero key bytes. It takes the keys back, so a later signature write is
// refused with 0x03.
const Bytes NoKeys = {0x06, 0x00, 0x00};

TEST(Bootloader, GetInfoReportsTheOldApplicationAndItsSignature) {
    Start("device mode=bootloader identity=ZQBL device-code=0x83 app-version=2.7\n");
    uint32_t h = Open(0);
    EXPECT_EQ((Bytes{'Z', 'Q', 'B', 'L', 2, 7, 0x5A, 0xC3, 0x83}), Exchange(h, {0x00}));
    // The device code also lies in flash, at offset 507 of 512-byte page 62 for this device: 62 *
    // 512 + 507 = 32251.
    EXPECT_EQ(0x83, sim::McuFlash(0)[62 * 512 + 507]);
}

TEST(Bootloader, GetInfoOfAnErasedApplication) {
    Start("device mode=bootloader device-code=0x81 app-version=erased\n");
    uint32_t h = Open(0);
    EXPECT_EQ((Bytes{'Z', 'Q', 'B', 'L', 0xFF, 0xFF, 0xFF, 0xFF, 0x81}), Exchange(h, {0x00}));
}

struct CommandCase {
    const char* name;
    // True sends Keys ahead of everything in `before`, so a NoKeys packet there can revoke them.
    bool keys;
    std::vector<Bytes> before;   // sent first, replies dropped
    Bytes packet;
    // Empty when the device must stay silent.
    Bytes reply;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name for the
// parameter.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class BootloaderCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(BootloaderCommand, IsAnsweredAsTheTableSays) {
    Start("device mode=bootloader latency-us=500 app-version=1.0\n");
    uint32_t h = Open(0);
    const CommandCase& c = GetParam();
    if (c.keys) Exchange(h, Keys);
    for (const Bytes& packet : c.before) Exchange(h, packet);
    EXPECT_EQ(c.reply, Exchange(h, c.packet)) << c.name;
}

// All 256 bytes are zero. The table compares only the status reply to half 0, so the contents do
// not affect its result.
const uint8_t Ones[256] = {0};

// Pages 9 and 125 are accepted while 8 and 126 are refused, which pins both ends of the selectable
// range. Selecting needs no keys. A refused select leaves no page chosen: after {0x01, 3} the
// erase still answers 0x02, as it does with no select at all. The last case starts with 0x01 like
// a select but is three bytes long, and gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Table, BootloaderCommand,
    ::testing::Values(
        CommandCase{"select page 9", false, {}, {0x01, 9}, {0x00}},
        CommandCase{"select page 125", false, {}, {0x01, 125}, {0x00}},
        CommandCase{"select bootloader page 8", false, {}, {0x01, 8}, {0x01}},
        CommandCase{"select page 126", false, {}, {0x01, 126}, {0x01}},
        CommandCase{"erase without keys", false, {{0x01, 20}}, {0x02}, {0x02}},
        CommandCase{"erase without a page", true, {}, {0x02}, {0x02}},
        CommandCase{"erase after a refused select", true, {{0x01, 3}}, {0x02}, {0x02}},
        CommandCase{"erase", true, {{0x01, 20}}, {0x02}, {0x00}},
        CommandCase{"write half without keys", false, {{0x01, 20}}, WriteHalf(0, Ones), {0x04, 0x04}},
        CommandCase{"write half 0", true, {{0x01, 20}}, WriteHalf(0, Ones), {0x00, 0x00}},
        CommandCase{"write signature without keys", false, {}, {0x07, 0xC3, 0x5A}, {0x03}},
        CommandCase{"keys cleared again", true, {NoKeys}, {0x07, 0xC3, 0x5A}, {0x03}},
        CommandCase{"write signature", true, {}, {0x07, 0xC3, 0x5A}, {0x00}},
        CommandCase{"set keys", false, {}, Keys, {0x00}},
        CommandCase{"bridge packet in bootloader mode", false, {}, {0x01, 0x01, 0xD5}, {}}));

TEST(Bootloader, WrittenPageReportsTheCrcOfTheFlashPage) {
    Start("device mode=bootloader latency-us=0\n");
    uint32_t h = Open(0);
    uint8_t half[256];
    for (int i = 0; i < 256; ++i) half[i] = uint8_t(i);
    Exchange(h, Keys);
    Exchange(h, {0x01, 40});
    // The erase itself takes 10 ms even with zero latency, so the wait has to be longer than that.
    EXPECT_EQ(Bytes{0x00}, Exchange(h, {0x02}, 20));
    EXPECT_EQ((Bytes{0x00, 0x00}), Exchange(h, WriteHalf(0, half)));
    // CRC-16/KERMIT of bytes 0..255 twice.
    EXPECT_EQ((Bytes{0x00, 0x00, 0x49, 0x97}), Exchange(h, WriteHalf(1, half)));
    // Half 1 starts 256 bytes into the page, and its byte 0x7F holds the value 0x7F.
    EXPECT_EQ(0x7F, sim::McuFlash(0)[40 * 512 + 256 + 0x7F]);

    // Written again without an erase: bits only clear, and the CRC is of what the page now holds.
    uint8_t zeros[256] = {0};
    Exchange(h, {0x01, 40});
    Exchange(h, WriteHalf(0, zeros));
    // Half 1 gets the bytes it already holds and stays as it was, while half 0 is now all zero.
    // The CRC therefore covers 256 zeros followed by 0..255, and its high byte, sent first, is no
    // longer 0x49.
    Bytes second = Exchange(h, WriteHalf(1, half));
    ASSERT_EQ(4u, second.size());
    EXPECT_NE(0x49, second[2]);
    EXPECT_EQ(0x00, sim::McuFlash(0)[40 * 512 + 0x7F]);
}

TEST(Bootloader, ErasingTheSignaturePageForgetsTheSignature) {
    Start("device mode=bootloader latency-us=0 device-code=0x84 app-version=1.2\n");
    uint32_t h = Open(0);
    ASSERT_EQ(0x5AC3, sim::StoredSignature(0));
    Exchange(h, Keys);
    // Page 123 is the neighbour just below the signature page; erasing it must leave the signature
    // alone.
    Exchange(h, {0x01, 123});
    Exchange(h, {0x02});
    EXPECT_EQ(0x5AC3, sim::StoredSignature(0));
    Exchange(h, {0x01, 124});
    Exchange(h, {0x02});
    EXPECT_EQ(0xFFFF, sim::StoredSignature(0));
    // The version reads FF FF as well, so it was lost with the same page. The device code is still
    // reported after the erase.
    EXPECT_EQ((Bytes{'Z', 'Q', 'B', 'L', 0xFF, 0xFF, 0xFF, 0xFF, 0x84}), Exchange(h, {0x00}));
    // The signature travels low byte first, so 0x34, 0x12 is stored as 0x1234. The info reply
    // sends it high byte first. The keys set earlier still hold, and a value other than 0x5AC3 is
    // accepted too.
    EXPECT_EQ(Bytes{0x00}, Exchange(h, {0x07, 0x34, 0x12}));
    EXPECT_EQ(0x1234, sim::StoredSignature(0));
}

TEST(Bootloader, PageEraseTakesItsTime) {
    Start("device mode=bootloader latency-us=1000\n");
    uint32_t h = Open(0);
    Exchange(h, Keys);
    Exchange(h, {0x01, 30});
    // Sent with Write so that the test alone moves the clock: 10000 us of erase plus 1000 us of
    // latency puts the reply at exactly 11000 us.
    Write(h, {0x02});
    sim::AdvanceUs(10999);
    EXPECT_EQ(0u, Waiting(h));
    sim::AdvanceUs(1);
    EXPECT_EQ(1u, Waiting(h));
}

// After a reset the bootloader starts the application only when the stored
// signature is valid; otherwise the device comes back in its bootloader.
TEST(Bootloader, ResetLeavesTheBusAndComesBackByTheSignature) {
    struct {
        const char* scenario;
        const char* serialAfter;
    } cases[] = {
        {"device mode=bootloader reset-ms=500 app-version=1.3\n", "ZQ01"},
        {"device mode=bootloader reset-ms=500 app-version=erased\n", BootloaderSerial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Start(c.scenario);
        uint32_t h = Open(0);
        Exchange(h, Keys, 0);
        Write(h, {0x05});
        EXPECT_EQ(0u, Count());
        // The handle is still open, but its device has left the bus, so the write fails at once.
        EXPECT_EQ(sim::StatusDeviceNotFound, sim::WriteDevice(h, "\x00", 1, 0));
        sim::AdvanceUs(499 * 1000);
        EXPECT_EQ(0u, Count());
        sim::AdvanceUs(1000);
        ASSERT_EQ(1u, Count());
        EXPECT_EQ(c.serialAfter, Serial(0));
        // The keys were set before the reset and must not survive it.
        EXPECT_FALSE(sim::McuKeysSet(0));
        // The handle from before the reset can still be closed after the device has come back.
        EXPECT_EQ(sim::StatusSuccess, sim::CloseDevice(h));
    }
}

}  // namespace

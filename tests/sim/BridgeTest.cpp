// The bridge's command interpreter and the SPI flash behind it.
#include <gtest/gtest.h>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

// Sends raw packets to a simulated bridge and checks the reply bytes, when they arrive and what
// they leave in the flash. Each test starts the simulator from a line of device settings and opens
// device 0 before it exchanges packets. The table pairs single packets with their replies, an
// empty reply meaning silence; the later tests send sequences in which the write latch, the busy
// time and the page bounds matter.
struct PacketCase {
    const char* name;
    Bytes packet;
    Bytes reply;
};

// GoogleTest finds this overload through the namespace of PacketCase, so it must stay beside the
// struct; without it a case would be printed as raw bytes.
void PrintTo(const PacketCase& c, std::ostream* os) { *os << c.name; }

class BridgePacket : public ::testing::TestWithParam<PacketCase> {};

TEST_P(BridgePacket, IsAnsweredAsTheTableSays) {
    Start("device latency-us=1000\n");
    uint32_t h = Open(0);
    EXPECT_EQ(GetParam().reply, Exchange(h, GetParam().packet)) << GetParam().name;
}

// Flash commands that change something are answered with the negated low byte of the packet's sum:
// write enable gives 00+04+E0+06 = 0xEA -> 0x16. Their second byte is the whole packet's length,
// so 0x05 on four bytes gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Table, BridgePacket,
    ::testing::Values(
        PacketCase{"select speed", {0x01, 0x01, 0xD5}, {0xD5}},
        PacketCase{"fpga reset active", {0x01, 0x01, 0xC1}, {0xC1}},
        PacketCase{"fpga normal", {0x01, 0x01, 0xC0}, {0xC0}},
        PacketCase{"write enable", {0x00, 0x04, 0xE0, 0x06}, {0x16}},
        PacketCase{"chip erase", {0x00, 0x04, 0xE0, 0xC7}, {0x55}},
        PacketCase{"read status, idle", {0x01, 0x01, 0xE0, 0x05}, {0x00}},
        // 00+0B+E7+02+00+00+60+01+02+03+04 = 0x15E -> 0xA2
        PacketCase{"page program", PageProgram(0x60, {1, 2, 3, 4}), {0xA2}},
        PacketCase{"unknown mode byte", {0x01, 0x01, 0xC2}, {}},
        PacketCase{"length byte wrong", {0x00, 0x05, 0xE0, 0x06}, {}},
        PacketCase{"page program with a wrong length byte", {0x00, 0x09, 0xE7, 0x02, 0, 0, 0, 0xAA}, {}},
        PacketCase{"bootloader command in application mode", {0x00}, {}}));

TEST(Bridge, ReplyArrivesAfterTheLatencyOnly) {
    Start("device latency-us=1000\n");
    uint32_t h = Open(0);
    Write(h, {0x01, 0x01, 0xD5});
    // Stops one microsecond short of the 1000 us latency, so the next step lands exactly on the
    // arrival time.
    sim::AdvanceUs(999);
    EXPECT_EQ(0u, Waiting(h));
    sim::AdvanceUs(1);
    EXPECT_EQ(1u, Waiting(h));
    EXPECT_EQ(Bytes{0xD5}, ReadAll(h));
    EXPECT_EQ(0u, Waiting(h));
}

TEST(Bridge, ChipEraseNeedsTheLatchAndKeepsTheFlashBusyForTheEraseTime) {
    Start("device latency-us=0 flash-size=4K erase-ms=8000\n");
    uint32_t h = Open(0);
    ASSERT_EQ(Bytes{0xA2}, Exchange(h, PageProgram(0x60, {1, 2, 3, 4}), 0));

    // Without write enable the erase is answered but does nothing.
    EXPECT_EQ(Bytes{0x55}, Exchange(h, {0x00, 0x04, 0xE0, 0xC7}, 0));
    // The byte programmed above is still there, which also shows that page program needs no
    // separate write enable.
    EXPECT_EQ(0x01, sim::FpgaFlash(0)[0x60]);
    EXPECT_FALSE(sim::FlashBusy(0));

    EXPECT_EQ(Bytes{0x16}, Exchange(h, {0x00, 0x04, 0xE0, 0x06}, 0));
    EXPECT_EQ(Bytes{0x02}, Exchange(h, {0x01, 0x01, 0xE0, 0x05}, 0));   // latch set
    EXPECT_EQ(Bytes{0x55}, Exchange(h, {0x00, 0x04, 0xE0, 0xC7}, 0));
    EXPECT_EQ(0xFF, sim::FpgaFlash(0)[0x60]);
    // The 7990 here and the 10 of the next exchange add up to the 8000 of erase-ms, so the last
    // status read is the first to find the flash idle.
    EXPECT_EQ(Bytes{0x01}, Exchange(h, {0x01, 0x01, 0xE0, 0x05}, 7990));  // busy, latch cleared

    // Programming while busy is ignored.
    EXPECT_EQ(Bytes{0xA2}, Exchange(h, PageProgram(0x60, {1, 2, 3, 4}), 10));
    EXPECT_EQ(0xFF, sim::FpgaFlash(0)[0x60]);
    EXPECT_EQ(Bytes{0x00}, Exchange(h, {0x01, 0x01, 0xE0, 0x05}, 0));
}

TEST(Bridge, FlashThatStaysBusyNeverReportsIdle) {
    Start("device latency-us=0 flash-size=4K stays-busy=yes\n");
    uint32_t h = Open(0);
    Exchange(h, {0x00, 0x04, 0xE0, 0x06}, 0);
    Exchange(h, {0x00, 0x04, 0xE0, 0xC7}, 0);
    // One simulated hour is 3,600,000,000 us, too large for a 32-bit int, hence the ull suffix.
    sim::AdvanceUs(3600ull * 1000 * 1000);
    EXPECT_EQ(Bytes{0x01}, Exchange(h, {0x01, 0x01, 0xE0, 0x05}, 0));
}

TEST(Bridge, ProgrammingOnlyClearsBitsAndWrapsInsideTheFlashPage) {
    Start("device latency-us=0 flash-size=4K\n");
    uint32_t h = Open(0);
    Exchange(h, PageProgram(0x10, {0xF0, 0x0F}), 0);
    Exchange(h, PageProgram(0x10, {0x3C, 0xFF}), 0);
    // Old and new bytes are ANDed: 0xF0 & 0x3C = 0x30, while programming 0xFF leaves 0x0F as it
    // was.
    EXPECT_EQ(0x30, sim::FpgaFlash(0)[0x10]);
    EXPECT_EQ(0x0F, sim::FpgaFlash(0)[0x11]);

    // Four bytes from 0x1FE: two at the end of page 1, two at its start.
    Exchange(h, PageProgram(0x1FE, {0xA1, 0xA2, 0xA3, 0xA4}), 0);
    EXPECT_EQ(0xA1, sim::FpgaFlash(0)[0x1FE]);
    EXPECT_EQ(0xA2, sim::FpgaFlash(0)[0x1FF]);
    EXPECT_EQ(0xA3, sim::FpgaFlash(0)[0x100]);
    EXPECT_EQ(0xA4, sim::FpgaFlash(0)[0x101]);
    // Without the wrap, 0xA3 would have landed here.
    EXPECT_EQ(0xFF, sim::FpgaFlash(0)[0x200]);

    // Beyond the flash: answered, nothing written anywhere.
    std::vector<uint8_t> before = sim::FpgaFlash(0);
    // 4K ends at 0xFFF, so 0x1000 is the first address outside. The data byte 0x00 clears every
    // bit, so a stray write would show in the comparison.
    Bytes reply = Exchange(h, PageProgram(0x1000, {0x00}), 0);
    EXPECT_EQ(1u, reply.size());
    EXPECT_EQ(before, sim::FpgaFlash(0));
}

TEST(Bridge, ForeignDeviceAnswersStringsButNoPackets) {
    Start("device serial=XY99 product=Other\n");
    EXPECT_EQ("XY99", Serial(0));
    char product[256];
    ASSERT_EQ(sim::StatusSuccess, sim::QueryDeviceString(0, product, 2));
    EXPECT_STREQ("Other", product);
    uint32_t h = Open(0);
    EXPECT_EQ(sim::StatusSuccess, sim::FlushDevice(h, 1, 1));
    EXPECT_EQ(Bytes{}, Exchange(h, {0x01, 0x01, 0xD5}));
    // The packet is not even counted, so the silence is more than a missing reply.
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketSelectSpeed));
    EXPECT_EQ(sim::StatusSuccess, sim::CloseDevice(h));
}

TEST(Bridge, FlushDropsRepliesThatHaveNotArrivedYet) {
    Start("device latency-us=1000\n");
    uint32_t h = Open(0);
    Write(h, {0x01, 0x01, 0xD5});
    sim::AdvanceUs(500);
    // Flushes halfway through the latency; the 5000 us that follow would be ample for a reply
    // still on its way.
    ASSERT_EQ(sim::StatusSuccess, sim::FlushDevice(h, 1, 1));
    sim::AdvanceUs(5000);
    EXPECT_EQ(0u, Waiting(h));
}

}  // namespace

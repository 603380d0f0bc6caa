// Packets changed on their way into the device: the device acts on what
// arrived and its checksum or page CRC tells so.
#include <gtest/gtest.h>

#include "SimTestSupport.h"

using namespace simtest;

namespace {

uint8_t Checksum(const Bytes& packet) {
    uint32_t sum = 0;
    for (uint8_t b : packet) sum += b;
    return static_cast<uint8_t>(0u - sum);
}

std::vector<sim::RecordEntry> InboundFaults() {
    std::vector<sim::RecordEntry> faults;
    for (const sim::RecordEntry& e : sim::Record())
        if (e.what == sim::EntryFault && e.fault == sim::FaultInbound) faults.push_back(e);
    return faults;
}

const sim::RecordEntry* LastPacket() {
    const sim::RecordEntry* last = nullptr;
    for (const sim::RecordEntry& e : sim::Record())
        if (e.what == sim::EntryPacket) last = &e;
    return last;
}

const Bytes Data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

struct ProgramCase {
    const char* name;
    const char* fault;      // the scenario's inbound line
    uint32_t programs;      // page programs of Data at 0x100 sent in turn
    Bytes flash;            // the flash at 0x100 afterwards
    bool fired;             // the fault changed a byte
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class InboundPageProgram : public ::testing::TestWithParam<ProgramCase> {};

// Every program gets the checksum of the bytes that arrived; the changed one
// therefore not the checksum of the packet sent.
TEST_P(InboundPageProgram, TheDeviceProgramsWhatArrivedAndItsChecksumTellsSo) {
    const ProgramCase& c = GetParam();
    Start(std::string("device latency-us=100 flash-size=64K\n") + c.fault + "\n");
    uint32_t h = Open(0);
    const Bytes sent = PageProgram(0x100, Data);
    for (uint32_t k = 1; k <= c.programs; ++k) {
        const Bytes reply = Exchange(h, sent);
        ASSERT_EQ(1u, reply.size()) << "program " << k;
        const sim::RecordEntry* packet = LastPacket();
        ASSERT_NE(nullptr, packet);
        const Bytes arrived = sim::PacketBytes(*packet);
        EXPECT_EQ(Checksum(arrived), reply[0]) << "program " << k;
        const bool changedHere = c.fired && k == 1;
        EXPECT_EQ(changedHere, arrived != sent) << "program " << k;
        EXPECT_EQ(changedHere, reply[0] != Checksum(sent)) << "program " << k;
        EXPECT_EQ(sim::PacketCarriedOut, packet->fate);
        EXPECT_EQ(sim::PacketPageProgram, packet->kind);
    }
    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
    EXPECT_EQ(c.flash, Bytes(flash.begin() + 0x100, flash.begin() + 0x108));
    EXPECT_EQ(c.fired ? 1u : 0u, InboundFaults().size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, InboundPageProgram,
    ::testing::Values(
        ProgramCase{"bits set in a data byte", "inbound page-program 1 9 set 0xFF", 1,
                    {0x12, 0x34, 0xFF, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, true},
        ProgramCase{"set bits mended by the resend", "inbound page-program 1 9 set 0xFF", 2, Data, true},
        ProgramCase{"a cleared bit stays after a resend", "inbound page-program 1 7 xor 0x02", 2,
                    {0x10, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, true},
        ProgramCase{"a flipped bit that was clear is mended", "inbound page-program 1 7 xor 0x01", 2, Data, true},
        ProgramCase{"bits already set: no change", "inbound page-program 1 14 set 0xF0", 1, Data, false},
        ProgramCase{"a byte beyond the packet: no change", "inbound page-program 1 15 xor 0xFF", 1, Data, false},
        ProgramCase{"another packet's number: no change", "inbound page-program 2 9 xor 0xFF", 1, Data, false}));

TEST(InboundFault, AFlippedDataBitIsKeptByTheFlashAndNamedInTheRecord) {
    Start("device latency-us=100 flash-size=64K\ninbound page-program 1 8 xor 0x04\n");
    uint32_t h = Open(0);
    const Bytes sent = PageProgram(0x40, Data);
    Exchange(h, sent);
    Exchange(h, sent);
    // 0x34 arrived as 0x30 and was programmed; the resend cannot set its bit again.
    EXPECT_EQ(0x30, sim::FpgaFlash(0)[0x41]);
    EXPECT_EQ(0x56, sim::FpgaFlash(0)[0x42]);
    const std::vector<sim::RecordEntry> faults = InboundFaults();
    ASSERT_EQ(1u, faults.size());
    EXPECT_EQ(sim::PacketPageProgram, faults[0].kind);
    EXPECT_EQ(1u, faults[0].nth);
    EXPECT_EQ(8u, faults[0].byte);
    EXPECT_EQ(0x34, faults[0].was);
    EXPECT_EQ(0x30, faults[0].now);
}

TEST(InboundFault, APacketChangedIntoAnotherIsCarriedOutAsThatOne) {
    // "hold the FPGA in reset" arrives as "release it".
    Start("device latency-us=100\ninbound fpga-mode 1 2 xor 0x01\n");
    uint32_t h = Open(0);
    EXPECT_EQ(Bytes{0xC0}, Exchange(h, {0x01, 0x01, 0xC1}));
    EXPECT_FALSE(sim::FpgaHeldInReset(0));
    EXPECT_EQ(Bytes{0xC1}, Exchange(h, {0x01, 0x01, 0xC1}));
    EXPECT_TRUE(sim::FpgaHeldInReset(0));
    EXPECT_EQ(2u, sim::PacketsSeen(sim::PacketFpgaMode));
}

TEST(InboundFault, APacketChangedIntoNoneTheDeviceKnowsGetsNoReply) {
    // The length byte of a page program no longer says its length.
    Start("device latency-us=100 flash-size=64K\ninbound page-program 1 1 xor 0x01\n");
    uint32_t h = Open(0);
    EXPECT_EQ(Bytes{}, Exchange(h, PageProgram(0, Data)));
    EXPECT_EQ(sim::PacketNotUnderstood, LastPacket()->fate);
    EXPECT_EQ(0xFF, sim::FpgaFlash(0)[0]);
    // Counted as sent: the second page program is the second.
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketPageProgram));
    EXPECT_EQ(1u, Exchange(h, PageProgram(0, Data)).size());
    EXPECT_EQ(0x12, sim::FpgaFlash(0)[0]);
}

TEST(InboundFault, AChangedHalfPageIsWrittenAndThePageCrcTellsSo) {
    uint8_t first[256], second[256];
    for (int i = 0; i < 256; ++i) {
        first[i] = static_cast<uint8_t>(i * 3 + 1);
        second[i] = static_cast<uint8_t>(255 - i);
    }
    uint32_t crcs[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        // Run 0 clean; run 1 with byte 10 of the first half flipped on its way in.
        Start(run ? "device mode=bootloader latency-us=100\ninbound write-half 1 12 xor 0x80\n"
                  : "device mode=bootloader latency-us=100\n");
        uint32_t h = Open(0);
        Exchange(h, {0x06, 0xE8, 0xF9});
        Exchange(h, {0x01, 20});
        EXPECT_EQ(Bytes{0x00}, Exchange(h, {0x02}));
        EXPECT_EQ((Bytes{0x00, 0x00}), Exchange(h, WriteHalf(0, first)));
        const Bytes reply = Exchange(h, WriteHalf(1, second));
        ASSERT_EQ(4u, reply.size());
        EXPECT_EQ(0x00, reply[0]);
        crcs[run] = reply[2] * 256u + reply[3];
        EXPECT_EQ(run ? (first[10] ^ 0x80) : first[10], sim::McuFlash(0)[20 * 512 + 10]);
        EXPECT_EQ(run ? 1u : 0u, InboundFaults().size());
    }
    EXPECT_NE(crcs[0], crcs[1]);
}

TEST(InboundFault, ARefusedHalfPageWritesNothing) {
    // The half's number arrives beyond the page: the bootloader refuses it.
    Start("device mode=bootloader latency-us=100\ninbound write-half 1 1 set 0x80\n");
    uint32_t h = Open(0);
    Exchange(h, {0x06, 0xE8, 0xF9});
    Exchange(h, {0x01, 20});
    Exchange(h, {0x02});
    EXPECT_EQ((Bytes{0x04, 0x04}), Exchange(h, WriteHalf(0, Bytes(256, 0x00).data())));
    EXPECT_EQ(sim::PacketIgnored, LastPacket()->fate);
    EXPECT_EQ(0xFF, sim::McuFlash(0)[20 * 512]);
}

TEST(InboundFault, ClearedFaultsChangeNothing) {
    Start("device latency-us=100 flash-size=64K\ninbound page-program 1 9 set 0xFF\n");
    sim::ClearFaults();
    uint32_t h = Open(0);
    const Bytes sent = PageProgram(0, Data);
    EXPECT_EQ(Bytes{Checksum(sent)}, Exchange(h, sent));
    EXPECT_EQ(0x56, sim::FpgaFlash(0)[2]);
    EXPECT_TRUE(InboundFaults().empty());
}

}  // namespace

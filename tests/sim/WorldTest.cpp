// The bus, bootloader entry, injected faults and the native binding.
#include <gtest/gtest.h>

#include "LinkLockWatch.h"
#include "NativeBinding.h"
#include "Services.h"
#include "SimTestSupport.h"
#include "UsbBridgeLibrary.h"

using namespace simtest;

namespace {

// Follows one device through the whole switch: answer waiting, answer taken, gone 10 ms later,
// back 800 ms after that. It returns at bus index 0 although it left from index 1, which moves
// XY99 up to index 1.
TEST(BootloaderEntry, DeviceLeavesAndComesBackAsTheBootloaderAtItsComebackIndex) {
    Start("device serial=XY99\n"
          "device latency-us=1000 reenumerate-ms=800 comeback-index=0\n");
    ASSERT_EQ("ZQ01", Serial(1));
    uint32_t h = Open(1);
    Write(h, EnterBootloaderMessage());
    sim::AdvanceUs(50 * 1000);
    EXPECT_EQ(2u, Count()) << "it waits until the PC has taken its answer";
    EXPECT_EQ(Bytes{0x00}, ReadAll(h));
    // 9999 us and then 1 us pin the departure to exactly 10000 us after the read; the 50 ms spent
    // before the read don't count towards it.
    sim::AdvanceUs(9999);
    EXPECT_EQ(2u, Count());
    sim::AdvanceUs(1);        // 10 ms after the PC took its answer
    EXPECT_EQ(1u, Count());
    uint32_t waiting = 0;
    // The handle outlives the device: queries on it report the device as not found, but it still
    // has to be closed and that succeeds.
    EXPECT_EQ(sim::StatusDeviceNotFound, sim::QueryReceiveQueue(h, &waiting, 0));
    EXPECT_EQ(sim::StatusSuccess, sim::CloseDevice(h));
    sim::AdvanceUs(799 * 1000);
    EXPECT_EQ(1u, Count());
    sim::AdvanceUs(1000);
    ASSERT_EQ(2u, Count());
    EXPECT_EQ("ZQBLD~", Serial(0));
    EXPECT_EQ("XY99", Serial(1));
    // InBootloader and BusIndexOf take the device's number in the scenario, not its bus index.
    // Device 1 is the second `device` line, now found at bus index 0.
    EXPECT_TRUE(sim::InBootloader(1));
    EXPECT_EQ(0, sim::BusIndexOf(1));
}

// A queue query that counts the answer takes it too, and so does closing the
// handle: the application then leaves 10 ms later.
TEST(BootloaderEntry, AnswerCountedOrHandleClosedStartsTheBootloader) {
    for (bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closed" : "counted");
        Start("device latency-us=1000\n");
        uint32_t h = Open(0);
        Write(h, EnterBootloaderMessage());
        // The answer arrives after 1000 us, so at 2000 us it is there to be counted, and the 10 ms
        // start from the count or the close.
        sim::AdvanceUs(2000);
        if (byClose) EXPECT_EQ(sim::StatusSuccess, sim::CloseDevice(h));
        else EXPECT_EQ(1u, Waiting(h));
        sim::AdvanceUs(9999);
        EXPECT_EQ(1u, Count());
        sim::AdvanceUs(1);
        EXPECT_EQ(0u, Count());
    }
}

// The phrase differs only in its last letter, a small r. The packet is still counted as a
// bootloader entry, but it gets no answer and the device stays on the bus under its old serial.
TEST(BootloaderEntry, WrongPhraseIsIgnored) {
    Start("device\n");
    uint32_t h = Open(0);
    EXPECT_EQ(Bytes{}, Exchange(h, EnterBootloaderMessage("ENTER BOOTLOADEr"), 2000));
    EXPECT_EQ(1u, Count());
    EXPECT_EQ("ZQ01", Serial(0));
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketEnterBootloader));
}

TEST(BootloaderEntry, DeviceThatNeverComesBack) {
    Start("device reenumerate-ms=never\n");
    uint32_t h = Open(0);
    EXPECT_EQ(Bytes{0x00}, Exchange(h, EnterBootloaderMessage(), 5));
    // An hour of simulated time. The ull suffix matters: 3600 * 1000 * 1000 is 3.6e9, more than a
    // 32-bit int holds.
    sim::AdvanceUs(3600ull * 1000 * 1000);
    EXPECT_EQ(0u, Count());
    EXPECT_FALSE(sim::Attached(0));
}

// The first reply is due at 1 + 2500 = 2501 ms. The second packet goes out at 2000 ms and would be
// answered at 2001, but its reply queues behind the late one, so nothing waits at 2500 ms and both
// bytes are there at 2501.
TEST(Faults, LateReplyIsTakenByTheNextExchange) {
    Start("device latency-us=1000\nreply fpga-mode 1 late 2500\n");
    uint32_t h = Open(0);
    EXPECT_EQ(Bytes{}, Exchange(h, {0x01, 0x01, 0xC1}, 2000));
    // Bytes arrive in order: the late C1 comes first, the next reply right behind it.
    Write(h, {0x01, 0x01, 0xC0});
    sim::AdvanceUs(500 * 1000);
    EXPECT_EQ(0u, Waiting(h));
    sim::AdvanceUs(1000);
    EXPECT_EQ((Bytes{0xC1, 0xC0}), ReadAll(h));
}

TEST(Faults, WrongAndMissingReplies) {
    Start("device mode=bootloader latency-us=0 app-version=1.1\n"
          "reply get-info 2 wrong\nreply write-half 2 nocrc\nreply set-keys 1 none\n");
    uint32_t h = Open(0);
    EXPECT_EQ(Bytes{}, Exchange(h, {0x06, 0xE8, 0xF9}));
    EXPECT_TRUE(sim::McuKeysSet(0));   // the packet did its work; only its reply was lost
    EXPECT_EQ((Bytes{'Z', 'Q', 'B', 'L', 1, 1, 0x5A, 0xC3, 0x84}), Exchange(h, {0x00}));
    // A wrong reply is the right one with each byte XORed with 0x5A: 0x5A becomes 0x00 and 0xC3
    // becomes 0x99. The length stays the same, so only the content gives it away.
    EXPECT_EQ((Bytes{'Z' ^ 0x5A, 'Q' ^ 0x5A, 'B' ^ 0x5A, 'L' ^ 0x5A, 1 ^ 0x5A, 1 ^ 0x5A, 0x00, 0x99, 0x84 ^ 0x5A}),
              Exchange(h, {0x00}));
    uint8_t half[256] = {0};
    Exchange(h, {0x01, 50});
    EXPECT_EQ((Bytes{0x00, 0x00}), Exchange(h, WriteHalf(0, half)));
    EXPECT_EQ((Bytes{0x00, 0x00}), Exchange(h, WriteHalf(1, half)));
}

// The read in Exchange is the first, so the fault hits the direct read after it. That one reports
// success with 0 bytes and leaves C1 queued for the third read.
TEST(Faults, ZeroReadConsumesNothing) {
    Start("device latency-us=0\nzero-read 2\n");
    uint32_t h = Open(0);
    Exchange(h, {0x01, 0x01, 0xD5});
    Write(h, {0x01, 0x01, 0xC1});
    uint8_t byte = 0;
    // Starts at 99 so that the 0 checked below must have been written by the call.
    uint32_t read = 99;
    EXPECT_EQ(sim::StatusSuccess, sim::ReadDevice(h, &byte, 1, &read));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(1u, Waiting(h));
    EXPECT_EQ(Bytes{0xC1}, ReadAll(h));
}

TEST(Faults, UnplugAtAPacketLosesThatPacket) {
    Start("device mode=bootloader latency-us=0\nunplug 0 at-packet select-page 2\n");
    uint32_t h = Open(0);
    EXPECT_EQ(Bytes{0x00}, Exchange(h, {0x01, 20}));
    uint32_t written = 0;
    // The write reports success even though the device drops off at this very packet; the loss
    // shows only in the calls that follow. The handle can then be closed once, and a second close
    // finds it invalid.
    EXPECT_EQ(sim::StatusSuccess, sim::WriteDevice(h, "\x01\x15", 2, &written));
    EXPECT_EQ(0u, Count());
    uint32_t waiting = 0;
    EXPECT_EQ(sim::StatusDeviceNotFound, sim::QueryReceiveQueue(h, &waiting, 0));
    EXPECT_EQ(sim::StatusSuccess, sim::CloseDevice(h));
    EXPECT_EQ(sim::StatusInvalidHandle, sim::CloseDevice(h));
}

// The times count from the start of the scenario: still there at 99999 us, gone at 100000, and
// back 200 ms later at 300 ms.
TEST(Faults, UnplugAndPlugAtTimes) {
    Start("device mode=bootloader\nunplug 0 at-ms 100\nplug 0 at-ms 300\n");
    sim::AdvanceUs(99999);
    EXPECT_EQ(1u, Count());
    sim::AdvanceUs(1);
    EXPECT_EQ(0u, Count());
    sim::AdvanceUs(200 * 1000);
    ASSERT_EQ(1u, Count());
    EXPECT_EQ("ZQBLD~", Serial(0));
}

// `fail count 2 times 2` fails calls 2 and 3, while calls 1 and 4 succeed. The log names each
// failure by the number of the call, not by its place in the row.
TEST(Faults, CallFaultFailsTheKthCallsInARow) {
    Start("device\nfail count 2 times 2\n");
    uint32_t count = 0;
    EXPECT_EQ(sim::StatusSuccess, sim::CountDevices(&count));
    EXPECT_EQ(sim::StatusInjectedFailure, sim::CountDevices(&count));
    EXPECT_EQ(sim::StatusInjectedFailure, sim::CountDevices(&count));
    EXPECT_EQ(sim::StatusSuccess, sim::CountDevices(&count));
    EXPECT_NE(std::string::npos, sim::LogText().find("fault: count call 3 fails"));
}

// Three kinds of misuse give three different codes: an index past the last device, unknown flags,
// and a handle that was never given out. The failed open leaves no handle behind, as the count of
// 1 after the good one shows.
TEST(Handles, NeverOpenedOrOutOfRange) {
    Start("device\n");
    uint32_t handle = 0, count = 0;
    char buffer[256];
    EXPECT_EQ(sim::StatusDeviceNotFound, sim::OpenDevice(1, &handle));
    EXPECT_EQ(sim::StatusDeviceNotFound, sim::QueryDeviceString(1, buffer, 0));
    EXPECT_EQ(sim::StatusInvalidParameter, sim::QueryDeviceString(0, buffer, 7));
    EXPECT_EQ(sim::StatusInvalidHandle, sim::QueryReceiveQueue(0xFFFFFFFFu, &count, 0));
    EXPECT_EQ(sim::StatusInvalidHandle, sim::CloseDevice(0xFFFFFFFFu));
    uint32_t h = Open(0);
    EXPECT_EQ(1u, sim::OpenHandles());
    sim::CloseDevice(h);
    EXPECT_EQ(0u, sim::OpenHandles());
}

TEST(Log, RecordsPacketsAndRepliesButCompressesPolls) {
    Start("device latency-us=1000\n");
    uint32_t h = Open(0);
    Write(h, {0x00, 0x04, 0xE0, 0x06});
    // Polls come every 2 us and the reply is due at 1000 us, so poll 500 is the first to see it.
    // Poll 1 is logged, polls 2 to 499 repeat it, and these are the 498 the log folds into one
    // line.
    for (int i = 0; i < 1000; ++i) {
        sim::AdvanceUs(2);
        Waiting(h);
    }
    ReadAll(h);
    const std::string log = sim::LogText();
    EXPECT_NE(std::string::npos, log.find("[00 04 E0 06] write-enable -> reply 16 due 1.000"));
    EXPECT_NE(std::string::npos, log.find("queue h=1 -> 1 waiting (after 498 polls unchanged)"));
    EXPECT_LT(sim::Log().size(), 12u);
}

// ------------------------------------------------------------------ record

struct Seen {
    sim::EntryKind what;
    uint32_t device;
    uint32_t handle;
    sim::PacketFate fate;
    sim::PacketKind kind;
    // Empty for an open, which carries no packet.
    Bytes bytes;
};

bool operator==(const Seen& a, const Seen& b) {
    return a.what == b.what && a.device == b.device && a.handle == b.handle && a.fate == b.fate && a.kind == b.kind &&
           a.bytes == b.bytes;
}

// gtest uses this to print entries when a comparison fails. The bytes go out as int, in decimal,
// because a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    out << "{what " << s.what << " dev" << s.device << " h=" << s.handle << " fate " << s.fate << " "
        << sim::PacketKindName(s.kind) << " [";
    for (uint8_t b : s.bytes) out << " " << int(b);
    return out << " ]}";
}

// Reduces the record to opens and packets in their order and drops the other entries. Opens get a
// fixed fate and kind, so the expected list can spell them out the same way.
std::vector<Seen> OpensAndPackets() {
    std::vector<Seen> seen;
    for (const sim::RecordEntry& e : sim::Record()) {
        if (e.what == sim::EntryDeviceOpened)
            seen.push_back(Seen{e.what, e.device, e.handle, sim::PacketCarriedOut, sim::PacketKindCount, {}});
        else if (e.what == sim::EntryPacket)
            seen.push_back(Seen{e.what, e.device, e.handle, e.fate, e.kind, sim::PacketBytes(e)});
    }
    return seen;
}

// Drives packets into each fate in turn: foreign, carried out, ignored, not understood and lost.
// The XY99 device is the foreign one; its packet is recorded with its bytes but without a kind.
TEST(Record, EveryPacketWithWhatBecameOfIt) {
    Start("device serial=XY99\n"
          "device latency-us=0 erase-ms=100\n"
          "unplug 1 at-packet read-status 1\n");
    const uint32_t foreign = Open(0), ours = Open(1);
    Exchange(foreign, {0x01, 0x01, 0xD5});
    Exchange(ours, {0x01, 0x01, 0xD5});
    Exchange(ours, {0x00, 0x04, 0xE0, 0xC7});   // no write enable before it
    Exchange(ours, {0x00, 0x04, 0xE0, 0x06});
    Exchange(ours, {0x00, 0x04, 0xE0, 0xC7});
    const Bytes program = {0x00, 0x08, 0xE7, 0x02, 0x00, 0x00, 0x10, 0xAB};
    // Exchange let 50 ms pass after the erase packet, so 50 of the erase's 100 ms are still to run
    // and the program packet is ignored.
    Exchange(ours, program);                    // while the erase runs
    Exchange(ours, {0x01, 0x02, 0xD5});
    // Write without a read: this first read-status packet unplugs the device, yet the write itself
    // succeeds.
    Write(ours, {0x01, 0x01, 0xE0, 0x05});

    using sim::EntryPacket;
    const std::vector<Seen> expected = {
        {sim::EntryDeviceOpened, 0, foreign, sim::PacketCarriedOut, sim::PacketKindCount, {}},
        {sim::EntryDeviceOpened, 1, ours, sim::PacketCarriedOut, sim::PacketKindCount, {}},
        {EntryPacket, 0, foreign, sim::PacketForeign, sim::PacketKindCount, {0x01, 0x01, 0xD5}},
        {EntryPacket, 1, ours, sim::PacketCarriedOut, sim::PacketSelectSpeed, {0x01, 0x01, 0xD5}},
        {EntryPacket, 1, ours, sim::PacketIgnored, sim::PacketChipErase, {0x00, 0x04, 0xE0, 0xC7}},
        {EntryPacket, 1, ours, sim::PacketCarriedOut, sim::PacketWriteEnable, {0x00, 0x04, 0xE0, 0x06}},
        {EntryPacket, 1, ours, sim::PacketCarriedOut, sim::PacketChipErase, {0x00, 0x04, 0xE0, 0xC7}},
        {EntryPacket, 1, ours, sim::PacketIgnored, sim::PacketPageProgram, program},
        {EntryPacket, 1, ours, sim::PacketNotUnderstood, sim::PacketKindCount, {0x01, 0x02, 0xD5}},
        {EntryPacket, 1, ours, sim::PacketLost, sim::PacketReadStatus, {0x01, 0x01, 0xE0, 0x05}},
    };
    EXPECT_EQ(expected, OpensAndPackets());
    EXPECT_EQ(1u, sim::Record()[1].index) << "opened at bus index 1";
}

// Faults are recorded in the order they fire, not the order of the scenario: the reply fault comes
// before the zero read because the packet is written first. Timed faults carry nth 0.
TEST(Record, FaultsAsTheyFire) {
    Start("device mode=bootloader latency-us=0\n"
          "fail count 2 times 2\nzero-read 1\nreply get-info 1 late 5\n"
          "unplug 0 at-ms 100\nplug 0 at-ms 200\n");
    Count();
    // Calls 2 and 3 are the ones set to fail, so they are made directly; Count() expects success.
    sim::CountDevices(0);
    sim::CountDevices(0);
    uint32_t h = Open(0);
    Write(h, {0x00});
    uint8_t buffer[16];
    uint32_t read = 0;
    sim::ReadDevice(h, buffer, sizeof buffer, &read);
    // One step passes both timed events, yet each is recorded at its own time, 100 and 200 ms, not
    // at 300.
    sim::AdvanceUs(300 * 1000);
    Count();

    std::vector<std::string> fired;
    for (const sim::RecordEntry& e : sim::Record()) {
        if (e.what != sim::EntryFault) continue;
        std::string text;
        switch (e.fault) {
        case sim::FaultCall: text = std::string("call ") + sim::OperationName(e.op); break;
        case sim::FaultZeroRead: text = "zero-read dev" + std::to_string(e.device); break;
        case sim::FaultReply: text = std::string("reply ") + sim::PacketKindName(e.kind); break;
        case sim::FaultUnplug: text = "unplug dev" + std::to_string(e.device); break;
        case sim::FaultPlug: text = "plug dev" + std::to_string(e.device); break;
        }
        fired.push_back(text + " " + std::to_string(e.nth) + " at " + std::to_string(e.atUs / 1000));
    }
    EXPECT_EQ((std::vector<std::string>{"call count 2 at 0", "call count 3 at 0", "reply get-info 1 at 0",
                                        "zero-read dev0 1 at 0", "unplug dev0 0 at 100", "plug dev0 0 at 200"}),
              fired);
}

// Either switch, SetLogging or the second argument of SetLogSink, stops the record. Both settings
// outlast Start, so the test turns each on again before it ends; what happened meanwhile isn't
// filled in later.
TEST(Record, KeptOnlyWhileTheLogIsKept) {
    Start("device\n");
    Open(0);
    // The device came on the bus at the start, then was opened.
    ASSERT_EQ(2u, sim::Record().size());
    EXPECT_EQ(sim::EntryDeviceEvent, sim::Record()[0].what);
    EXPECT_EQ(sim::EntryDeviceOpened, sim::Record()[1].what);
    sim::SetLogging(false);
    Start("device\n");
    Open(0);
    sim::SetLogging(true);
    EXPECT_TRUE(sim::Record().empty());
    sim::SetLogSink(nullptr, false);
    Start("device\n");
    Open(0);
    sim::SetLogSink(nullptr, true);
    EXPECT_TRUE(sim::Record().empty());
}

// ------------------------------------------------------------------ native binding

class Binding : public ::testing::Test {
protected:
    void SetUp() override {
        CreateLinkLock();
        // Drops breaches left from before, so that the check in TearDown speaks for this test
        // alone.
        TakeLinkLockBreaches();
    }
    // Runs after a failed assertion too, so a deadline doesn't reach the next test. Breaches are
    // checked last, which takes in those from destroying the lock.
    void TearDown() override {
        sim::SetVirtualDeadlineUs(0);
        if (LinkLockExists()) DestroyLinkLock();
        EXPECT_TRUE(TakeLinkLockBreaches().empty());
    }
};

// Eight calls at 250 us make 2000 us, or 2 ticks, and 0xFFFFFFFE + 2 wraps to 0. The microsecond
// clock starts at 0 and doesn't wrap with it.
TEST_F(Binding, CallsCostTimeAndTheTickCounterWraps) {
    Start("tick-start 0xFFFFFFFE\ncall-cost-us 250\ndevice\n");
    uint32_t count = 0;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(0u, UsbBridgeLibrary::CountDevices(&count));
    EXPECT_EQ(2000u, sim::NowUs());
    EXPECT_EQ(0u, TickCount());
    Pause(2);
    EXPECT_EQ(4000u, sim::NowUs());
    EXPECT_EQ(2u, TickCount());
}

TEST_F(Binding, DeadlineStopsPausesAndCallsAndLeavesTheLock) {
    Start("device\n");
    sim::SetVirtualDeadlineUs(1000);
    // Asks for 2000 us against a deadline of 1000 and still returns; the deadline is felt by the
    // next pause and the next call, which throw.
    Pause(2);
    EXPECT_THROW(Pause(1), sim::DeadlineReached);
    uint32_t count = 0;
    EXPECT_THROW(UsbBridgeLibrary::CountDevices(&count), sim::DeadlineReached);
    EXPECT_FALSE(LinkLockHeldByThisThread());
}

}  // namespace

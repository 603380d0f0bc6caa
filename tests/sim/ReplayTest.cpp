// The replay device against a small recording written by hand: the recorded
// answers in order, queue polls answered by the recorded reply delay, and
// the first call off the recorded path named with its line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Sim.h"

namespace {

// A session as the recorder writes it; the high-resolution counter runs at 1 MHz.
const char Recording[] =
    "SiUSBXp-trace 1\n"
    "note qpc-frequency 1000000\n"
    "call 100 0 7 CountDevices -> 0 count=1\n"                                            // line 3
    "call 100 10 7 QueryDeviceString index=0 option=0 -> 0 text=\"ZQ01\"\n"               // 4
    "call 100 20 7 OpenDevice index=0 -> 0 handle=5\n"                                    // 5
    "call 100 30 7 WriteDevice handle=5 count=3 overlapped=0 bytes=0101D5 -> 0 written=3\n"  // 6
    "call 100 40 7 QueryReceiveQueue handle=5 -> 0 waiting=0 queue-status=0\n"            // 7
    "call 101 1030 7 QueryReceiveQueue handle=5 -> 0 waiting=0 queue-status=0\n"          // 8
    "call 101 1530 7 QueryReceiveQueue handle=5 -> 0 waiting=1 queue-status=1\n"          // 9
    "call 101 1540 7 ReadDevice handle=5 count=1 overlapped=0 -> 0 read=1 bytes=D5\n"     // 10
    "call 2101 2001540 7 ReadDevice handle=5 count=1 overlapped=0 -> 0 read=0 bytes=-\n"  // 11: after a pause
    "call 2101 2001550 7 FlushDevice handle=5 transmit=1 receive=1 -> 3\n"                // 12: failed
    "call 2101 2001560 7 CloseDevice handle=5 -> 0\n";                                    // 13

const uint8_t Speed[3] = {0x01, 0x01, 0xD5};

void StartReplay() {
    sim::Reset(sim::Scenario());
    std::string error;
    ASSERT_TRUE(sim::StartReplay(Recording, 20, error)) << error;
}

// Folds status and count into one number, so that a caller can check both at once: a status of 3
// comes back as 1003, a count as itself. The starting 99 would show an output that was never
// written.
uint32_t Count() {
    uint32_t count = 99;
    uint32_t status = sim::CountDevices(&count);
    return status == 0 ? count : 1000 + status;
}

// Asks about handle 5, the one the recorded OpenDevice gave. A failure comes back as 1000 plus the
// status, so it can't be taken for 0, the empty queue.
uint32_t Poll() {
    uint32_t waiting = 99, queueStatus = 99;
    uint32_t status = sim::QueryReceiveQueue(5, &waiting, &queueStatus);
    return status == 0 ? waiting : 1000 + status;
}

// Expects success, so the cases whose read must diverge call sim::ReadDevice themselves. The byte
// is the caller's own, which lets a test see that a read of nothing left it alone.
uint32_t Read(uint8_t& byte) {
    uint32_t read = 99;
    EXPECT_EQ(0u, sim::ReadDevice(5, &byte, 1, &read));
    return read;
}

// A read whose answer the case does not look at: what it makes the replay say is.
void ReadUnchecked() {
    uint8_t byte;
    uint32_t read;
    sim::ReadDevice(5, &byte, 1, &read);
}

void Write(const uint8_t* packet) {
    uint32_t written = 0;
    EXPECT_EQ(0u, sim::WriteDevice(5, packet, 3, &written));
    EXPECT_EQ(3u, written);
}

// The calls up to and with the packet, made as recorded.
void OpenAndWrite() {
    char text[256];
    uint32_t handle = 0;
    EXPECT_EQ(1u, Count());
    EXPECT_EQ(0u, sim::QueryDeviceString(0, text, 0));
    EXPECT_EQ(0u, sim::OpenDevice(0, &handle));
    EXPECT_EQ(5u, handle);
    Write(Speed);
}

// The reply's 1.5 ms after the packet, polled; then the read of its byte.
void AwaitAndRead() {
    while (Poll() == 0) sim::AdvanceUs(10);
    // A failed poll returns 1000 or more and so ends the loop too: a divergence fails the checks
    // here and can't hang the test. On the path, steps of 10 us reach the recorded 1500 us (1530 -
    // 30) after 150 of them.
    uint8_t byte = 0;
    EXPECT_EQ(1u, Read(byte));
    EXPECT_EQ(0xD5, byte);
}

TEST(Replay, AnswersAsRecordedAndEndsClean) {
    StartReplay();
    EXPECT_TRUE(sim::Replaying());
    uint32_t count = 0;
    EXPECT_EQ(0u, sim::CountDevices(&count));
    EXPECT_EQ(1u, count);
    char text[256] = "x";
    EXPECT_EQ(0u, sim::QueryDeviceString(0, text, 0));
    EXPECT_STREQ("ZQ01", text);
    uint32_t handle = 0;
    EXPECT_EQ(0u, sim::OpenDevice(0, &handle));
    EXPECT_EQ(5u, handle);
    Write(Speed);
    // The reply comes 1.5 ms after the packet however often the queue is asked.
    const uint64_t sent = sim::NowUs();
    // 100 polls 14 us apart cover 1400 us, still short of the reply. The recording has only two
    // empty polls, so the answers must follow the time since the packet and not the number of
    // polls.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(0u, Poll());
        sim::AdvanceUs(14);
    }
    // The two sides of the edge: nothing is waiting at 1499 us, one byte at 1500 us.
    sim::SetNowUs(sent + 1499);
    EXPECT_EQ(0u, Poll());
    sim::SetNowUs(sent + 1500);
    EXPECT_EQ(1u, Poll());
    uint8_t byte = 0;
    EXPECT_EQ(1u, Read(byte));
    EXPECT_EQ(0xD5, byte);
    EXPECT_FALSE(sim::ReplayOver());
    sim::AdvanceUs(2000000);
    byte = 0x77;
    EXPECT_EQ(0u, Read(byte)) << "a read that brought no byte";
    EXPECT_EQ(0x77, byte);
    EXPECT_EQ(3u, sim::FlushDevice(5, 1, 1)) << "a failed call fails as recorded";
    EXPECT_EQ(0u, sim::CloseDevice(5));
    EXPECT_TRUE(sim::ReplayOver());
    EXPECT_TRUE(sim::ReplayClean());
    EXPECT_EQ("replay clean: 11 calls", sim::ReplayVerdict());
}

// The recorded 2000 ms before line 11 against the program's own pause: a
// busy PC may have slept up to 10 % (at least 100 ms) and the slack longer
// than asked, never shorter than asked less the slack.
TEST(Replay, ARecordedGapMayOvershootThePauseByTenPercentAndTheSlack) {
    struct Case {
        uint32_t pauseMs;
        bool clean;
    } cases[] = {
        {2000, true}, {1850, true}, {1800, true}, {1799, false}, {1000, false}, {2020, true}, {2021, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pauseMs);
        StartReplay();
        OpenAndWrite();
        AwaitAndRead();
        const uint64_t read = sim::NowUs();
        sim::ReplayPaused(c.pauseMs);
        sim::SetNowUs(read + uint64_t(c.pauseMs) * 1000u);
        uint8_t byte = 0;
        uint32_t got = 0;
        sim::ReadDevice(5, &byte, 1, &got);
        const std::string verdict = sim::ReplayVerdict();
        EXPECT_EQ(c.clean, verdict.find("diverged") == std::string::npos) << verdict;
        if (!c.clean)
            EXPECT_NE(std::string::npos,
                      verdict.find("the program paused " + std::to_string(c.pauseMs) + " ms, the unit's PC 2000 ms"))
                << verdict;
    }
}

// One way off the path. `calls` runs on a freshly started replay, so it has to make the recorded
// calls that lead up to the diverging one itself.
struct DivergenceCase {
    const char* name;
    std::function<void()> calls;   // up to and with the call that diverges
    std::string verdict;           // the verdict's first line
    std::string actual;            // how the actual call is shown
};

std::vector<DivergenceCase> DivergenceCases() {
    uint8_t other[3] = {0x01, 0x01, 0xD4};
    return {
        {"another operation", [] { uint32_t h; sim::OpenDevice(0, &h); },
         "replay diverged at line 3: another operation", "OpenDevice index=0"},
        {"another argument",
         [] {
             char text[256];
             Count();
             sim::QueryDeviceString(1, text, 0);
         },
         "replay diverged at line 4: another index (1, recorded 0)", "QueryDeviceString index=1 option=0"},
        {"other bytes",
         [other] {
             char text[256];
             uint32_t h, written;
             Count();
             sim::QueryDeviceString(0, text, 0);
             sim::OpenDevice(0, &h);
             sim::WriteDevice(5, other, 3, &written);
         },
         "replay diverged at line 6: other bytes (byte 2 is D4, recorded D5)",
         "WriteDevice handle=5 count=3 overlapped=0 bytes=0101D4"},
        {"a packet the unit never received",
         [] {
             uint32_t written;
             sim::WriteDevice(5, Speed, 3, &written);
         },
         "replay diverged at line 3: a packet the unit never received",
         "WriteDevice handle=5 count=3 overlapped=0 bytes=0101D5"},
        {"a poll the recording does not have",
         [] {
             char text[256];
             uint32_t h;
             Count();
             sim::QueryDeviceString(0, text, 0);
             sim::OpenDevice(0, &h);
             Poll();
         },
         "replay diverged at line 6: a receive-queue poll the recording does not have", "QueryReceiveQueue handle=5"},
        {"a read without a poll",
         [] {
             OpenAndWrite();
             ReadUnchecked();
         },
         "replay diverged at line 7: a receive-queue poll was not made", "ReadDevice handle=5 count=1 overlapped=0"},
        {"polling given up too soon",
         [] {
             OpenAndWrite();
             Poll();
             ReadUnchecked();
         },
         "replay diverged at line 9: the program stopped polling before the recorded answer (it saw 0 waiting)",
         "ReadDevice handle=5 count=1 overlapped=0"},
        {"a shorter pause",
         [] {
             OpenAndWrite();
             AwaitAndRead();
             sim::ReplayPaused(1000);
             sim::AdvanceUs(1000000);
             ReadUnchecked();
         },
         "replay diverged at line 11: the call came 1000.000 ms earlier after the call before it than recorded, "
         "more than a busy PC's overshoot: the program paused 1000 ms, the unit's PC 2000 ms (a shorter pause?)",
         "ReadDevice handle=5 count=1 overlapped=0"},
        {"a longer pause",
         [] {
             OpenAndWrite();
             AwaitAndRead();
             sim::ReplayPaused(2500);
             sim::AdvanceUs(2500000);
             ReadUnchecked();
         },
         "replay diverged at line 11: the call came 500.000 ms later after the call before it than recorded: "
         "the program paused 2500 ms, the unit's PC 2000 ms (a longer pause?)",
         "ReadDevice handle=5 count=1 overlapped=0"},
        {"a call after the end",
         [] {
             OpenAndWrite();
             AwaitAndRead();
             sim::AdvanceUs(2000000);
             uint8_t byte;
             Read(byte);
             sim::FlushDevice(5, 1, 1);
             sim::CloseDevice(5);
             Count();
         },
         "replay diverged at the end of the recording: a call after the recording ended", "CountDevices"},
    };
}

// Each divergence is named at its line with the recorded and the actual
// call; that call and every later one fail.
TEST(Replay, FirstCallOffThePathIsNamedAndEveryLaterOneFails) {
    for (const DivergenceCase& c : DivergenceCases()) {
        SCOPED_TRACE(c.name);
        StartReplay();
        c.calls();
        const std::string verdict = sim::ReplayVerdict();
        EXPECT_EQ(c.verdict, verdict.substr(0, verdict.find('\n')));
        EXPECT_NE(std::string::npos, verdict.find("\n  recorded: ")) << verdict;
        // The " (at " after the call makes the match end where the shown call ends, so an extra
        // argument would fail it.
        EXPECT_NE(std::string::npos, verdict.find("\n  actual:   " + c.actual + " (at ")) << verdict;
        EXPECT_FALSE(sim::ReplayClean());
        // A divergence ends the replay as well, so being over doesn't mean being clean.
        EXPECT_TRUE(sim::ReplayOver());
        // The failures now come through the helpers as 1000 plus the status, whichever call is
        // made.
        EXPECT_EQ(1000 + sim::StatusReplayDiverged, Count());
        EXPECT_EQ(1000 + sim::StatusReplayDiverged, Poll());
        EXPECT_EQ(verdict, sim::ReplayVerdict()) << "the first divergence stays the one named";
    }
}

TEST(Replay, RecordedLineIsQuotedWhole) {
    StartReplay();
    uint32_t h;
    sim::OpenDevice(0, &h);
    EXPECT_EQ("replay diverged at line 3: another operation\n  recorded: call 100 0 7 CountDevices -> 0 count=1\n"
              "  actual:   OpenDevice index=0 (at 0.000 ms)",
              sim::ReplayVerdict());
}

// Time the user took (a box, a new Update Firmware) is not held against the program.
TEST(Replay, UserTimeIsNotPaced) {
    StartReplay();
    OpenAndWrite();
    AwaitAndRead();
    // Only 1 ms of the recorded 2000 ms passes. Without the next line the read would diverge like
    // the shorter pause above.
    sim::AdvanceUs(1000);
    sim::ReplayUserWaited();
    uint8_t byte;
    Read(byte);
    EXPECT_EQ(3u, sim::FlushDevice(5, 1, 1));
    EXPECT_EQ(0u, sim::CloseDevice(5));
    EXPECT_TRUE(sim::ReplayClean()) << sim::ReplayVerdict();
}

// The query after a reply and the one before the next packet come back to
// back, a microsecond or two apart as recorded and as the call's own cost
// natively: each takes the recorded poll after the one before (a folded run
// as many as it holds), so that the second one fails as recorded.
TEST(Replay, BackToBackPollsAreAnsweredInTheirOrder) {
    const std::string head =
        "SiUSBXp-trace 2\n"
        "note qpc-frequency 1000000\n"
        "call 100 0 7 CountDevices -> 0 count=1\n"
        "call 100 20 7 OpenDevice index=0 -> 0 handle=5\n"
        "call 100 21 7 WriteDevice handle=5 count=3 overlapped=0 bytes=0101D5 -> 0 written=3\n"
        "call 101 1030 7 QueryReceiveQueue handle=5 -> 0 waiting=1 queue-status=1\n"
        "call 101 1040 7 ReadDevice handle=5 count=1 overlapped=0 -> 0 read=1 bytes=D5\n";
    const std::string failed = "call 101 1042 7 QueryReceiveQueue handle=5 -> 3 waiting=0 queue-status=0\n";
    struct Case {
        const char* name;
        std::string polls;   // the recorded polls after the read
        std::vector<uint32_t> answers;
    } cases[] = {
        {"two polls", "call 101 1041 7 QueryReceiveQueue handle=5 -> 0 waiting=0 queue-status=0\n" + failed,
         {0, 1003}},
        {"a folded run of two, then the failure",
         "polls 2 101 1041 101 1041 7 QueryReceiveQueue handle=5 -> 0 waiting=0 queue-status=0\n" + failed,
         {0, 0, 1003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Reset(sim::Scenario());
        std::string error;
        ASSERT_TRUE(sim::StartReplay(head + c.polls + "call 101 1050 7 CloseDevice handle=5 -> 0\n", 20, error))
            << error;
        uint32_t handle = 0;
        EXPECT_EQ(1u, Count());
        EXPECT_EQ(0u, sim::OpenDevice(0, &handle));
        Write(Speed);
        sim::ReplayPaused(1);
        sim::AdvanceUs(1010);
        EXPECT_EQ(1u, Poll());
        uint8_t byte = 0;
        EXPECT_EQ(1u, Read(byte));
        std::vector<uint32_t> answers;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            sim::AdvanceUs(sim::CallCostUs());
            answers.push_back(Poll());
        }
        EXPECT_EQ(c.answers, answers);
        EXPECT_EQ(0u, sim::CloseDevice(5));
        EXPECT_TRUE(sim::ReplayClean()) << sim::ReplayVerdict();
    }
}

TEST(Replay, UnconsumedRecordingIsIncomplete) {
    StartReplay();
    OpenAndWrite();
    EXPECT_FALSE(sim::ReplayOver());
    EXPECT_EQ("replay incomplete at line 7: the program made no such call\n"
              "  recorded: call 100 40 7 QueryReceiveQueue handle=5 -> 0 waiting=0 queue-status=0",
              sim::ReplayVerdict());
    Poll();
    EXPECT_EQ(0u, sim::ReplayVerdict().find("replay incomplete at line 10: ")) << sim::ReplayVerdict();
}

TEST(Replay, BadRecordingArmsNothingAndResetEndsReplay) {
    sim::Reset(sim::Scenario());
    std::string error;
    EXPECT_FALSE(sim::StartReplay("SiUSBXp-trace 1\ncall 1 2 3 CountDevices -> 0 count=z\n", 20, error));
    EXPECT_EQ("line 2: count is not a number: \"z\"", error);
    EXPECT_FALSE(sim::Replaying());
    StartReplay();
    // A reset to an ordinary scenario drops the replay armed just before, and calls go to the
    // simulated device again.
    sim::Scenario oneDevice;
    oneDevice.devices.push_back(sim::DeviceSpec());
    sim::Reset(oneDevice);
    EXPECT_FALSE(sim::Replaying());
    EXPECT_EQ(1u, Count()) << "the device answers again";
}

}  // namespace

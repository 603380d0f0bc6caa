// Faults the campaign found in Brannic, each replayed as a fixed case.
#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>

#include "BrannicChaos.h"
#include "BrannicPolicy.h"
#include "DeviceFacts.h"
#include "Random.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Sim.h"
#include "Unattended.h"

uint32_t UpdateWorker(void*);

namespace {

class BrannicRegression : public ::testing::Test {
protected:
    // The image file of every case goes into a scratch directory.
    static void SetUpTestSuite() {
        scratch_.reset(new support::ScratchDirectory("chaos-regression-brannic", true));
        ASSERT_TRUE(scratch_->Ready());
    }
    static void TearDownTestSuite() { scratch_.reset(); }
    static std::unique_ptr<support::ScratchDirectory> scratch_;

    static chaos::RunResult ExpectHolds(const chaos::BrannicCase& c) {
        chaos::RunResult result = chaos::RunBrannicCase(c);
        std::string all;
        for (const std::string& v : result.violations) all += v + "\n";
        EXPECT_TRUE(result.violations.empty()) << all << result.scenarioText;
        return result;
    }
};

std::unique_ptr<support::ScratchDirectory> BrannicRegression::scratch_;

// A clean update holds every invariant: the harness itself works.
TEST_F(BrannicRegression, CleanUpdate) {
    chaos::BrannicCase clean = chaos::BrannicCaseFromText("device serial=ZQ01 erase-ms=1500 flash-size=64K\n", 3000, 1);
    EXPECT_EQ(ExpectHolds(clean).outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
}

// A status read that succeeds with 0 bytes left the status byte at its
// initial 0, which reads as "idle": the erase poll ended while the flash was
// still erasing, the busy flash ignored every page program, and the update
// reported "FLASH update ok" over an empty flash.
TEST_F(BrannicRegression, StatusReadWithoutAByteDoesNotEndTheErasePoll) {
    // Reads 1 to 4 answer speed, reset, write enable and chip erase; read 5
    // is the first status read.
    EXPECT_EQ(ExpectHolds(chaos::BrannicCaseFromText("device serial=ZQ01 erase-ms=5000 flash-size=64K app-version=1.4\n"
                                                     "zero-read 5\n",
                                                     3000, 2))
                  .outcomes,
              std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
    // A flash that stays busy keeps the poll going past such a read, until
    // the poll's time bound ends it in the erase error.
    EXPECT_EQ(ExpectHolds(chaos::BrannicCaseFromText("device serial=ZQ01 stays-busy=yes flash-size=64K app-version=1.4\n"
                                                     "zero-read 6\n",
                                                     1000, 3))
                  .outcomes,
              std::vector<chaos::Outcome>{chaos::OutcomeFatalErase});
}

// Whatever the power cut or the window closed mid-update left, a power cycle
// and a fault-free run bring the unit back.
TEST_F(BrannicRegression, TheNextRunAfterAPowerCycleBringsTheUnitBack) {
    const std::string device = "device serial=ZQ01 erase-ms=1500 flash-size=64K app-version=1.4\n";
    struct Row {
        const char* name;
        std::string scenario;
        uint64_t closeAtMs;
        chaos::Outcome first;
        std::vector<sim::CutPhase> phases;
    } rows[] = {
        {"cut inside the chip erase", device + "power-cut at-packet chip-erase 1 after-us 700000 off-ms 300\n", 0,
         chaos::OutcomeFatalErase, {sim::CutInChipErase}},
        {"cut inside a page program", device + "power-cut at-packet page-program 40 after-us 500\n", 0,
         chaos::OutcomeFatalWrite, {sim::CutInPageProgram}},
        {"cut while the FPGA is held in reset", device + "power-cut at-packet fpga-mode 1 after-us 5000\n", 0,
         chaos::OutcomeFatalErase, {sim::CutIdle}},
        {"window closed mid-write", device, 7000, chaos::OutcomeClosed, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        chaos::BrannicCase c = chaos::BrannicCaseFromText(row.scenario, 3000, 4);
        c.closeAtMs = row.closeAtMs;
        c.boxThinkMs = 700;  // a box for each failed poll of a device gone: a few, not a million
        chaos::RunResult result = ExpectHolds(c);
        EXPECT_EQ(result.outcomes, std::vector<chaos::Outcome>{row.first});
        EXPECT_EQ(result.cutPhases, row.phases);
        EXPECT_EQ(result.recovery, chaos::RecoveryRecovered);
    }
}

// A unit whose microcontroller has no valid application powers up in its
// bootloader, whose serial Brannic does not look for: no Brannic run can
// reach it, so the recovery step is not tried.
TEST_F(BrannicRegression, AUnitWithoutApplicationIsOutOfBrannicsReach) {
    chaos::BrannicCase c = chaos::BrannicCaseFromText("device serial=ZQ01 erase-ms=1500 flash-size=64K app-version=erased\n"
                                                      "power-cut at-packet page-program 3\n",
                                                      3000, 5);
    c.boxThinkMs = 700;
    chaos::RunResult result = ExpectHolds(c);
    EXPECT_EQ(result.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeFatalWrite});
    EXPECT_EQ(result.recovery, chaos::RecoveryCannotInBootloader);
}

// A packet changed on its way in: the device's checksum or echo tells
// Brannic, which sends it again; the resend programs the bits the changed
// chunk left set, and the update ends with the flash holding the image.
TEST_F(BrannicRegression, APacketChangedOnItsWayInIsSentAgain) {
    const std::string device = "device serial=ZQ01 erase-ms=1500 flash-size=64K app-version=1.4\n";
    struct Row {
        const char* name;
        std::string fault;
    } rows[] = {
        {"every bit of a data byte set", "inbound page-program 3 7 set 0xFF\n"},
        {"one bit of the last chunk's last byte set", "inbound page-program 94 38 set 0x80\n"},
        {"the reset arrives as the release", "inbound fpga-mode 1 2 xor 0x01\n"},
        {"the release arrives as the reset", "inbound fpga-mode 2 2 xor 0x01\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // 94 chunks, all of 32 bytes; no byte of the image is FF, so setting bits changes it.
        chaos::BrannicCase c = chaos::BrannicCaseFromText(device + row.fault, 3008, 6);
        for (uint8_t& b : c.stored)
            if (b == 0xFF) b = 0x00;
        chaos::RunResult result = ExpectHolds(c);
        EXPECT_EQ(result.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
        EXPECT_EQ(1u, result.faultsFired);
    }
}

// A status read's reply 5 s late: at the next status read two bytes
// waited, the stale one was read, and from then on every packet took its
// predecessor's reply; chunk 0 arrived changed, and the stale 00 that
// happened to equal its checksum passed for its acknowledgement: "FLASH
// update ok" over a wrong flash. Now the two bytes make that exchange fail
// and the link is levelled; every later reply is the packet's own.
TEST_F(BrannicRegression, AStaleByteIsNeverAnAcknowledgement) {
    EXPECT_EQ(ExpectHolds(chaos::MakeBrannicCase(61018291)).violations, std::vector<std::string>());
    chaos::RunResult reduced = ExpectHolds(chaos::BrannicCaseFromText(
        "device serial=ZQ01 latency-us=25091 flash-size=64K erase-ms=1936 app-version=1.4\n"
        "reply read-status 1 late 5000\n"
        "inbound page-program 1 36 set 0x0F\n",
        51, 61018291));
    EXPECT_EQ(reduced.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
    EXPECT_EQ(2u, reduced.faultsFired);
}

// Writes the image file `stored` into the working directory.
void WriteImage(const std::vector<uint8_t>& stored) {
    FILE* file = fopen(KIT_FPGA_IMAGE_FILE, "wb");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(stored.size(), fwrite(stored.data(), 1, stored.size(), file));
    ASSERT_EQ(0, fclose(file));
}

// A healthy unit whose replies come late now and then: 1 reply in 1000
// late by 120 ms, over 2000 whole updates, and a unit whose every reply
// comes 150 ms late. Every update succeeds (the campaign's checks hold for
// each).
TEST_F(BrannicRegression, RepliesALittleLateAreTaken) {
    const uint32_t imageBytes = 2048 + 5;
    const uint32_t replies = 5 + (imageBytes + 31) / 32;  // speed, reset, erase, first status, chunks
    chaos::Rng rng(61018291);
    uint32_t late = 0;
    for (uint32_t update = 0; update < 2000; ++update) {
        std::string scenario = "device serial=ZQ01 erase-ms=1500 flash-size=64K app-version=1.4 latency-us=1000\n";
        for (uint32_t reply = 1; reply <= replies; ++reply) {
            if (rng.Below(1000) != 0) continue;
            ++late;
            static const char* const kinds[] = {"select-speed", "fpga-mode", "write-enable", "chip-erase",
                                                "read-status", "page-program"};
            const uint32_t kind = reply <= 5 ? reply - 1 : 5;
            const uint32_t nth = kind == 5 ? reply - 5 : 1;
            scenario += std::string("reply ") + kinds[kind] + " " + std::to_string(nth) + " late 120\n";
        }
        if (scenario.find("reply ") == std::string::npos) continue;
        SCOPED_TRACE(scenario);
        chaos::RunResult result = ExpectHolds(chaos::BrannicCaseFromText(scenario, imageBytes, update));
        ASSERT_EQ(result.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
    }
    EXPECT_GE(late, 100u);  // about 1 in 1000 of some 150,000 replies
    chaos::RunResult slow = ExpectHolds(chaos::BrannicCaseFromText(
        "device serial=ZQ01 erase-ms=1500 flash-size=64K app-version=1.4 latency-us=150000\n", 3000, 7));
    EXPECT_EQ(slow.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
}

// The cable pulled, or the power cut, during the page programs: in the
// window a few boxes, one per exchange that failed (a retransmission's
// included), then the fatal box; unattended the same run ends "the unit
// needs another run" with one log line of reasonable size.
TEST_F(BrannicRegression, AUnitGoneMidWriteEndsInFewBoxes) {
    const std::string device = "device serial=ZQ01 erase-ms=1500 flash-size=64K app-version=1.4\n";
    const char* const faults[] = {"unplug 0 at-packet page-program 100\n", "power-cut at-packet page-program 100\n"};
    const std::vector<uint8_t> stored = chaos::MakeStoredImage(4096 + 5, 9);
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        sim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(device + fault, scenario, error)) << error;

        WriteImage(stored);
        sim::Reset(scenario);
        fake::ResetShell();
        fake::SetBoxThinkTimeMs(700);
        EXPECT_EQ(1u, fake::RunUntilEnd([] { return UpdateWorker(nullptr); }));
        const std::vector<std::wstring> boxes = fake::BoxTexts();
        ASSERT_GE(boxes.size(), 3u);
        // At most one box per sending of the chunk, then the write's and the fatal box.
        EXPECT_LE(boxes.size(), PacketSendsCount + 2);
        EXPECT_EQ(L"Flash Write ERROR!", boxes[boxes.size() - 2]);
        EXPECT_EQ(L" ", boxes.back());

        WriteImage(stored);
        sim::Reset(scenario);
        fake::ResetShell();
        RunOptions options = {true, false, false, std::wstring()};
        std::string log;
        RunOutcome outcome = OutcomeSuccess;
        EXPECT_EQ(1, fake::RunUnattended(options, "Brannic", UpdateWorker, &log, &outcome));
        EXPECT_EQ(OutcomeUnitNeedsAnotherRun, outcome);
        EXPECT_NE(std::string::npos, log.find("\"outcome\":\"unit-needs-another-run\"")) << log;
        EXPECT_LT(log.size(), 64u * 1024);
        EXPECT_EQ(std::string::npos, log.find('\n'));
    }
}

}  // namespace

// Faults the campaign found in Brannic, each replayed as a fixed case.
#include <gtest/gtest.h>

#include <memory>

#include "BrannicChaos.h"
#include "ScratchDirectory.h"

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

}  // namespace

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
    EXPECT_EQ(ExpectHolds(chaos::BrannicCaseFromText("device serial=ZQ01 erase-ms=5000 flash-size=64K\n"
                                                     "zero-read 5\n",
                                                     3000, 2))
                  .outcomes,
              std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
    // A flash that stays busy keeps the poll going past such a read.
    EXPECT_EQ(ExpectHolds(chaos::BrannicCaseFromText("device serial=ZQ01 stays-busy=yes flash-size=64K\n"
                                                     "zero-read 6\n",
                                                     1000, 3))
                  .outcomes,
              std::vector<chaos::Outcome>{chaos::OutcomeBusyForever});
}

}  // namespace

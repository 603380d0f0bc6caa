// Faults the campaign found in Zelvane, each replayed as a fixed case.
#include <gtest/gtest.h>

#include "ZelvaneChaos.h"

namespace {

chaos::RunResult ExpectHolds(const chaos::ZelvaneCase& c) {
    chaos::RunResult result = chaos::RunZelvaneCase(c);
    std::string all;
    for (const std::string& v : result.violations) all += v + "\n";
    EXPECT_TRUE(result.violations.empty()) << all << result.scenarioText;
    return result;
}

// A clean update holds every invariant: the harness itself works.
TEST(ZelvaneRegression, CleanUpdate) {
    chaos::ZelvaneCase clean = chaos::ZelvaneCaseFromText("device serial=ZQ01 device-code=0x82\n", {AnswerYes});
    EXPECT_EQ(ExpectHolds(clean).outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
}

}  // namespace

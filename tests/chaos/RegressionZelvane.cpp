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

// Whatever the power cut, the window closed mid-update or a No left, a power
// cycle and a fault-free run answered Yes bring the unit back.
TEST(ZelvaneRegression, TheNextRunAfterAPowerCycleBringsTheUnitBack) {
    const std::string device = "device serial=ZQ01 device-code=0x82 mode=bootloader app-version=erased\n";
    struct Row {
        const char* name;
        std::string scenario;
        std::vector<MessageBoxAnswer> answers;
        uint64_t closeAtMs;
        chaos::Outcome first;
        std::vector<sim::CutPhase> phases;
    } rows[] = {
        {"cut inside the signature page's erase", device + "power-cut at-packet erase-page 1 after-us 5000\n", {}, 0,
         chaos::OutcomeNotUpdated, {sim::CutInPageErase}},
        {"cut inside a page's erase", device + "power-cut at-packet erase-page 3 after-us 5000 off-ms 300\n", {}, 0,
         chaos::OutcomeNotUpdated, {sim::CutInPageErase}},
        {"cut inside a half page", device + "power-cut at-packet write-half 2 after-us 1000\n", {}, 0,
         chaos::OutcomeNotUpdated, {sim::CutInPageWrite}},
        {"cut inside the signature write", device + "power-cut at-packet write-signature 1 after-us 500\n", {}, 0,
         chaos::OutcomeNotUpdated, {sim::CutInSignatureWrite}},
        {"cut between two commands", device + "power-cut at-packet set-keys 1 after-us 500\n", {}, 0,
         chaos::OutcomeNotUpdated, {sim::CutIdle}},
        {"window closed mid-update", device, {}, 2100, chaos::OutcomeClosed, {}},
        {"downgrade declined", "device serial=ZQ01 device-code=0x82 app-version=9.9\n", {AnswerNo}, 0,
         chaos::OutcomeDeclined, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        chaos::ZelvaneCase c = chaos::ZelvaneCaseFromText(row.scenario, row.answers);
        c.closeAtMs = row.closeAtMs;
        chaos::RunResult result = ExpectHolds(c);
        EXPECT_EQ(result.outcomes, std::vector<chaos::Outcome>{row.first});
        EXPECT_EQ(result.cutPhases, row.phases);
        EXPECT_EQ(result.recovery, chaos::RecoveryRecovered);
    }
}

}  // namespace

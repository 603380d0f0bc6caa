// Faults the campaign found in Zelvane, each replayed as a fixed case.
#include <gtest/gtest.h>

#include "Random.h"
#include "RecordingShell.h"
#include "Sim.h"
#include "Unattended.h"
#include "ZelvaneChaos.h"
#include "ZelvanePolicy.h"

uint32_t UpdateWorker(void*);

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

namespace {

// A packet changed on its way in: the device's page CRC, refusal or
// signature read-back tells Zelvane, which stops with the box of that step;
// a power cycle and a fault-free run bring the unit back.
TEST(ZelvaneRegression, APacketChangedOnItsWayInEndsTheUpdateWithTheBoxOfItsStep) {
    const std::string device = "device serial=ZQ01 device-code=0x82 mode=bootloader app-version=erased\n";
    struct Row {
        const char* name;
        std::string fault;
        const wchar_t* box;
    } rows[] = {
        {"a byte of a first half", "inbound write-half 3 100 xor 0xFF\n", L"CRC Mismatch on Page "},
        {"a byte of a second half", "inbound write-half 2 257 set 0xFF\n", L"CRC Mismatch on Page "},
        {"a half's number beyond the page", "inbound write-half 1 1 set 0x80\n", L"Error Writing Page"},
        {"a page beyond the flash", "inbound select-page 2 1 set 0x80\n", L"Error Writing Page"},
        {"the signature page beyond the flash", "inbound select-page 1 1 set 0x80\n",
         L"Error erasing Validation Signature page"},
        {"a key", "inbound set-keys 1 2 xor 0x01\n", L"Error erasing Validation Signature page"},
        {"the signature", "inbound write-signature 1 1 xor 0x01\n", L"Validation Signature Mismatch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        chaos::ZelvaneCase c = chaos::ZelvaneCaseFromText(device + row.fault, {});
        chaos::RunResult result = ExpectHolds(c);
        EXPECT_EQ(result.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeNotUpdated});
        EXPECT_EQ(result.recovery, chaos::RecoveryRecovered);

        sim::Reset(c.scenario);
        std::vector<std::string> violations;
        EXPECT_EQ(chaos::OutcomeNotUpdated, chaos::RunZelvaneOnce(c, violations));
        EXPECT_EQ(fake::BoxTexts(), std::vector<std::wstring>{row.box});
        size_t fired = 0;
        for (const sim::RecordEntry& e : sim::Record())
            if (e.what == sim::EntryFault && e.fault == sim::FaultInbound) ++fired;
        EXPECT_EQ(1u, fired);
    }
}

}  // namespace

namespace {

// A reply that comes late, but within Zelvane's reply bound, is its own
// command's: taken and checked, and the update succeeds, a little later.
// One later than the bound counts as no error (where the Parts count a
// missing reply as success) and is owed: the next packet waits for it once
// more and drops it, and a reply later than that holds back every reply
// behind it (the device answers in order) until the exchange that meets it
// fails. Either way the update succeeds or ends not updated with its box,
// within the fault's allowance, and a power cycle and a fault-free run
// bring the unit back.
TEST(ZelvaneRegression, ALateReplyIsItsCommandsOwnOrEndsTheUpdateInGoodTime) {
    const std::string device =
        "device serial=ZQ01 device-code=0x82 mode=application app-version=erased latency-us=1000\n";
    const char* const rows[] = {
        "reply enter-bootloader 1 late MS\n", "reply get-info 1 late MS\n", "reply set-keys 1 late MS\n",
        "reply select-page 1 late MS\n", "reply erase-page 1 late MS\n", "reply select-page 3 late MS\n",
        "reply erase-page 3 late MS\n", "reply write-half 1 late MS\n", "reply write-half 4 late MS\n",
        "reply write-signature 1 late MS\n", "reply get-info 2 late MS\n", "reply set-keys 2 late MS\n",
        "reply select-page 3 late MS\nreply erase-page 3 late MS\n",
    };
    const uint32_t withinMs[] = {120, 150, ZelvaneReplyBoundMs - 200};
    const uint32_t beyondMs[] = {ZelvaneReplyBoundMs + ZelvaneOwedReplyWaitMs / 2, 3000};
    for (const char* row : rows) {
        for (uint32_t ms : withinMs) {
            std::string faults = row;
            for (size_t at = faults.find("MS"); at != std::string::npos; at = faults.find("MS"))
                faults.replace(at, 2, std::to_string(ms));
            SCOPED_TRACE(faults);
            chaos::RunResult result = ExpectHolds(chaos::ZelvaneCaseFromText(device + faults, {}));
            EXPECT_EQ(result.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
            EXPECT_GE(result.faultsFired, 1u);
        }
        for (uint32_t ms : beyondMs) {
            std::string faults = row;
            for (size_t at = faults.find("MS"); at != std::string::npos; at = faults.find("MS"))
                faults.replace(at, 2, std::to_string(ms));
            SCOPED_TRACE(faults);
            chaos::RunResult result = ExpectHolds(chaos::ZelvaneCaseFromText(device + faults, {}));
            ASSERT_EQ(1u, result.outcomes.size());
            EXPECT_TRUE(result.outcomes[0] == chaos::OutcomeSuccess || result.outcomes[0] == chaos::OutcomeNotUpdated)
                << chaos::OutcomeName(result.outcomes[0]);
            if (result.outcomes[0] != chaos::OutcomeSuccess) EXPECT_EQ(result.recovery, chaos::RecoveryRecovered);
        }
    }
}

// A healthy unit whose replies come a little late: 1 reply in 1000 late
// by 120 ms, over 2000 whole updates (some 56 replies each), and a unit
// whose every reply comes 150 ms late. Each reply is taken for its own
// command and checked: every update succeeds.
TEST(ZelvaneRegression, RepliesALittleLateAreTaken) {
    const std::string device = "device serial=ZQ01 device-code=0x82 mode=application app-version=1.3 latency-us=1000\n";
    // The replies of one update, by kind: the bootloader request, two
    // information replies, two key settings, the signature page's select
    // and erase and each page's, two halves a page, the signature.
    const struct {
        const char* kind;
        uint32_t count;
    } replies[] = {{"enter-bootloader", 1}, {"get-info", 2},   {"set-keys", 2},      {"select-page", 7},
                   {"erase-page", 7},       {"write-half", 12}, {"write-signature", 1}};
    chaos::Rng rng(61018291);
    uint32_t late = 0;
    for (uint32_t update = 0; update < 2000; ++update) {
        std::string faults;
        for (const auto& r : replies)
            for (uint32_t nth = 1; nth <= r.count; ++nth)
                if (rng.Below(1000) == 0) {
                    faults += std::string("reply ") + r.kind + " " + std::to_string(nth) + " late 120\n";
                    ++late;
                }
        if (faults.empty()) continue;
        SCOPED_TRACE(faults);
        chaos::RunResult result = ExpectHolds(chaos::ZelvaneCaseFromText(device + faults, {}));
        ASSERT_EQ(result.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
    }
    EXPECT_GE(late, 50u);  // about 1 in 1000 of some 64,000 replies
    chaos::RunResult slow = ExpectHolds(chaos::ZelvaneCaseFromText(
        "device serial=ZQ01 device-code=0x82 mode=application app-version=1.3 latency-us=150000\n", {}));
    EXPECT_EQ(slow.outcomes, std::vector<chaos::Outcome>{chaos::OutcomeSuccess});
}

// The cable pulled, or the power cut, during the page writes: in the window
// one box for the failed step, and "Firmware  not updated"; unattended the
// same run ends "the unit needs another run" with one log line of
// reasonable size.
TEST(ZelvaneRegression, AUnitGoneMidWriteEndsInOneBox) {
    const std::string device = "device serial=ZQ01 device-code=0x82 mode=application app-version=1.3\n";
    const char* const faults[] = {"unplug 0 at-packet write-half 5\n", "power-cut at-packet write-half 5\n"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        sim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(device + fault, scenario, error)) << error;

        sim::Reset(scenario);
        fake::ResetShell();
        fake::SetBoxThinkTimeMs(700);
        EXPECT_EQ(0u, fake::RunUntilEnd([] { return UpdateWorker(nullptr); }));
        const std::vector<std::wstring> boxes = fake::BoxTexts();
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_LE(boxes.size(), 2u) << "the failed step's box, and at most one of the close";
        std::vector<std::wstring> upper = fake::DrawnTexts(UpperStatusLine);
        ASSERT_FALSE(upper.empty());
        EXPECT_EQ(0u, upper.back().find(L"Firmware  not updated"));

        sim::Reset(scenario);
        fake::ResetShell();
        RunOptions options = {true, false, false, std::wstring()};
        std::string log;
        RunOutcome outcome = OutcomeSuccess;
        EXPECT_EQ(1, fake::RunUnattended(options, "Zelvane", UpdateWorker, &log, &outcome));
        EXPECT_EQ(OutcomeUnitNeedsAnotherRun, outcome);
        EXPECT_NE(std::string::npos, log.find("\"outcome\":\"unit-needs-another-run\"")) << log;
        EXPECT_LT(log.size(), 64u * 1024);
        EXPECT_EQ(std::string::npos, log.find('\n'));
    }
}

}  // namespace

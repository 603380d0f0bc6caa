// Faults the campaign found in Zelvane, each replayed as a fixed case.
#include <gtest/gtest.h>

#include "RecordingShell.h"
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

// A reply that comes after Zelvane's 100 ms wait counts as no error, and its
// byte stays in the queue for the next command, which reads it as its own
// reply; every reply behind it comes late too. The link does not level
// again, but it does not crawl either: the next reply checked for what it
// holds (a page's CRC, the signature read back, the device information)
// ends the update as not updated with its box, within the fault's allowance
// of the same update without it, and a power cycle and a fault-free run
// bring the unit back. A late reply to the last step, or to the request to
// start the bootloader, leaves nothing to misread and the update succeeds.
TEST(ZelvaneRegression, ALateReplyEndsTheUpdateInGoodTimeOrLeavesItWhole) {
    const std::string device =
        "device serial=ZQ01 device-code=0x82 mode=application app-version=erased latency-us=1000\n";
    struct Row {
        const char* late;
        chaos::Outcome outcome;
    } rows[] = {
        {"reply enter-bootloader 1 late MS\n", chaos::OutcomeSuccess},
        {"reply get-info 1 late MS\n", chaos::OutcomeNotUpdated},
        {"reply set-keys 1 late MS\n", chaos::OutcomeNotUpdated},
        {"reply select-page 1 late MS\n", chaos::OutcomeNotUpdated},
        {"reply erase-page 1 late MS\n", chaos::OutcomeNotUpdated},
        {"reply select-page 3 late MS\n", chaos::OutcomeNotUpdated},
        {"reply erase-page 3 late MS\n", chaos::OutcomeNotUpdated},
        {"reply write-half 1 late MS\n", chaos::OutcomeNotUpdated},
        {"reply write-half 4 late MS\n", chaos::OutcomeNotUpdated},
        {"reply write-signature 1 late MS\n", chaos::OutcomeNotUpdated},
        {"reply get-info 2 late MS\n", chaos::OutcomeNotUpdated},
        {"reply set-keys 2 late MS\n", chaos::OutcomeSuccess},
        {"reply select-page 3 late MS\nreply erase-page 3 late MS\n", chaos::OutcomeNotUpdated},
    };
    for (const Row& row : rows)
        for (const char* ms : {"150", "3000"}) {
            std::string faults = row.late;
            for (size_t at = faults.find("MS"); at != std::string::npos; at = faults.find("MS"))
                faults.replace(at, 2, ms);
            SCOPED_TRACE(faults);
            chaos::ZelvaneCase c = chaos::ZelvaneCaseFromText(device + faults, {});
            chaos::RunResult result = ExpectHolds(c);
            EXPECT_EQ(result.outcomes, std::vector<chaos::Outcome>{row.outcome});
            EXPECT_GE(result.faultsFired, 1u);
            if (row.outcome != chaos::OutcomeSuccess) EXPECT_EQ(result.recovery, chaos::RecoveryRecovered);
        }
}

}  // namespace

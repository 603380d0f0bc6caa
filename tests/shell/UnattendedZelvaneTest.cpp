// Whole unattended runs of Zelvane's worker (with the fault campaign's small
// firmware) against the simulated device: fixed cases, the older-firmware
// policy and cases the campaign draws. Nobody is waited for, and the exit
// code and the log agree with what the microcontroller's flash holds.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "DeviceFacts.h"
#include "LogField.h"
#include "McuFlashLayout.h"
#include "McuTexts.h"
#include "RecordingShell.h"
#include "Sim.h"
#include "ZelvaneChaos.h"

namespace {

// The older-firmware question's words as the log writes them: its line break as \n.
std::string OlderQuestionJson() {
    std::string json;
    for (const wchar_t* c = McuTexts[OlderFirmwareQuestionText].text; *c; ++c)
        json += *c == L'\n' ? std::string("\\n") : std::string(1, static_cast<char>(*c));
    return json;
}

struct RunResult {
    int exitCode;
    RunOutcome outcome;
    std::string log;
    bool imageInFlash;     // every used page holds the firmware's bytes
    bool flashUnchanged;   // the application's pages are as the run found them
    // The application's version in its signature page, before the run and
    // after it, as the log writes a version ("M.m" in quotes, null when erased).
    std::string versionBefore;
    std::string versionAfter;
    uint32_t pagesHeld;    // used pages whose flash holds the firmware's bytes
};

std::string VersionIn(const std::vector<uint8_t>& flash) {
    const uint8_t* signature = flash.data() + chaos::Reference().signaturePage * FlashPageSize;
    if (signature[508] == 0xFF && signature[509] == 0xFF) return "null";
    return Quoted(std::to_string(signature[508]) + "." + std::to_string(signature[509]));
}

uint32_t PagesHeld(const std::vector<uint8_t>& flash) {
    const chaos::ReferenceImage& ref = chaos::Reference();
    uint32_t held = 0;
    for (size_t page = 0; page < ref.used.size(); ++page)
        if (ref.used[page] && memcmp(flash.data() + page * FlashPageSize, ref.bytes.data() + page * FlashPageSize,
                                     FlashPageSize) == 0)
            ++held;
    return held;
}

RunResult RunCase(const sim::Scenario& scenario, bool allowOlder) {
    sim::Reset(scenario);
    fake::ResetShell();
    fake::SetBoxThinkTimeMs(60000);
    std::vector<uint8_t> before = scenario.devices.empty() ? std::vector<uint8_t>() : sim::McuFlash(0);
    RunOptions options = {true, allowOlder, false, std::wstring()};
    RunResult run{};
    run.exitCode = fake::RunUnattended(options, "Zelvane", UpdateWorker, &run.log, &run.outcome);
    run.flashUnchanged = true;
    if (scenario.devices.empty()) return run;
    // The bootloader's pages come first and are never written.
    const std::vector<uint8_t>& flash = sim::McuFlash(0);
    const size_t applicationAt = FirstApplicationPage * FlashPageSize;
    run.flashUnchanged =
        memcmp(flash.data() + applicationAt, before.data() + applicationAt, flash.size() - applicationAt) == 0;
    run.versionBefore = VersionIn(before);
    run.versionAfter = VersionIn(flash);
    run.pagesHeld = PagesHeld(flash);
    run.imageInFlash = run.pagesHeld == chaos::Reference().usedPages;
    return run;
}

void ExpectAgreement(const RunResult& run, const std::string& what) {
    SCOPED_TRACE(what);
    ExpectRunAgrees(run.outcome, run.exitCode, run.log);
    // A firmware told unchanged is the one the flash held before the run.
    const std::string changed = LogField(run.log, "firmwareChanged");
    EXPECT_TRUE(changed == "true" || changed == "false") << run.log;
    if (changed == "false") EXPECT_TRUE(run.flashUnchanged) << "told unchanged, but the flash changed\n" << run.log;
    if (!run.flashUnchanged) EXPECT_EQ("true", changed) << run.log;
    // Pages told verified are in the flash; the unit's version afterwards is
    // the one it holds, or the one it had, or none is claimed.
    uint32_t pagesWritten = 0;
    EXPECT_EQ(1, sscanf(LogField(run.log, "pagesWritten").c_str(), "%u", &pagesWritten)) << run.log;
    EXPECT_LE(pagesWritten, run.pagesHeld) << run.log;
    switch (run.outcome) {
    case OutcomeSuccess:
        EXPECT_TRUE(run.imageInFlash) << "success reported, but the flash does not hold the firmware";
        EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
        EXPECT_EQ(chaos::Reference().usedPages, pagesWritten);
        EXPECT_EQ(run.versionAfter, LogField(run.log, "firmwareAfter")) << run.log;
        break;
    case OutcomeNoDevice:
    case OutcomeNoImage:
    case OutcomeRefused:
        EXPECT_TRUE(run.flashUnchanged) << "the firmware was reported untouched, but the flash changed";
        EXPECT_EQ(0u, pagesWritten);
        EXPECT_EQ(LogField(run.log, "firmwareBefore"), LogField(run.log, "firmwareAfter")) << run.log;
        break;
    case OutcomeUnitNeedsAnotherRun:
        EXPECT_NE(std::string::npos, run.log.find("Firmware  not updated")) << run.log;
        // Left before its flash was touched (it never came back in its
        // bootloader, say), the unit holds the firmware it had.
        if (LogField(run.log, "firmwareChanged") == "false")
            EXPECT_EQ(LogField(run.log, "firmwareBefore"), LogField(run.log, "firmwareAfter")) << run.log;
        else
            EXPECT_EQ("null", LogField(run.log, "firmwareAfter")) << run.log;
        break;
    default:
        ADD_FAILURE() << "unexpected outcome " << OutcomeName(run.outcome);
    }
}

sim::Scenario ScenarioText(const std::string& text) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario(text, scenario, error)) << error;
    return scenario;
}

std::string Version(uint8_t major, uint8_t minor) { return std::to_string(major) + "." + std::to_string(minor); }

TEST(UnattendedZelvane, FixedCasesEndWithTheirOwnCode) {
    const chaos::ReferenceImage& ref = chaos::Reference();
    char code[8];
    snprintf(code, sizeof code, "0x%02X", ref.deviceCode);
    const std::string ours = std::string("device serial=ZQ01 device-code=") + code;
    const std::string older = ref.versionMajor > 0 ? Version(ref.versionMajor - 1, 0) : Version(0, 0);
    const std::string newer = Version(ref.versionMajor + 1, 0);
    struct Row {
        const char* name;
        std::string scenario;
        bool allowOlder;
        RunOutcome outcome;
    };
    const Row rows[] = {
        {"success_from_application", ours + " app-version=" + older + "\n", false, OutcomeSuccess},
        {"success_from_erased", ours + " app-version=erased\n", false, OutcomeSuccess},
        {"newer_on_device_refused", ours + " app-version=" + newer + "\n", false, OutcomeRefused},
        {"newer_on_device_allowed", ours + " app-version=" + newer + "\n", true, OutcomeSuccess},
        {"no_device", "", false, OutcomeNoDevice},
        {"foreign_device", "device serial=XX99\n", false, OutcomeNoDevice},
        {"page_crc_never_comes", ours + " app-version=erased latency-us=20\nreply write-half 2 nocrc\n", false,
         OutcomeUnitNeedsAnotherRun},
        {"never_comes_back", ours + " app-version=" + older + " reenumerate-ms=never\n", false,
         OutcomeUnitNeedsAnotherRun},
        {"power_cut_while_writing", ours + " app-version=erased\npower-cut at-packet write-half 3\n", false,
         OutcomeUnitNeedsAnotherRun},
    };
    for (const Row& row : rows) {
        RunResult run = RunCase(ScenarioText(row.scenario), row.allowOlder);
        EXPECT_EQ(row.outcome, run.outcome) << row.name << "\n" << run.log;
        ExpectAgreement(run, row.name);
    }
}

TEST(UnattendedZelvane, LogHoldsTheQuestionItsAnswerAndTheVersionBefore) {
    const chaos::ReferenceImage& ref = chaos::Reference();
    char line[96];
    snprintf(line, sizeof line, "device serial=ZQ01 device-code=0x%02X app-version=%u.0\n", ref.deviceCode,
             ref.versionMajor + 1u);
    RunResult run = RunCase(ScenarioText(line), false);
    ASSERT_EQ(ExitCodeFor(OutcomeRefused), run.exitCode) << run.log;
    const std::string before = "\"firmwareBefore\":\"" + Version(ref.versionMajor + 1, 0) + "\"";
    EXPECT_NE(std::string::npos, run.log.find(before)) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("\"firmwareAfter\":\"" + Version(ref.versionMajor + 1, 0) + "\""));
    EXPECT_NE(std::string::npos,
              run.log.find("\"kind\":\"question\",\"caption\":\"Ok?\",\"text\":\"" + OlderQuestionJson() +
                           "\",\"answer\":\"No\""))
        << run.log;
    // The diagnostic lines are in the log, since the window has no console.
    EXPECT_NE(std::string::npos, run.log.find("\"kind\":\"output\",\"text\":\"Application Version: ")) << run.log;
}

// The facts the log gives (serial, device code, the versions before, after
// and of the image, the pages written and verified) against what the device
// held before the run and holds after it.
TEST(UnattendedZelvane, LogFactsAgreeWithTheDevice) {
    const chaos::ReferenceImage& ref = chaos::Reference();
    ASSERT_GE(ref.usedPages, 3u) << "the failure midway needs pages before and after it";
    char code[8];
    snprintf(code, sizeof code, "0x%02X", ref.deviceCode);
    const std::string ours = std::string("device serial=ZQ01 device-code=") + code;
    const std::string older = ref.versionMajor > 0 ? Version(ref.versionMajor - 1, 7) : Version(0, 0);
    const std::string newer = Version(ref.versionMajor + 1, 2);
    const std::string image = Quoted(Version(ref.versionMajor, ref.versionMinor));
    enum After { AfterIsImage, AfterIsBefore, AfterUnknown, AfterUnconfirmed, AfterNeverRead };
    struct Row {
        const char* name;
        std::string scenario;
        std::string serial;
        std::string deviceCode;
        std::string firmwareImage;
        After after;
        uint32_t heldUnverified;  // pages the flash holds whose CRC the program never had
    };
    const Row rows[] = {
        {"success", ours + " app-version=" + older + "\n", Quoted(ApplicationSerial), Quoted(code), image,
         AfterIsImage, 0},
        {"success_from_erased", ours + " app-version=erased\n", Quoted(ApplicationSerial), Quoted(code), image,
         AfterIsImage, 0},
        // The second page's last half never arrives: one page written and verified.
        {"power_cut_midway", ours + " app-version=" + older + "\npower-cut at-packet write-half 4\n",
         Quoted(ApplicationSerial), Quoted(code), image, AfterUnknown, 0},
        // The first page is written whole, but its CRC never comes: not verified.
        {"first_crc_never_comes", ours + " app-version=" + older + "\nreply write-half 2 nocrc\n",
         Quoted(ApplicationSerial), Quoted(code), image, AfterUnknown, 1},
        // The signature's read-back comes garbled: a device code of no known
        // device and a signature that does not match, with every page written.
        {"read_back_garbled", ours + " app-version=" + older + "\nreply get-info 2 wrong\n",
         Quoted(ApplicationSerial), Quoted(code), image, AfterUnconfirmed, 0},
        {"older_refused", ours + " app-version=" + newer + "\n", Quoted(ApplicationSerial), Quoted(code), image,
         AfterIsBefore, 0},
        // Asked to start its bootloader, it never comes back: its firmware,
        // never read, is the one it had.
        {"never_comes_back", ours + " app-version=" + older + " reenumerate-ms=never\n", Quoted(ApplicationSerial),
         "null", "null", AfterNeverRead, 0},
        {"no_device", "", "null", "null", "null", AfterIsBefore, 0},
        {"foreign_device", "device serial=XX99\n", "null", "null", "null", AfterIsBefore, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunResult run = RunCase(ScenarioText(row.scenario), false);
        EXPECT_EQ(row.serial, LogField(run.log, "serial")) << run.log;
        EXPECT_EQ(row.deviceCode, LogField(run.log, "deviceCode")) << run.log;
        EXPECT_EQ(row.firmwareImage, LogField(run.log, "firmwareImage")) << run.log;
        EXPECT_EQ("absent", LogField(run.log, "bytesWritten")) << "Zelvane writes pages";
        const bool device = row.serial != "null" && row.after != AfterNeverRead;
        EXPECT_EQ(device ? run.versionBefore : "null", LogField(run.log, "firmwareBefore")) << run.log;
        EXPECT_EQ(row.after == AfterIsBefore || row.after == AfterNeverRead ? "false" : "true",
                  LogField(run.log, "firmwareChanged"))
            << run.log;
        ASSERT_GE(run.pagesHeld, row.heldUnverified);
        EXPECT_EQ(std::to_string(run.pagesHeld - row.heldUnverified), LogField(run.log, "pagesWritten")) << run.log;
        switch (row.after) {
        case AfterIsImage:
            EXPECT_EQ(OutcomeSuccess, run.outcome);
            EXPECT_EQ(ref.usedPages, run.pagesHeld);
            EXPECT_EQ(image, run.versionAfter);
            EXPECT_EQ(run.versionAfter, LogField(run.log, "firmwareAfter")) << run.log;
            break;
        case AfterIsBefore:
            EXPECT_EQ(0u, run.pagesHeld);
            EXPECT_TRUE(run.flashUnchanged);
            EXPECT_EQ(device ? run.versionAfter : "null", LogField(run.log, "firmwareAfter")) << run.log;
            break;
        case AfterUnknown:
            // Changed, not finished: no version is claimed for the unit.
            EXPECT_EQ(OutcomeUnitNeedsAnotherRun, run.outcome);
            EXPECT_GT(run.pagesHeld, 0u);
            EXPECT_LT(run.pagesHeld, ref.usedPages);
            EXPECT_EQ("null", LogField(run.log, "firmwareAfter")) << run.log;
            break;
        case AfterNeverRead:
            EXPECT_EQ(OutcomeUnitNeedsAnotherRun, run.outcome);
            EXPECT_TRUE(run.flashUnchanged);
            EXPECT_EQ("null", LogField(run.log, "firmwareAfter")) << run.log;
            break;
        case AfterUnconfirmed:
            // Every page written, the seal not confirmed: still another run.
            EXPECT_EQ(OutcomeUnitNeedsAnotherRun, run.outcome);
            EXPECT_EQ(ref.usedPages, run.pagesHeld);
            EXPECT_EQ("null", LogField(run.log, "firmwareAfter")) << run.log;
            break;
        }
    }
}

TEST(UnattendedZelvane, DrawnCasesAgreeWithTheDevice) {
    int tried = 0;
    int outcomes[7] = {0};
    for (uint64_t seed = 1; tried < 40 && seed < 400; ++seed) {
        chaos::ZelvaneCase c = chaos::MakeZelvaneCase(seed);
        if (c.device != 0) continue;
        ++tried;
        RunResult run = RunCase(c.scenario, false);
        ++outcomes[run.outcome];
        ExpectAgreement(run, "seed " + std::to_string(seed) + "\n" + sim::SerializeScenario(c.scenario));
    }
    EXPECT_EQ(40, tried);
    EXPECT_GT(outcomes[OutcomeSuccess], 0);
    EXPECT_GT(outcomes[OutcomeUnitNeedsAnotherRun] + outcomes[OutcomeRefused], 0);
}

}  // namespace

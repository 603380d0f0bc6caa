// Whole unattended runs of Brannic's worker against the simulated device:
// fixed cases and cases the fault campaign draws. Nobody is waited for, and
// the exit code and the log agree with what the device's flash holds.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "BrannicChaos.h"
#include "BridgeConnection.h"
#include "UsbBridgeLibrary.h"
#include "DeviceFacts.h"
#include "ImageDescrambler.h"
#include "LogField.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Sim.h"
#include "UpdateWorker.h"

namespace {

struct RunResult {
    int exitCode;
    RunOutcome outcome;
    std::string log;
    bool imageInFlash;     // the flash starts with the restored image
    bool flashUnchanged;   // the flash is as the run found it
    uint32_t imageBytes;   // the image file's size, 0 without one
    uint32_t imageHeld;    // how far from its start the flash holds the restored image
};

void WriteFile(const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(KIT_FPGA_IMAGE_FILE, "wb");
    ASSERT_NE(nullptr, file);
    if (!bytes.empty()) ASSERT_EQ(bytes.size(), fwrite(bytes.data(), 1, bytes.size(), file));
    ASSERT_EQ(0, fclose(file));
}

RunResult RunCase(const sim::Scenario& scenario, bool filePresent, const std::vector<uint8_t>& stored) {
    remove(KIT_FPGA_IMAGE_FILE);
    if (filePresent) WriteFile(stored);
    sim::Reset(scenario);
    fake::ResetShell();
    // A person would take a minute over each box; an unattended run shows none.
    fake::SetBoxThinkTimeMs(60000);
    std::vector<uint8_t> before = scenario.devices.empty() ? std::vector<uint8_t>() : sim::FpgaFlash(0);
    RunOptions options = {true, false, false, std::wstring()};
    RunResult run{};
    run.exitCode = fake::RunUnattended(options, "Brannic", UpdateWorker, &run.log, &run.outcome);
    run.flashUnchanged = true;
    run.imageBytes = filePresent ? static_cast<uint32_t>(stored.size()) : 0;
    if (scenario.devices.empty()) return run;
    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
    run.flashUnchanged = flash == before;
    run.imageInFlash = filePresent && !stored.empty() && flash.size() >= stored.size();
    for (size_t i = 0; run.imageInFlash && i < stored.size(); ++i)
        if (flash[i] != ImageDescrambler(stored[i])) run.imageInFlash = false;
    while (filePresent && run.imageHeld < stored.size() && run.imageHeld < flash.size() &&
           flash[run.imageHeld] == ImageDescrambler(stored[run.imageHeld]))
        ++run.imageHeld;
    return run;
}

// What every unattended run holds, whatever happened to the device.
void ExpectAgreement(const RunResult& run, const std::string& what) {
    SCOPED_TRACE(what);
    ExpectRunAgrees(run.outcome, run.exitCode, run.log);
    // The bytes told acknowledged are the image's and lie in the flash.
    uint32_t bytesWritten = 0;
    EXPECT_EQ(1, sscanf(LogField(run.log, "bytesWritten").c_str(), "%u", &bytesWritten)) << run.log;
    EXPECT_LE(bytesWritten, run.imageHeld) << run.log;
    switch (run.outcome) {
    case OutcomeSuccess:
        EXPECT_TRUE(run.imageInFlash) << "success reported, but the flash does not hold the image";
        EXPECT_EQ(run.imageBytes, bytesWritten);
        EXPECT_EQ(Quoted(ApplicationSerial), LogField(run.log, "serial"));
        break;
    case OutcomeNoDevice:
    case OutcomeNoImage:
    case OutcomeRefused:
        EXPECT_TRUE(run.flashUnchanged) << "the unit was reported untouched, but its flash changed";
        break;
    case OutcomeUnitNeedsAnotherRun:
        // Never a silent failure: the log holds the box the window would have shown.
        EXPECT_NE(std::string::npos, run.log.find("\"kind\":\"box\"")) << run.log;
        break;
    default:
        ADD_FAILURE() << "unexpected outcome " << OutcomeName(run.outcome);
    }
}

class UnattendedBrannic : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.Ready()); }
    support::ScratchDirectory dir_{"unattended-brannic", true};
};

sim::Scenario ScenarioText(const std::string& text) {
    sim::Scenario scenario;
    std::string error;
    EXPECT_TRUE(sim::ParseScenario(text, scenario, error)) << error;
    return scenario;
}

TEST_F(UnattendedBrannic, FixedCasesEndWithTheirOwnCode) {
    const std::vector<uint8_t> image = chaos::MakeStoredImage(4096 + 5, 7);
    struct Row {
        const char* name;
        std::string scenario;
        bool filePresent;
        RunOutcome outcome;
    };
    const Row rows[] = {
        {"success", "device serial=ZQ01 erase-ms=50\n", true, OutcomeSuccess},
        {"no_image_file", "device serial=ZQ01\n", false, OutcomeNoImage},
        {"no_device", "", true, OutcomeNoDevice},
        {"foreign_device", "device serial=XX99\n", true, OutcomeNoDevice},
        {"speed_never_acknowledged", "device serial=ZQ01\nreply select-speed 1 wrong\nreply select-speed 2 wrong\n", true,
         OutcomeUnitNeedsAnotherRun},
        {"unplugged_while_writing", "device serial=ZQ01 erase-ms=50\nunplug 0 at-packet page-program 20\n", true,
         OutcomeUnitNeedsAnotherRun},
        {"power_cut_while_writing", "device serial=ZQ01 erase-ms=50\npower-cut at-packet page-program 30\n", true,
         OutcomeUnitNeedsAnotherRun},
    };
    for (const Row& row : rows) {
        RunResult run = RunCase(ScenarioText(row.scenario), row.filePresent, image);
        EXPECT_EQ(row.outcome, run.outcome) << row.name << "\n" << run.log;
        ExpectAgreement(run, row.name);
    }
}

TEST_F(UnattendedBrannic, SuccessLogHoldsTheStepsAndTheBytesWritten) {
    RunResult run = RunCase(ScenarioText("device serial=ZQ01 erase-ms=50\n"), true, chaos::MakeStoredImage(70000, 3));
    ASSERT_EQ(0, run.exitCode) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("\"program\":\"Brannic\""));
    // Every byte of the image, the last chunk's 16 included, not the last percentage drawn.
    EXPECT_EQ("70000", LogField(run.log, "bytesWritten")) << run.log;
    EXPECT_EQ("70000", LogField(run.log, "imageBytes")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("{\"text\":\"Chip Erase started...\",\"startMs\":")) << run.log;
    EXPECT_NE(std::string::npos, run.log.find("\"kind\":\"box\",\"caption\":\" \",\"text\":\"FLASH update ok \""))
        << run.log;
}

// The bytes of image data the device's bridge programmed into its flash, by
// its own record: the page-program packets it carried out.
uint32_t BytesTheDeviceProgrammed() {
    uint32_t bytes = 0;
    for (const sim::RecordEntry& entry : sim::Record())
        if (entry.what == sim::EntryPacket && entry.kind == sim::PacketPageProgram &&
            entry.fate == sim::PacketCarriedOut)
            bytes += entry.length - PageProgramDataAt;
    return bytes;
}

// The facts the log gives (the serial matched, the image's size, the bytes
// the bridge acknowledged) against what the device holds afterwards. The
// faults that take the device away do so at a packet, so that every packet
// it carried out before was acknowledged; a wrong reply leaves one chunk
// carried out but not acknowledged, and sent again.
TEST_F(UnattendedBrannic, LogFactsAgreeWithTheDevice) {
    const std::vector<uint8_t> image = chaos::MakeStoredImage(4096 + 5, 11);
    const std::string imageBytes = std::to_string(image.size());
    enum Written { NothingWritten, PartWritten, AllWritten };
    struct Row {
        const char* name;
        std::string scenario;
        bool filePresent;
        std::string serial;
        std::string imageBytes;
        Written written;
        uint32_t unacknowledged;  // bytes the device carried out whose reply did not acknowledge them
    };
    const Row rows[] = {
        {"success", "device serial=ZQ01 erase-ms=50\n", true, Quoted(ApplicationSerial), imageBytes, AllWritten, 0},
        {"one_chunk_sent_twice", "device serial=ZQ01 erase-ms=50\nreply page-program 5 wrong\n", true,
         Quoted(ApplicationSerial), imageBytes, AllWritten, ChunkSize},
        {"unplugged_midway", "device serial=ZQ01 erase-ms=50\nunplug 0 at-packet page-program 20\n", true,
         Quoted(ApplicationSerial), imageBytes, PartWritten, 0},
        {"power_cut_midway", "device serial=ZQ01 erase-ms=50\npower-cut at-packet page-program 70\n", true,
         Quoted(ApplicationSerial), imageBytes, PartWritten, 0},
        {"speed_never_acknowledged", "device serial=ZQ01\nreply select-speed 1 wrong\nreply select-speed 2 wrong\n",
         true, Quoted(ApplicationSerial), imageBytes, NothingWritten, 0},
        {"no_device", "", true, "null", imageBytes, NothingWritten, 0},
        {"foreign_device", "device serial=XX99\n", true, "null", imageBytes, NothingWritten, 0},
        {"no_image_file", "device serial=ZQ01\n", false, "null", "null", NothingWritten, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunResult run = RunCase(ScenarioText(row.scenario), row.filePresent, image);
        EXPECT_EQ(row.serial, LogField(run.log, "serial")) << run.log;
        EXPECT_EQ(row.imageBytes, LogField(run.log, "imageBytes")) << run.log;
        EXPECT_EQ("absent", LogField(run.log, "deviceCode")) << "Brannic learns no device code";
        const uint32_t carriedOut = BytesTheDeviceProgrammed();
        ASSERT_GE(carriedOut, row.unacknowledged);
        const uint32_t programmed = carriedOut - row.unacknowledged;
        EXPECT_EQ(std::to_string(programmed), LogField(run.log, "bytesWritten")) << run.log;
        switch (row.written) {
        case NothingWritten:
            EXPECT_EQ(0u, programmed);
            break;
        case PartWritten:
            EXPECT_GT(programmed, 0u);
            EXPECT_LT(programmed, image.size());
            EXPECT_EQ(OutcomeUnitNeedsAnotherRun, run.outcome);
            break;
        case AllWritten:
            EXPECT_EQ(image.size(), programmed);
            EXPECT_TRUE(run.imageInFlash);
            break;
        }
        // The bytes told written are the image's, from its start.
        if (row.written != NothingWritten) {
            const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
            ASSERT_GE(flash.size(), programmed);
            for (uint32_t i = 0; i < programmed; ++i)
                ASSERT_EQ(ImageDescrambler(image[i]), flash[i]) << "at " << i;
        }
    }
}

std::vector<std::string> ErrorLines;
void KeepErrorLine(const std::string& line) { ErrorLines.push_back(line); }

// The log is opened before anything is sent: one that cannot be opened ends
// the run with the log's code and the unit untouched; one that fails only
// when the line is written still gets that code, after the whole update,
// and the outcome goes to the standard error. A line stays within its limit
// even when the unit is unplugged midway.
TEST_F(UnattendedBrannic, TheLogIsOpenedBeforeTheUnitIsTouched) {
    const std::vector<uint8_t> image = chaos::MakeStoredImage(4096 + 5, 5);
    const std::string unplugged = "device serial=ZQ01 erase-ms=50\nunplug 0 at-packet page-program 20\n";
    struct Row {
        const char* name;
        std::string log;
        std::string scenario;
        int exitCode;
        bool updateRan;
        size_t errorLines;
    };
    const Row rows[] = {
        {"folder_missing", dir_.Path() + "/no/such/folder/run.log", "device serial=ZQ01 erase-ms=50\n", 6, false, 1},
        {"a_folder_by_that_name", dir_.Path(), "device serial=ZQ01 erase-ms=50\n", 6, false, 1},
        {"written", dir_.Path() + "/run.log", "device serial=ZQ01 erase-ms=50\n", 0, true, 0},
        {"unplugged_midway", dir_.Path() + "/unplugged.log", unplugged, 1, true, 0},
        {"disk_full_at_the_end", "/dev/full", "device serial=ZQ01 erase-ms=50\n", 6, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.log == "/dev/full" && access("/dev/full", W_OK) != 0) continue;
        remove(KIT_FPGA_IMAGE_FILE);
        WriteFile(image);
        sim::Reset(ScenarioText(row.scenario));
        fake::ResetShell();
        ErrorLines.clear();
        SetStandardErrorWriter(KeepErrorLine);
        RunOptions options = {true, false, true, std::wstring(row.log.begin(), row.log.end())};
        RunOutcome outcome = OutcomeSuccess;
        const int exitCode = fake::RunUnattended(options, "Brannic", UpdateWorker, nullptr, &outcome);
        SetStandardErrorWriter(nullptr);
        EXPECT_EQ(row.exitCode, exitCode);
        uint32_t calls = 0;
        for (int op = 0; op < sim::OperationCount; ++op) calls += sim::CallsMade(static_cast<sim::Operation>(op));
        EXPECT_EQ(row.updateRan, calls > 0) << calls << " library calls";
        EXPECT_EQ(row.errorLines, ErrorLines.size());
        if (row.errorLines == 1)
            EXPECT_NE(std::string::npos, ErrorLines[0].find("nothing was done")) << ErrorLines[0];
        if (row.errorLines == 2)
            EXPECT_NE(std::string::npos, ErrorLines[0].find("the run's outcome: success (exit code 0"))
                << ErrorLines[0];
        if (row.exitCode == 6) continue;
        FILE* file = fopen(row.log.c_str(), "rb");
        ASSERT_NE(nullptr, file);
        std::string all;
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, got);
        fclose(file);
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all.size() - 2, all.find("\r\n")) << "one line";
        EXPECT_LE(all.size(), LogLineLimitBytes);
        EXPECT_EQ(std::string::npos, all.find("Omitted")) << "a run of a few texts lost some: " << all;
        EXPECT_NE(std::string::npos, all.find(std::string("\"exitCode\":") + std::to_string(row.exitCode)));
    }
}

// The campaign's drawing: faults, unplugs and power cuts at random points.
TEST_F(UnattendedBrannic, DrawnCasesAgreeWithTheDevice) {
    int tried = 0;
    int outcomes[7] = {0};
    for (uint64_t seed = 1; tried < 30 && seed < 600; ++seed) {
        chaos::BrannicCase c = chaos::MakeBrannicCase(seed);
                // Large images add time, not cases: the faults are what is drawn here.
        if (c.sparseSize != 0 || c.device != 0 || c.stored.size() > (128u << 10)) continue;
        ++tried;
        RunResult run = RunCase(c.scenario, c.filePresent, c.stored);
        ++outcomes[run.outcome];
        ExpectAgreement(run, "seed " + std::to_string(seed) + "\n" + sim::SerializeScenario(c.scenario));
    }
    EXPECT_EQ(30, tried);
    // The drawing reaches both ends: updates that went through and ones that did not.
    EXPECT_GT(outcomes[OutcomeSuccess], 0);
    EXPECT_GT(outcomes[OutcomeUnitNeedsAnotherRun], 0);
}

}  // namespace

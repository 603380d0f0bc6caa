// Brannic's texts in the operator's guide against rehearsals: each case runs
// a whole update natively against the simulated device (the worker is the
// one the program runs; only the shell and the library binding differ) and
// holds the unit's state at its end (the FPGA's flash, its reset line)
// against every promise of every entry the case showed.
// The close question's Yes ends the program at once in the Win32 shell; all
// the device sees of it is that no packet comes after that moment, and so a
// closing case lets every write after its packet fail.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "BridgeConnection.h"
#include "DeviceFacts.h"
#include "GuideRehearsal.h"
#include "ImageDescrambler.h"
#include "LinkLockWatch.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Sha256.h"
#include "Sim.h"
#include "UpdateWorker.h"
#include "UsbBridgeLibrary.h"

namespace {

const size_t ImageSize = 8192;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 7;
    for (uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 9);
    }
    return bytes;
}

// What the image file holds for a case.
// ImageShrinking: a file that says it holds 4096 bytes and gives fewer, so
// the read after the erase fails (a sysfs attribute; where there is none the
// case is skipped).
// ImageNotReleased: a release's program, pinned to the good image, beside
// that image with one byte changed.
enum ImageFile { ImageGood, ImageMissing, ImageEmpty, ImageTooLarge, ImageShrinking, ImageNotReleased };

struct Case {
    const char* name;
    const char* scenario;    // fault lines after the device line
    ImageFile image;
    const char* lands;       // the text the case must show, which names its entry
    // The `nth` packet of `kind` (nth 0: none), as a run without faults
    // sends it: with `closes`, the window is closed with Yes once the device
    // has received it (the program ends at once, the device gets no packet
    // after it); else the write that would carry it fails, and its resending.
    sim::PacketKind kind;
    uint32_t nth;
    bool closes;
};

std::ostream& operator<<(std::ostream& os, const Case& row) { return os << row.name; }

const char CloseQuestion[] =
    "An update is running. Closing now can leave the FPGA held in reset and its configuration flash "
    "erased or incomplete. Close anyway?";

const Case Cases[] = {
    {"success", "", ImageGood, "FLASH update ok ", sim::PacketKindCount, 0, false},
    {"image_missing", "", ImageMissing, "Input file <image file> not found", sim::PacketKindCount, 0, false},
    {"image_empty", "", ImageEmpty, "Input file <image file> is empty", sim::PacketKindCount, 0, false},
    {"image_too_large", "", ImageTooLarge, "Input file <image file> is larger than 16 MiB", sim::PacketKindCount, 0, false},
    {"image_not_released", "", ImageNotReleased,
     "<image file> is not this release's image: take it from the bundle again", sim::PacketKindCount, 0, false},
    {"image_unreadable_after_erase", "", ImageShrinking, "Input file <image file> could not be read", sim::PacketKindCount, 0, false},
    {"no_unit", "unplug 0 at-ms 0\n", ImageGood, "Usb device not connected!", sim::PacketKindCount, 0, false},
    {"serial_unreadable", "fail string 1\n", ImageGood, "Error retrieving serial string!", sim::PacketKindCount, 0, false},
    {"speed_refused", "reply select-speed 1 wrong\nreply select-speed 2 wrong\n", ImageGood,
     "ERROR Selecting Speed!", sim::PacketKindCount, 0, false},
    {"reset_refused", "reply fpga-mode 1 wrong\nreply fpga-mode 2 wrong\n", ImageGood, "ERROR Resetting FPGA!", sim::PacketKindCount, 0, false},
    {"release_unanswered", "reply fpga-mode 2 none\nreply fpga-mode 3 none\n", ImageGood,
     "ERROR Resetting FPGA!", sim::PacketKindCount, 0, false},
    {"reset_not_sent", "", ImageGood, "ERROR Resetting FPGA!", sim::PacketFpgaMode, 1, false},
    {"release_not_sent", "", ImageGood, "ERROR Resetting FPGA!", sim::PacketFpgaMode, 2, false},
    {"erase_not_sent", "", ImageGood, "Erase Chip ERROR!", sim::PacketChipErase, 1, false},
    {"write_enable_refused", "reply write-enable 1 wrong\nreply write-enable 2 wrong\n", ImageGood,
     "ERROR Write Enable!", sim::PacketKindCount, 0, false},
    {"erase_refused", "reply chip-erase 1 wrong\n", ImageGood, "Erase Chip ERROR!", sim::PacketKindCount, 0, false},
    {"erase_unanswered", "reply read-status 1 none\nreply read-status 2 none\nreply read-status 3 none\nreply read-status 4 none\nreply read-status 5 none\n", ImageGood,
     "Erase Chip ERROR!", sim::PacketKindCount, 0, false},
    {"page_refused", "reply page-program 40 wrong\nreply page-program 41 wrong\n", ImageGood,
     "Flash Write ERROR!", sim::PacketKindCount, 0, false},
    {"cable_out_at_speed", "fail write 1 times 2\n", ImageGood, "Error Sending Code", sim::PacketKindCount, 0, false},
    {"cable_out_mid_write", "fail queue 150 times 2\n", ImageGood, "Error Checking Queue", sim::PacketKindCount, 0, false},
    {"read_fails_mid_write", "fail read 100 times 2\n", ImageGood, "Error Reading Data", sim::PacketKindCount, 0, false},
    {"close_fails", "fail close 1\n", ImageGood, "Unable to close device handle!", sim::PacketKindCount, 0, false},
    {"closed_after_speed", "", ImageGood, CloseQuestion, sim::PacketSelectSpeed, 1, true},
    {"closed_in_reset", "", ImageGood, CloseQuestion, sim::PacketFpgaMode, 1, true},
    {"closed_in_erase", "", ImageGood, CloseQuestion, sim::PacketChipErase, 1, true},
    {"closed_mid_write", "", ImageGood, CloseQuestion, sim::PacketPageProgram, 100, true},
};

class BrannicGuide : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(guide::ReadGuide(KIT_GUIDE_PATH, guide::Subjects(), entries, error)) << error;
    }
    std::vector<guide::Entry> entries;
};

// The flash as the guide words it: as before the update, holding the new
// image, or neither.
std::string FlashState(const std::vector<uint8_t>& before, const std::vector<uint8_t>& image) {
    const std::vector<uint8_t>& flash = sim::FpgaFlash(0);
    if (flash == before) return "unchanged";
    if (flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin())) return "rewritten";
    return "incomplete";
}

guide::Observed Observe(const std::vector<uint8_t>& before, const std::vector<uint8_t>& image) {
    // The program is done; whatever the flash was still doing ends.
    sim::AdvanceUs(60ull * 1000 * 1000);
    uint32_t count = 0;
    sim::CountDevices(&count);
    return {{"flash", FlashState(before, image)}, {"FPGA", sim::FpgaHeldInReset(0) ? "held in reset" : "running"}};
}

bool WriteImageFile(ImageFile kind, const std::vector<uint8_t>& stored) {
    if (kind == ImageMissing) return true;
    if (kind == ImageShrinking) {
        const char* attribute = "/sys/devices/system/cpu/online";
        struct stat status;
        if (stat(attribute, &status) != 0 || status.st_size != 4096) return false;
        return symlink(attribute, KIT_FPGA_IMAGE_FILE) == 0;
    }
    FILE* file = fopen(KIT_FPGA_IMAGE_FILE, "wb");
    if (!file) return false;
    if (kind == ImageGood) fwrite(stored.data(), 1, stored.size(), file);
    if (kind == ImageNotReleased) {
        std::vector<uint8_t> changed = stored;
        changed[100] ^= 0x01;
        fwrite(changed.data(), 1, changed.size(), file);
    }
    if (kind == ImageTooLarge) {
        fseek(file, 16l << 20, SEEK_SET);
        fputc(0, file);
    }
    return fclose(file) == 0;
}

// A fresh world from the case's device and `faults`, the unit's flash holding
// an older configuration (so that "unchanged" and "erased" differ).
bool StartWorld(const Case& row, const std::string& faults, std::string& error) {
    std::string text = "device flash-size=64K erase-ms=3000";
    sim::Scenario scenario;
    if (!sim::ParseScenario(text + "\n" + faults, scenario, error)) return false;
    sim::Reset(scenario);
    fake::ResetShell();
    std::vector<uint8_t>& flash = const_cast<std::vector<uint8_t>&>(sim::FpgaFlash(0));
    flash = Pattern(flash.size(), 1);
    return true;
}

void RunWorker() {
    fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
    if (LinkLockExists()) DestroyLinkLock();
    TakeLinkLockBreaches();
}

// Runs one case; the promises it broke are returned, the ones it met added
// to `kept`. `skipped` when this machine cannot set the case up.
std::vector<std::string> RunCase(const Case& row, const std::vector<guide::Entry>& entries,
                                 std::vector<guide::Kept>& kept, std::string& landed, bool& skipped) {
    skipped = false;
    support::ScratchDirectory work("guide-brannic", true);
    if (!work.Ready()) return {"no scratch directory"};
    std::vector<uint8_t> image = Pattern(ImageSize, 2);
    std::vector<uint8_t> stored(image.size());
    for (size_t i = 0; i < image.size(); ++i) stored[i] = ImageScrambler(image[i]);
    if (!WriteImageFile(row.image, stored)) {
        skipped = true;
        return {};
    }

    std::string faults = row.scenario;
    std::string error;
    if (row.nth != 0) {
        // Where the packet comes, from a run without faults.
        if (!StartWorld(row, "", error)) return {"scenario: " + error};
        RunWorker();
        uint32_t packets = guide::PacketsUpTo(row.kind, row.nth);
        if (packets == 0) return {"the run without faults sent no such packet"};
        faults += row.closes ? guide::NothingAfter(packets) : "fail write " + std::to_string(packets) + " times 2\n";
    }
    if (!StartWorld(row, faults, error)) return {"scenario: " + error};
    if (row.image == ImageNotReleased) {
        ReleasePin pin = {stored.size(), {}};
        Sha256Of(stored.data(), stored.size(), pin.imageSha256);
        fake::SetReleasePin(&pin);
    }
    const std::vector<uint8_t> before = sim::FpgaFlash(0);
    RunWorker();
    std::vector<guide::Shown> shown = guide::ShownTexts();
    if (row.closes) shown = {guide::Shown{CloseQuestion, true, "Yes"}};
    guide::Observed observed = Observe(before, image);

    landed = "shown instead:\n" + guide::ShownList(shown);
    for (const guide::Shown& one : shown) {
        if (guide::ShownAs(row.lands, one.text)) landed = row.lands;
    }
    return guide::HoldPromises(entries, "Brannic", shown, observed, kept);
}

TEST_P(BrannicGuide, TheUnitIsAsTheGuideSays) {
    const Case& row = GetParam();
    ASSERT_TRUE(guide::GuideHas(entries, "Brannic", row.lands)) << row.lands;
    std::vector<guide::Kept> kept;
    std::string landed;
    bool skipped = false;
    std::vector<std::string> broken = RunCase(row, entries, kept, landed, skipped);
    if (skipped) GTEST_SKIP() << "this machine has no file that can stand for an image read short";
    EXPECT_EQ(row.lands, landed) << "the case did not show the text it is for";
    EXPECT_FALSE(kept.empty()) << "no promise of the guide was met by this case";
    EXPECT_EQ(std::vector<std::string>(), broken);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrannicGuide, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every promise of Brannic's entries, and every state a promise allows, is
// the end of some case.
TEST_F(BrannicGuide, EveryPromiseIsRehearsed) {
    std::vector<guide::Kept> kept;
    std::vector<std::string> skippedTexts;
    for (const Case& row : Cases) {
        std::string landed;
        bool skipped = false;
        RunCase(row, entries, kept, landed, skipped);
        if (skipped) skippedTexts.push_back(row.lands);
    }
    // A case this machine cannot set up leaves its entry's states unmet here.
    std::vector<std::string> unmet;
    for (const std::string& line : guide::Unmet(entries, "Brannic", kept)) {
        bool excused = false;
        for (const std::string& text : skippedTexts) excused = excused || line.find(text) != std::string::npos;
        if (!excused) unmet.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>(), unmet);
}

}  // namespace

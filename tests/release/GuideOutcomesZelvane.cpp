// Zelvane's texts in the operator's guide against rehearsals: each case runs
// a whole update natively against the simulated device (the worker is the
// one the program runs; only the shell and the library binding differ) and
// holds the unit's state at its end (its application flash, the mode it runs
// in now and after a power cycle, whether its flash is left unlocked) against
// every promise of every entry the case showed.
// The close question's Yes ends the program at once in the Win32 shell; all
// the device sees of it is that no packet comes after that moment, and so a
// closing case lets every write after its packet fail.
#include <gtest/gtest.h>

#include <memory>

#include "DeviceDiscovery.h"
#include "DeviceFacts.h"
#include "EmbeddedFirmware.h"
#include "FirmwareImage.h"
#include "GuideRehearsal.h"
#include "ImageDescrambler.h"
#include "LinkLockWatch.h"
#include "McuTexts.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Sim.h"

uint32_t UpdateWorker(void*);

namespace {

const char CloseQuestion[] =
    "An update is running. Closing now can leave the device in its bootloader and its application "
    "firmware incomplete. Close anyway?";

struct Case {
    const char* name;
    const char* device;      // device keys
    const char* faults;      // fault lines
    const char* answers;     // "n", "y", ... for the questions in order; empty: none scripted
    const char* lands;       // the text the case must show, which names its entry
    // The `nth` packet of `kind` (nth 0: none), as a run without faults
    // sends it: with `closes`, the window is closed with Yes once the device
    // has received it (the program ends at once, the device gets no packet
    // after it); else the write that would carry it fails.
    sim::PacketKind kind;
    uint32_t nth;
    bool closes;
};

std::ostream& operator<<(std::ostream& os, const Case& row) { return os << row.name; }

const char App[] = "app-version=1.3";

// The older-firmware question's words as its row has them, and as the guide
// writes them, its line break as "\n".
const std::string OlderQuestion = [] {
    std::string narrow;
    for (const wchar_t* c = McuTexts[OlderFirmwareQuestionText].text; *c; ++c) narrow += static_cast<char>(*c);
    return narrow;
}();
const std::string OlderQuestionInTheGuide = [] {
    std::string written;
    for (char c : OlderQuestion) written += c == '\n' ? std::string("\\n") : std::string(1, c);
    return written;
}();

const Case SampleFirmwareCases[] = {
    {"success_from_application", App, "", "", "Firmware update ok", sim::PacketKindCount, 0, false},
    {"success_from_bootloader", "mode=bootloader app-version=erased", "", "", "Firmware update ok", sim::PacketKindCount, 0, false},
    {"older_answered_no", "app-version=2.0", "", "n", OlderQuestion.c_str(), sim::PacketKindCount, 0, false},
    {"older_answered_yes", "app-version=2.0", "", "y", OlderQuestion.c_str(), sim::PacketKindCount, 0, false},
    {"devices_not_listed", App, "fail count 1\n", "", "Nothing connected!", sim::PacketKindCount, 0, false},
    {"devices_not_listed_again", App, "fail count 3\n", "", "Nothing connected!", sim::PacketKindCount, 0, false},
    {"no_unit", App, "unplug 0 at-ms 0\n", "", "Error finding the selected device!", sim::PacketKindCount, 0, false},
    {"unit_not_back", "app-version=1.3 reenumerate-ms=never", "", "", "Error finding the selected device!", sim::PacketKindCount, 0, false},
    {"count_fails_in_selection", App, "fail count 2\n", "", "Error checking number of devices!", sim::PacketKindCount, 0, false},
    {"serial_unreadable_in_selection", App, "fail string 2\n", "", "Error retrieving serial string!", sim::PacketKindCount, 0, false},
    {"product_unreadable", "mode=bootloader app-version=1.3", "fail string 4\n", "",
     "Unable to retrive product string!", sim::PacketKindCount, 0, false},
    {"open_fails", App, "fail open 2\n", "", "Unable to open handle to device!", sim::PacketKindCount, 0, false},
    {"flush_fails", App, "fail flush 2\n", "", "Unable to flush device bufers!", sim::PacketKindCount, 0, false},
    {"info_not_asked", App, "", "", "Error reading device bootloader version", sim::PacketGetInfo, 1, false},
    {"info_unanswered", App, "reply get-info 1 none\n", "", "Failed to read device info!", sim::PacketKindCount, 0, false},
    {"bootloader_unknown", "app-version=1.3 device-code=0x90", "", "",
     "This device has a version of the bootloader firmware that is incompatible with this bootloader software", sim::PacketKindCount, 0, false},
    {"other_model", "app-version=1.3 device-code=0x83", "", "",
     "The device code in the hex file does not match the selected device!", sim::PacketKindCount, 0, false},
    {"keys_refused", App, "reply set-keys 1 wrong\n", "", "Error setting Flash key codes", sim::PacketKindCount, 0, false},
    {"signature_erase_refused", App, "reply erase-page 1 wrong\n", "", "Error erasing Validation Signature page", sim::PacketKindCount, 0, false},
    {"page_erase_refused", App, "reply erase-page 2 wrong\n", "", "Error Writing Page", sim::PacketKindCount, 0, false},
    {"page_crc_missing", App, "reply write-half 4 nocrc\n", "", "CRC Mismatch on Page ", sim::PacketKindCount, 0, false},
    {"signature_write_refused", App, "reply write-signature 1 wrong\n", "", "Error writing Validation Signature", sim::PacketKindCount, 0, false},
    {"signature_read_back_wrong", App, "reply get-info 2 wrong\n", "", "Validation Signature Mismatch", sim::PacketKindCount, 0, false},
    {"keys_not_cleared_sent", App, "", "", "Error clearing Flash key codes", sim::PacketSetKeys, 2, false},
    {"signature_not_sent", App, "", "", "Error writing Validation Signature", sim::PacketWriteSignature, 1, false},
    {"keys_not_cleared", App, "reply set-keys 2 wrong\n", "", "Error clearing Flash key codes", sim::PacketKindCount, 0, false},
    {"reset_not_sent", App, "", "", "Error Resetting Firmware", sim::PacketReset, 1, false},
    {"write_fails_mid_update", App, "fail write 12\n", "", "Error Writing Page", sim::PacketKindCount, 0, false},
    {"signature_not_read_back", App, "", "", "Error Sending Code", sim::PacketGetInfo, 2, false},
    {"queue_fails_mid_update", App, "fail queue 2\n", "", "Error Checking Queue", sim::PacketKindCount, 0, false},
    {"info_reply_unread", "mode=bootloader app-version=1.3", "fail read 1\n", "", "Error Reading Data", sim::PacketKindCount, 0, false},
    {"closed_once_in_bootloader", App, "", "", CloseQuestion, sim::PacketEnterBootloader, 1, true},
    {"closed_at_keys", App, "", "", CloseQuestion, sim::PacketSetKeys, 1, true},
    {"closed_mid_write", App, "", "", CloseQuestion, sim::PacketWriteHalf, 5, true},
};

// Run by the build that embeds a firmware without a version
// (FirmwareWithoutVersion.hex): Zelvane's question "Error".
const Case UnversionedFirmwareCases[] = {
    {"no_version_answered_no", App, "", "n", "Error", sim::PacketKindCount, 0, false},
    {"no_version_answered_yes", App, "", "y", "Error", sim::PacketKindCount, 0, false},
};

#ifdef KIT_GUIDE_UNVERSIONED_FIRMWARE
const auto& Cases = UnversionedFirmwareCases;
const auto& OtherCases = SampleFirmwareCases;
#else
const auto& Cases = SampleFirmwareCases;
const auto& OtherCases = UnversionedFirmwareCases;
#endif

class ZelvaneGuide : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(guide::ReadGuide(KIT_GUIDE_PATH, guide::Subjects(), entries, error)) << error;
    }
    std::vector<guide::Entry> entries;
};

std::unique_ptr<PageImage> EmbeddedImage() {
    std::unique_ptr<PageImage> image(new PageImage());
    std::string text(EmbeddedFirmwareLength, '\0');
    for (uint32_t i = 0; i < EmbeddedFirmwareLength; ++i) text[i] = static_cast<char>(RestoreHexTextByte(EmbeddedFirmware[i]));
    ParseHexText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), *image);
    return image;
}

std::string FirmwareState(const std::vector<uint8_t>& before, const PageImage& image) {
    const std::vector<uint8_t>& flash = sim::McuFlash(0);
    if (flash == before) return "unchanged";
    for (uint32_t page = 9; page < FlashPageCount; ++page) {
        if (image.pageUsed[page] &&
            memcmp(flash.data() + page * FlashPageSize, image.imageBytes + page * FlashPageSize, FlashPageSize) != 0)
            return "incomplete";
    }
    return sim::StoredSignature(0) == ValidationSignature ? "rewritten" : "incomplete";
}

// Lets the unit's own work end (a restart, a re-enumeration) with no call of the program.
void Settle() {
    sim::AdvanceUs(10ull * 1000 * 1000);
    uint32_t count = 0;
    sim::CountDevices(&count);
}

guide::Observed Observe(const std::vector<uint8_t>& before, const PageImage& image) {
    guide::Observed observed;
    Settle();
    observed["firmware"] = FirmwareState(before, image);
    observed["flash"] = sim::McuKeysSet(0) ? "unlocked" : "locked";
    // A unit still off the bus has not come back from starting its
    // bootloader if it was asked to (else it was unplugged as it ran).
    bool bootloaderNow =
        sim::Attached(0) ? sim::InBootloader(0) : sim::PacketsSeen(sim::PacketEnterBootloader) > 0;
    sim::ClearFaults();
    sim::PowerCycle(1000);
    Settle();
    bool bootloaderAfter = sim::InBootloader(0);
    observed["runs"] = !bootloaderNow && !bootloaderAfter ? "its application"
                       : bootloaderAfter                  ? "its bootloader, also after a power cycle"
                                                          : "its bootloader until power-cycled";
    return observed;
}

std::vector<std::string> RunCase(const Case& row, const std::vector<guide::Entry>& entries,
                             std::vector<guide::Kept>& kept, std::string& landed) {
    std::unique_ptr<PageImage> image = EmbeddedImage();
    std::string faults = row.faults;
    if (row.nth != 0) {
        // Where the packet comes, from a run without faults.
        sim::Scenario scenario;
        std::string error;
        if (!sim::ParseScenario("device " + std::string(row.device) + "\n", scenario, error)) return {error};
        sim::Reset(scenario);
        fake::ResetShell();
        fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
        uint32_t packets = guide::PacketsUpTo(row.kind, row.nth);
        if (packets == 0) return {"the run without faults sent no such packet"};
        faults += row.closes ? guide::NothingAfter(packets) : "fail write " + std::to_string(packets) + "\n";
    }
    std::string text = "device " + std::string(row.device) + "\n" + faults;
    sim::Scenario scenario;
    std::string error;
    if (!sim::ParseScenario(text, scenario, error)) return {"scenario: " + error};
    sim::Reset(scenario);
    fake::ResetShell();
    std::vector<MessageBoxAnswer> answers;
    for (const char* a = row.answers; *a; ++a) answers.push_back(*a == 'y' ? AnswerYes : AnswerNo);
    fake::ScriptAnswers(answers);
    const std::vector<uint8_t> before = sim::McuFlash(0);

    fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
    std::vector<guide::Shown> shown = guide::ShownTexts();
    if (row.closes) shown = {guide::Shown{CloseQuestion, true, "Yes"}};
    guide::Observed observed = Observe(before, *image);
    if (LinkLockExists()) DestroyLinkLock();
    TakeLinkLockBreaches();

    landed = "shown instead:\n" + guide::ShownList(shown);
    for (const guide::Shown& one : shown) {
        if (guide::ShownAs(row.lands, one.text)) landed = row.lands;
    }
    return guide::HoldPromises(entries, "Zelvane", shown, observed, kept);
}

TEST_P(ZelvaneGuide, TheUnitIsAsTheGuideSays) {
    const Case& row = GetParam();
    ASSERT_TRUE(guide::GuideHas(entries, "Zelvane", row.lands)) << row.lands;
    std::vector<guide::Kept> kept;
    std::string landed;
    std::vector<std::string> broken = RunCase(row, entries, kept, landed);
    EXPECT_EQ(row.lands, landed) << "the case did not show the text it is for";
    EXPECT_FALSE(kept.empty()) << "no promise of the guide was met by this case";
    EXPECT_EQ(std::vector<std::string>(), broken);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZelvaneGuide, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every promise of Zelvane's entries, and every state a promise allows, is
// the end of some case.
TEST_F(ZelvaneGuide, EveryPromiseIsRehearsed) {
    std::vector<guide::Kept> kept;
    for (const Case& row : Cases) {
        std::string landed;
        RunCase(row, entries, kept, landed);
    }
    // The other build's cases answer for the entries they land on.
    std::vector<std::string> unmet;
    for (const std::string& line : guide::Unmet(entries, "Zelvane", kept)) {
        bool elsewhere = false;
        for (const Case& row : OtherCases) {
            std::string text = row.lands;
            elsewhere = elsewhere || line.find("after \"" + text + "\"") != std::string::npos;
        }
        if (!elsewhere) unmet.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>(), unmet);
}


#ifndef KIT_GUIDE_UNVERSIONED_FIRMWARE
// The check itself: the guide's old word on the No answer ("the unit was
// left as it was") is caught, and so is a promise that names no subject.
TEST(ZelvaneGuideCheck, CatchesTheOldNoAnswer) {
    support::ScratchDirectory work("guide-check", false);
    ASSERT_TRUE(work.Ready());
    std::string path = work.PathOf("guide.txt");
    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    fputs(("  [Zelvane question, title \"Ok?\", Yes/No] \"" + OlderQuestionInTheGuide + "\"\n"
           "      No leaves the unit as it was.\n"
           "      Unit after No: firmware unchanged; runs its\n"
           "      application.\n")
              .c_str(),
          file);
    fclose(file);
    std::vector<guide::Entry> entries;
    std::string error;
    ASSERT_TRUE(guide::ReadGuide(path, guide::Subjects(), entries, error)) << error;
    ASSERT_EQ(1u, entries.size());
    ASSERT_EQ(1u, entries[0].promises.size());
    EXPECT_EQ("after No", entries[0].promises[0].when);

    const Case* no = nullptr;
    for (const Case& row : Cases) {
        if (std::string(row.name) == "older_answered_no") no = &row;
    }
    ASSERT_NE(nullptr, no);
    std::vector<guide::Kept> kept;
    std::string landed;
    std::vector<std::string> broken = RunCase(*no, entries, kept, landed);
    ASSERT_EQ(1u, broken.size());
    EXPECT_NE(std::string::npos, broken[0].find("runs its application, but the unit's runs is its bootloader until power-cycled"))
        << broken[0];

    file = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, file);
    fputs("  [Zelvane box, title \" \"] \"Nothing connected!\"\n      Unit afterwards: mode unchanged.\n", file);
    fclose(file);
    entries.clear();
    EXPECT_FALSE(guide::ReadGuide(path, guide::Subjects(), entries, error));
    EXPECT_EQ("line 2: \"mode unchanged\" names no subject of Zelvane", error);
}

#endif

}  // namespace

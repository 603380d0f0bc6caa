// The page CRC, the version rule and the programming sequence against the
// simulated bootloader.
#include "DeviceFacts.h"
#include "DeviceDiscovery.h"
#include "FlashProgramming.h"
#include "McuTestSupport.h"
#include "UpdateWorker.h"

using namespace mcutest;

namespace {

using mcutest::operator<<;

TEST(PageCrc, Kermit) {
    EXPECT_EQ(0x2189, Crc16Kermit(reinterpret_cast<const uint8_t*>("123456789"), 9));
    static PageImage image;
    memset(image.imageBytes, 0, sizeof image.imageBytes);
    EXPECT_EQ(0, PageCrc(image, 9));
    // Only the page's own 512 bytes count.
    image.imageBytes[10 * 512] = 1;
    image.imageBytes[9 * 512 - 1] = 1;
    EXPECT_EQ(0, PageCrc(image, 9));
    image.imageBytes[9 * 512 + 511] = 0x31;
    EXPECT_EQ(Crc16Kermit(image.imageBytes + 9 * 512, 512), PageCrc(image, 9));
    EXPECT_NE(0, PageCrc(image, 9));
}

// A device with code 0x81 (signature page 29) in its bootloader, opened the
// way the worker opens it, and an image of pages 9, 12, 29 and 40.
class ProgrammingTest : public McuTest {
protected:
    void Open(sim::Scenario scenario, int deviceMajor = 1, int deviceMinor = 3) {
        scenario.devices[0].appVersionMajor = deviceMajor;
        scenario.devices[0].appVersionMinor = deviceMinor;
        Start(scenario);
        SelectDevice(context);
        ASSERT_NE(NoDeviceHandle, context.link.handle);
        ASSERT_EQ(29, context.signaturePage);
        PrepareImage(false);
        fake::ResetShell();
    }
    static sim::Scenario Device() { return ScenarioOf({OurDevice(true, 0x81)}); }

    void PrepareImage(bool zeroPageNine) {
        PageImage& image = context.pageImage;
        memset(image.imageBytes, 0xFF, sizeof image.imageBytes);
        memset(image.pageUsed, 0, sizeof image.pageUsed);
        for (int page : {9, 12, 29, 40}) {
            image.pageUsed[page] = 1;
            for (uint32_t i = 0; i < 400; ++i)
                image.imageBytes[page * 512 + i] = static_cast<uint8_t>(page * 31 + i * 7);
        }
        if (zeroPageNine) memset(image.imageBytes + 9 * 512, 0, 512);
        image.imageBytes[29 * 512 + 507] = 0x81;
        image.imageBytes[29 * 512 + 508] = context.imageVersionMajor = 1;
        image.imageBytes[29 * 512 + 509] = context.imageVersionMinor = 4;
        context.imageDeviceCode = 0x81;
    }

    bool DevicePageEqualsImage(int page) {
        return memcmp(sim::McuFlash(0).data() + page * 512, context.pageImage.imageBytes + page * 512, 512) == 0;
    }
};

// The programming as the worker takes it (the image is newer than the
// device's firmware: no question): what it returns is shown.
bool FlashProgrammed(BootloaderContext& context) { return CheckVersionAndProgram(context) == Programmed; }

TEST_F(ProgrammingTest, WritesUsedPagesUpToTheSignaturePageInOrder) {
    Open(Device());
    EXPECT_TRUE(FlashProgrammed(context));
    EXPECT_TRUE(fake::BoxTexts().empty());
    // The signature page is erased first, then every used page in turn.
    EXPECT_EQ((std::vector<int>{29, 9, 12, 29}), SelectedPages());
    for (int page : {9, 12, 29}) EXPECT_TRUE(DevicePageEqualsImage(page)) << page;
    std::vector<uint8_t> erased(512, 0xFF);
    EXPECT_EQ(0, memcmp(erased.data(), sim::McuFlash(0).data() + 40 * 512, 512));
    EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
    EXPECT_EQ(ValidationSignature, context.info.validationSignature);
    EXPECT_FALSE(sim::McuKeysSet(0));
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketReset));
}

TEST_F(ProgrammingTest, NoOpenDeviceSendsNothing) {
    Open(Device());
    CloseSelectedDevice(context);
    uint32_t writes = sim::CallsMade(sim::OpWrite);
    EXPECT_FALSE(FlashProgrammed(context));
    EXPECT_EQ(std::vector<std::wstring>{L"Error setting Flash key codes"}, fake::BoxTexts());
    EXPECT_EQ(0u, CallsSince(sim::OpWrite, writes));
}

struct StepFailure {
    const char* name;
    std::vector<sim::ReplyFault> replyFaults;
    std::vector<sim::CallFault> callFaults;
    std::vector<sim::ZeroReadFault> zeroReads;
    bool zeroPageNine;
    std::vector<std::wstring> boxes;
    uint32_t keyPackets;  // set-keys packets sent in all
    uint32_t page = NoPage;  // the cause returned: the page erased, written or checked
};

class ProgramFlashFailure : public ProgrammingTest, public ::testing::WithParamInterface<StepFailure> {};

// Each step's failure shows its message and stops: the keys stay set (except
// after step 1 and 6), the clearing pair is not sent, nothing is reset.
TEST_P(ProgramFlashFailure, StopsWithItsMessage) {
    sim::Scenario scenario = Device();
    scenario.replyFaults = GetParam().replyFaults;
    scenario.callFaults = GetParam().callFaults;
    scenario.zeroReads = GetParam().zeroReads;
    Open(scenario);
    PrepareImage(GetParam().zeroPageNine);
    // As the worker takes it: the read-back's warning and the failure
    // returned are shown after what the commands told as they failed.
    ProgramResult result = {};
    EXPECT_EQ(ProgrammingFailed, CheckVersionAndProgram(context, &result));
    ASSERT_NE(NoMcuText, result.failure);
    EXPECT_EQ(GetParam().boxes, fake::BoxTexts());
    EXPECT_EQ(GetParam().page, result.page);
    if (result.failure == PageCrcMismatchText) {
        EXPECT_EQ(PageCrc(context.pageImage, static_cast<uint8_t>(result.page)), result.imageCrc);
        if (result.crcReceived) EXPECT_NE(result.deviceCrc, result.imageCrc);
    }
    EXPECT_EQ(GetParam().keyPackets, sim::PacketsSeen(sim::PacketSetKeys));
    if (GetParam().keyPackets == 1) EXPECT_TRUE(sim::McuKeysSet(0));
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketReset));
    for (const fake::ShellEvent& box : fake::EventsOf(fake::BoxEvent)) {
        EXPECT_EQ(L" ", box.caption);
        EXPECT_EQ(WarningOkBox, box.boxKind);
    }
}

// Reads before programming: one, the info reply of SelectDevice. Each page
// then takes seven reads (select, erase, two acknowledgements per half, CRC)
// after one for the keys and two for the signature page erase.
const uint32_t FirstCrcRead = 1 + 1 + 2 + 7;
const uint32_t ReadBackRead = 1 + 1 + 2 + 3 * 7 + 1 + 1;

INSTANTIATE_TEST_SUITE_P(
    Steps, ProgramFlashFailure,
    ::testing::Values(
        StepFailure{"SetKeys", {{sim::PacketSetKeys, 1, sim::ReplyWrong, 0}}, {}, {}, false,
                    {L"Error setting Flash key codes"}, 1},
        StepFailure{"EraseSignaturePage", {{sim::PacketErasePage, 1, sim::ReplyWrong, 0}}, {}, {}, false,
                    {L"Error erasing Validation Signature page"}, 1, 29},
        StepFailure{"WritePage", {{sim::PacketWriteHalf, 3, sim::ReplyWrong, 0}}, {}, {}, false,
                    {L"Error Writing Page"}, 1, 12},
        StepFailure{"CrcDiffers", {}, {}, {{FirstCrcRead}}, false, {L"CRC Mismatch on Page "}, 1, 9},
        StepFailure{"CrcNeverCame", {{sim::PacketWriteHalf, 2, sim::ReplyNoCrc, 0}}, {}, {}, false,
                    {L"CRC Mismatch on Page "}, 1, 9},
        // A page whose own CRC is 0 still needs the device's CRC.
        StepFailure{"CrcNeverCameForZeroCrcPage", {{sim::PacketWriteHalf, 2, sim::ReplyNoCrc, 0}}, {}, {}, true,
                    {L"CRC Mismatch on Page "}, 1, 9},
        StepFailure{"WriteSignature", {{sim::PacketWriteSignature, 1, sim::ReplyWrong, 0}}, {}, {}, false,
                    {L"Error writing Validation Signature"}, 1},
        // Every reply byte is spoiled, the device code with the signature.
        StepFailure{"SignatureReadBackWrong", {{sim::PacketGetInfo, 2, sim::ReplyWrong, 0}}, {}, {}, false,
                    {L"This device has a version of the bootloader firmware that is incompatible with this "
                     L"bootloader software",
                     L"Validation Signature Mismatch"},
                    1},
        // The device held the signature before; a read-back that brings no
        // reply must not pass on that old value.
        StepFailure{"SignatureReadBackNeverCame", {{sim::PacketGetInfo, 2, sim::ReplyNone, 0}}, {}, {}, false,
                    {L"Validation Signature Mismatch"}, 1},
        StepFailure{"SignatureReadBackFails", {}, {{sim::OpRead, ReadBackRead, 1}}, {}, false,
                    {L"Error Reading Data", L"Error reading device bootloader version",
                     L"Validation Signature Mismatch"},
                    1},
        StepFailure{"ClearKeys", {{sim::PacketSetKeys, 2, sim::ReplyWrong, 0}}, {}, {}, false,
                    {L"Error clearing Flash key codes"}, 2}),
    [](const ::testing::TestParamInfo<StepFailure>& info) { return std::string(info.param.name); });

// The step shows nothing: it returns the read-back's warning beside the
// failure, and leaves the keys set for ClearFlashKeys, which the worker
// calls once that warning is shown.
TEST_F(ProgrammingTest, ProgramFlashReturnsTheReadBacksWarningAndLeavesTheKeysSet) {
    sim::Scenario spoiled = Device();
    spoiled.replyFaults.push_back({sim::PacketGetInfo, 2, sim::ReplyWrong, 0});
    Open(spoiled);
    ProgramResult result = ProgramFlash(context);
    EXPECT_EQ(SignatureMismatchText, result.failure);
    EXPECT_EQ(BootloaderIncompatibleText, result.readBackWarning);
    EXPECT_TRUE(fake::BoxTexts().empty());

    Open(Device());
    result = ProgramFlash(context);
    EXPECT_EQ(NoMcuText, result.failure);
    EXPECT_EQ(NoMcuText, result.readBackWarning);
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketSetKeys));
    EXPECT_TRUE(sim::McuKeysSet(0));
    EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
    EXPECT_EQ(NoMcuText, ClearFlashKeys(context).failure);
    EXPECT_FALSE(sim::McuKeysSet(0));
    EXPECT_TRUE(fake::BoxTexts().empty());
}

// Without the fault the same zero-CRC page programs: the row above fails on
// the missing CRC alone.
TEST_F(ProgrammingTest, ZeroCrcPageProgramsWhenItsCrcComes) {
    Open(Device());
    PrepareImage(true);
    ASSERT_EQ(0, PageCrc(context.pageImage, 9));
    EXPECT_TRUE(FlashProgrammed(context));
    EXPECT_TRUE(DevicePageEqualsImage(9));
}

struct VersionCase {
    const char* name;
    int deviceMajor, deviceMinor;  // -1: no application in the device (0xFFFF)
    uint8_t imageMajor, imageMinor;
    MessageBoxAnswer answer;
    const wchar_t* question;  // nullptr: none
    const wchar_t* caption;
    const char* output;
    ProgramOutcome outcome;
};

class VersionRule : public ProgrammingTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionRule, AsksWhenItMustAndProgramsOnYes) {
    const VersionCase& c = GetParam();
    Open(Device(), c.deviceMajor, c.deviceMinor);
    context.imageVersionMajor = c.imageMajor;
    context.imageVersionMinor = c.imageMinor;
    fake::ScriptAnswers({c.answer});
    uint32_t writes = sim::CallsMade(sim::OpWrite);
    EXPECT_EQ(c.outcome, CheckVersionAndProgram(context));

    std::vector<fake::ShellEvent> boxes = fake::EventsOf(fake::BoxEvent);
    if (c.question) {
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(c.question, boxes[0].text);
        EXPECT_EQ(c.caption, boxes[0].caption);
        EXPECT_EQ(QuestionYesNoBox, boxes[0].boxKind);
        // Enter never installs: every question has No as its default.
        EXPECT_EQ(NoIsDefault, boxes[0].questionDefault);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(c.output, fake::Stdout().substr(0, strlen(c.output)));
    if (c.outcome == Programmed)
        EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
    else
        EXPECT_EQ(0u, CallsSince(sim::OpWrite, writes));
}

const TextRow& Downgrade = McuTexts[OlderFirmwareQuestionText];

// A failed programming is a third outcome, with the warning ProgramFlash
// returned shown; each call's outcome is its own, whatever the one before was.
TEST_F(ProgrammingTest, EachOutcomeIsTheCallsOwn) {
    sim::Scenario scenario = Device();
    scenario.replyFaults.push_back({sim::PacketSetKeys, 1, sim::ReplyWrong, 0});
    Open(scenario);
    EXPECT_EQ(ProgrammingFailed, CheckVersionAndProgram(context));
    EXPECT_EQ(std::vector<std::wstring>{L"Error setting Flash key codes"}, fake::BoxTexts());

    fake::ResetShell();
    context.imageVersionMinor = 2;  // older than the device's 1.3
    fake::ScriptAnswers({AnswerNo});
    EXPECT_EQ(ProgrammingDeclined, CheckVersionAndProgram(context));
    fake::ScriptAnswers({AnswerYes});
    EXPECT_EQ(Programmed, CheckVersionAndProgram(context));
    EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionRule,
    ::testing::Values(
        VersionCase{"Equal", 1, 4, 1, 4, AnswerNo, nullptr, nullptr, "", Programmed},
        VersionCase{"Newer", 1, 3, 1, 4, AnswerNo, nullptr, nullptr, "", Programmed},
        VersionCase{"MinorOnlyCounts", 0, 255, 1, 0, AnswerNo, nullptr, nullptr, "", Programmed},
        VersionCase{"DeviceWithoutApplication", -1, -1, 1, 2, AnswerNo, nullptr, nullptr, "", Programmed},
        VersionCase{"UnversionedImageYes", 1, 3, 0xFF, 0xFF, AnswerYes, L"Error", L" ", "Wrong firmware version",
                    Programmed},
        VersionCase{"UnversionedImageNo", 1, 3, 0xFF, 0xFF, AnswerNo, L"Error", L" ", "Wrong firmware version",
                    ProgrammingDeclined},
        VersionCase{"UnversionedImageOnEmptyDevice", -1, -1, 0xFF, 0xFF, AnswerNo, L"Error", L" ",
                    "Wrong firmware version", ProgrammingDeclined},
        VersionCase{"DowngradeNo", 1, 3, 1, 2, AnswerNo, Downgrade.text, Downgrade.caption, Downgrade.output,
                    ProgrammingDeclined},
        VersionCase{"DowngradeYes", 1, 3, 1, 2, AnswerYes, Downgrade.text, Downgrade.caption, Downgrade.output,
                    Programmed}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

}  // namespace

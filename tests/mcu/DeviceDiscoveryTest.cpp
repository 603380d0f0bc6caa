// Finding the device in either mode, the bootloader entry, selection and
// closing, against the simulated bus: what each step returns, and the order
// in which the worker shows it between the library calls.
#include "DeviceFacts.h"
#include "DeviceDiscovery.h"
#include "McuTestSupport.h"
#include "UpdateWorker.h"

using namespace mcutest;

namespace {

using mcutest::operator<<;

std::vector<McuText> Ids(const StepWarnings& warnings) {
    return std::vector<McuText>(warnings.ids, warnings.ids + warnings.count);
}

// The library calls made so far, of the kinds discovery makes.
std::string CallsSoFar() {
    std::string calls;
    for (sim::Operation op : {sim::OpCount, sim::OpString, sim::OpOpen, sim::OpFlush, sim::OpClose}) {
        if (!calls.empty()) calls += ' ';
        calls += std::string(sim::OperationName(op)) + ' ' + std::to_string(sim::CallsMade(op));
    }
    return calls;
}

// Each box from now on, with the library calls made before it.
std::vector<std::string>& NoteBoxesAmongCalls() {
    static std::vector<std::string> boxes;
    boxes.clear();
    fake::WhileBoxOpen([](const fake::ShellEvent& box) {
        boxes.push_back(std::string(box.text.begin(), box.text.end()) + " | " + CallsSoFar());
    });
    return boxes;
}

// Standard output and boxes in the order they came.
std::vector<std::string> BoxesAndOutput() {
    std::vector<std::string> seen;
    for (const fake::ShellEvent& event : fake::Events()) {
        if (event.kind == fake::BoxEvent) seen.push_back("box " + std::string(event.text.begin(), event.text.end()));
        if (event.kind == fake::StdoutEvent) seen.push_back("out " + event.output);
    }
    return seen;
}

// MatchApplicationSerial returns a position in the table, so 0 is a hit and a miss is -1; testing
// the result for truth would read it backwards.
TEST(ApplicationSerialTable, OnlyTheApplicationSerialMatches) {
    ApplicationSerialTable table;
    BuildApplicationSerialTable(table);
    EXPECT_EQ(0, MatchApplicationSerial(table, ApplicationSerial));
    EXPECT_EQ(-1, MatchApplicationSerial(table, ""));  // empty entries match nothing
    EXPECT_EQ(-1, MatchApplicationSerial(table, "ZQ0"));
    EXPECT_EQ(-1, MatchApplicationSerial(table, "ZQ011"));
    EXPECT_EQ(-1, MatchApplicationSerial(table, BootloaderSerial));
}

TEST(EnterBootloaderMessage, Layout) {
    uint8_t message[32];
    // The fill byte shows what the builder leaves unwritten: bytes 22 to 31 pass the last check
    // only if it sets them to zero itself.
    memset(message, 0xEE, sizeof message);
    BuildEnterBootloaderMessage(message);
    const uint8_t head[6] = {0x00, 0x16, 0xA8, 0x00, 0x00, 0x15};
    EXPECT_EQ(0, memcmp(head, message, 6));
    EXPECT_EQ(0, memcmp("ENTER BOOTLOADER", message + 6, 16));
    for (int i = 22; i < 32; ++i) EXPECT_EQ(0, message[i]) << i;
}

class FindDeviceTest : public McuTest {
protected:
    // Lets the device's re-enumeration happen; bus events apply at the next call.
    void Settle() {
        // The clock has to move before the count call. With the order reversed, the re-enumeration
        // would still be pending when a test asks InBootloader.
        sim::AdvanceUs(2000000);
        uint32_t count = 0;
        sim::CountDevices(&count);
    }
};

// What each search returns: the warnings it met, in order (it shows none of
// them), and whether the device it found runs its application; and what the
// worker then shows and writes, with no handle left open.
struct SearchCase {
    const char* name;
    std::vector<sim::DeviceSpec> devices;
    std::vector<sim::CallFault> faults;
    McuText failure;
    bool inApplication;
    std::vector<McuText> warnings;
    std::vector<std::wstring> boxes;
    std::string output;
};

class FindDeviceKind : public McuTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FindDeviceKind, ReturnsWhatItMetAndTheWorkerShowsIt) {
    const SearchCase& c = GetParam();
    sim::Scenario scenario = ScenarioOf(c.devices);
    scenario.callFaults = c.faults;
    Start(scenario);
    const FoundDevice met = FindDevice(context);
    EXPECT_EQ(c.warnings, Ids(met.warnings));
    EXPECT_TRUE(fake::BoxTexts().empty());

    Start(scenario);
    context = BootloaderContext();
    const FoundDevice found = FindAndShow(context);
    EXPECT_EQ(c.failure, found.failure);
    EXPECT_EQ(c.inApplication, found.inApplication);
    EXPECT_EQ(c.boxes, fake::BoxTexts());
    EXPECT_EQ(c.output, fake::Stdout());
    EXPECT_EQ(0u, sim::OpenHandles());
}

INSTANTIATE_TEST_SUITE_P(
    Searches, FindDeviceKind,
    ::testing::Values(
        SearchCase{"NoDevice", {}, {}, DeviceNotFoundText, false, {DeviceNotFoundText},
                   {L"Error finding the selected device!"}, ""},
        SearchCase{"CountFails", {OurDevice(false)}, {{sim::OpCount, 1, 1}}, NothingConnectedText, false,
                   {NothingConnectedText}, {L"Nothing connected!"}, ""},
        SearchCase{"InBootloader", {OurDevice(true)}, {}, NoMcuText, false, {}, {}, ""},
        SearchCase{"InApplication", {OurDevice(false)}, {}, NoMcuText, true, {}, {}, "Bootload is enabled\n"},
        SearchCase{"OnlyForeign", {ForeignDevice("XK42"), ForeignDevice("QQQQQ~")}, {}, DeviceNotFoundText, false,
                   {DeviceNotFoundText}, {L"Error finding the selected device!"}, ""},
        // The application device's serial cannot be read: the one behind it, in
        // its bootloader, is found.
        SearchCase{"UnreadableSerialPassedOver", {OurDevice(false), OurDevice(true)}, {{sim::OpString, 1, 1}},
                   NoMcuText, false, {}, {}, ""},
        // Found in its application, but the selection cannot open it: still
        // found in that mode, with the selection's warning and its report
        // (one device, none in its bootloader) before the bootloader request,
        // which sends nothing with no device open.
        SearchCase{"InApplicationNotOpened", {OurDevice(false)}, {{sim::OpOpen, 1, 1}}, NoMcuText, true,
                   {OpenFailedText}, {L"Unable to open handle to device!"}, "1 0 Bootload is enabled\n"},
        // The selection's count fails: its two warnings, in order, then its report.
        SearchCase{"InApplicationSelectionCountFails", {OurDevice(false)}, {{sim::OpCount, 2, 1}}, NoMcuText, true,
                   {DeviceCountFailedText, SelectedDeviceNotFoundText},
                   {L"Error checking number of devices!", L"Error finding selected device!"}, "1 0 "}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

// The serial alone settles this case, so FindDevice succeeds with no handle open; whoever wants to
// talk to the device still has to open it.
TEST_F(FindDeviceTest, DeviceInBootloaderIsFoundWithoutOpening) {
    Start(ScenarioOf({OurDevice(true)}));
    EXPECT_EQ(NoMcuText, FindDevice(context).failure);
    EXPECT_EQ(0u, sim::CallsMade(sim::OpOpen));
    EXPECT_EQ(0u, sim::CallsMade(sim::OpWrite));
    EXPECT_TRUE(fake::BoxTexts().empty());
}

TEST_F(FindDeviceTest, DeviceInApplicationIsSentIntoItsBootloader) {
    Start(ScenarioOf({OurDevice(false)}));
    const FoundDevice found = FindDevice(context);
    EXPECT_EQ(NoMcuText, found.failure);
    EXPECT_TRUE(found.inApplication);
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketEnterBootloader));
    EXPECT_EQ("Bootload is enabled\n", fake::Stdout());
    EXPECT_EQ(NoDeviceHandle, context.link.handle);
    EXPECT_EQ(9, context.signaturePage);
    EXPECT_EQ(0u, sim::OpenHandles());
    EXPECT_TRUE(fake::BoxTexts().empty());
    Settle();
    EXPECT_TRUE(sim::InBootloader(0));
}

// The device read in its application leaves the bus before SelectDevice
// searches, and ours behind it is there in its bootloader: SelectDevice opens
// that one in bootloader mode, and the search closes it again all the same.
TEST_F(FindDeviceTest, WhateverTheSelectionOpenedIsClosed) {
    sim::Scenario scenario = ScenarioOf({OurDevice(false), OurDevice(true)});
    scenario.callCostUs = 1000;  // FindDevice's count at 1 ms, its serial read at 2 ms
    scenario.unplugs.push_back({0, false, 3, sim::PacketSelectSpeed, 0, false});  // at SelectDevice's count
    Start(scenario);
    const FoundDevice found = FindDevice(context);
    EXPECT_EQ(NoMcuText, found.failure);
    EXPECT_TRUE(found.inApplication) << "found by its application serial: the update does not go on";
    EXPECT_EQ(1u, sim::CallsMade(sim::OpOpen)) << "SelectDevice opened the device in its bootloader";
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketGetInfo));
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketEnterBootloader));
    EXPECT_EQ(0u, sim::OpenHandles());
    EXPECT_EQ(NoDeviceHandle, context.link.handle);
    EXPECT_EQ(9, context.signaturePage);
    EXPECT_TRUE(fake::BoxTexts().empty());
}

TEST_F(FindDeviceTest, OfTwoInApplicationTheLowerIndexIsSwitched) {
    Start(ScenarioOf({OurDevice(false), OurDevice(false)}));
    EXPECT_EQ(NoMcuText, FindDevice(context).failure);
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketEnterBootloader));
    Settle();
    EXPECT_TRUE(sim::InBootloader(0));
    EXPECT_FALSE(sim::InBootloader(1));
}

// A bridge device that is not ours, before ours, is passed over without a
// message, whether or not its serial ends in '~'.
TEST_F(FindDeviceTest, ForeignDeviceBeforeOursIsPassedOver) {
    for (const char* foreign : {"XK42", "ABCDE~"}) {
        // Start is called anew for each serial and has to reset the packet counts: the count of 1
        // below holds in the second round only because the first round's message is forgotten.
        Start(ScenarioOf({ForeignDevice(foreign), OurDevice(false)}));
        EXPECT_EQ(NoMcuText, FindDevice(context).failure) << foreign;
        EXPECT_TRUE(fake::BoxTexts().empty()) << foreign;
        EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketEnterBootloader)) << foreign;
        Settle();
        EXPECT_TRUE(sim::InBootloader(1)) << foreign;
    }
}

TEST_F(FindDeviceTest, OnlyForeignDevicesIsNotFound) {
    Start(ScenarioOf({ForeignDevice("XK42"), ForeignDevice("QQQQQ~")}));
    EXPECT_EQ(DeviceNotFoundText, FindAndShow(context).failure);
    EXPECT_EQ(std::vector<std::wstring>{L"Error finding the selected device!"}, fake::BoxTexts());
    EXPECT_EQ(0u, sim::CallsMade(sim::OpOpen));
}

// A device that does not name itself is not taken for ours: nothing is opened
// and the message is never sent to it.
TEST_F(FindDeviceTest, EmptySerialIsNotOurs) {
    Start(ScenarioOf({ForeignDevice("")}));
    EXPECT_EQ(DeviceNotFoundText, FindAndShow(context).failure);
    EXPECT_EQ(0u, sim::CallsMade(sim::OpOpen));
    EXPECT_EQ(0u, sim::CallsMade(sim::OpWrite));
    EXPECT_EQ(std::vector<std::wstring>{L"Error finding the selected device!"}, fake::BoxTexts());
}

TEST_F(FindDeviceTest, UnreadableSerialIsPassedOverSilently) {
    sim::Scenario scenario = ScenarioOf({OurDevice(false), OurDevice(true)});
    scenario.callFaults.push_back({sim::OpString, 1, 1});
    Start(scenario);
    const FoundDevice found = FindDevice(context);
    EXPECT_EQ(NoMcuText, found.failure);
    // Device 0 runs its application and device 1 its bootloader, so false shows that the search
    // went on to device 1.
    EXPECT_FALSE(found.inApplication);
    EXPECT_TRUE(fake::BoxTexts().empty());
}

class SelectDeviceTest : public McuTest {};

TEST_F(SelectDeviceTest, InBootloaderOpensAndReadsInfo) {
    sim::DeviceSpec device = OurDevice(true, 0x83);
    device.appVersionMajor = 1;
    device.appVersionMinor = 3;
    Start(ScenarioOf({ForeignDevice("XK42"), device}));
    const FoundDevice selected = SelectDevice(context);
    EXPECT_EQ(NoMcuText, selected.failure);
    EXPECT_FALSE(selected.inApplication);
    ASSERT_NE(NoDeviceHandle, context.link.handle);
    EXPECT_EQ(BootloaderSerial, context.bootloaderSerial);
    EXPECT_EQ(62, context.signaturePage);
    EXPECT_EQ(1, context.info.appVersionMajor);
    EXPECT_EQ(3, context.info.appVersionMinor);
    EXPECT_EQ(ValidationSignature, context.info.validationSignature);
    EXPECT_EQ("Application Version: 1.3\n", fake::Stdout());
    EXPECT_TRUE(fake::BoxTexts().empty());
    EXPECT_EQ(1u, sim::OpenHandles());
}

TEST_F(SelectDeviceTest, InApplicationOpensWithoutReadingInfo) {
    Start(ScenarioOf({OurDevice(false)}));
    context.signaturePage = 77;
    context.info.deviceCode = 0x42;
    const FoundDevice selected = SelectDevice(context);
    EXPECT_EQ(NoMcuText, selected.failure);
    EXPECT_TRUE(selected.inApplication);
    EXPECT_NE(NoDeviceHandle, context.link.handle);
    EXPECT_EQ(0u, sim::CallsMade(sim::OpWrite));
    EXPECT_EQ(77, context.signaturePage);
    EXPECT_EQ(0x42, context.info.deviceCode);
}

TEST_F(SelectDeviceTest, UnreadableSerialReturnsAtOnce) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.callFaults.push_back({sim::OpString, 1, 1});
    Start(scenario);
    context.signaturePage = 77;
    const FoundDevice selected = SelectAndShow(context);
    EXPECT_EQ(McuSerialUnreadableText, selected.failure);
    EXPECT_FALSE(selected.closeAndReportDue);
    EXPECT_EQ(NoDeviceHandle, context.link.handle);
    EXPECT_EQ(std::vector<std::wstring>{L"Error retrieving serial string!"}, fake::BoxTexts());
    EXPECT_EQ(0u, sim::CallsMade(sim::OpOpen));
    EXPECT_EQ(77, context.signaturePage);  // no close steps
    EXPECT_EQ("", fake::Stdout());         // no report
}

struct SelectFailure {
    const char* name;
    sim::CallFault fault;
    McuText failure;  // what SelectDevice returns: the first of its own warnings
    std::vector<McuText> warnings;  // what it met, in order; the link's own notes are told as they come
    std::vector<std::wstring> boxes;
};

class SelectDeviceFailure : public McuTest, public ::testing::WithParamInterface<SelectFailure> {};

// The step shows nothing and leaves the close and the report due; as the
// worker takes it, every failure on the way closes, leaves no handle and
// reports the devices after the warnings.
TEST_P(SelectDeviceFailure, ClosesAndReports) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.callFaults.push_back(GetParam().fault);
    Start(scenario);
    const FoundDevice met = SelectDevice(context);
    EXPECT_EQ(GetParam().failure, met.failure);
    EXPECT_EQ(GetParam().warnings, Ids(met.warnings));
    EXPECT_TRUE(met.closeAndReportDue);
    EXPECT_EQ(0u, sim::CallsMade(sim::OpClose));
    // The step tells only the link's own notes, as they come.
    std::vector<std::wstring> notes;
    for (const std::wstring& box : GetParam().boxes) {
        bool returned = false;
        for (McuText warning : GetParam().warnings) returned = returned || box == McuTexts[warning].text;
        if (!returned) notes.push_back(box);
    }
    EXPECT_EQ(notes, fake::BoxTexts());

    Start(scenario);
    context = BootloaderContext();
    const FoundDevice selected = SelectAndShow(context);
    EXPECT_EQ(GetParam().failure, selected.failure);
    EXPECT_FALSE(selected.inApplication);
    EXPECT_EQ(NoDeviceHandle, context.link.handle);
    EXPECT_EQ(9, context.signaturePage);
    EXPECT_EQ(0u, sim::OpenHandles());
    EXPECT_EQ(GetParam().boxes, fake::BoxTexts());
    std::string out = fake::Stdout();
    EXPECT_EQ("1 1 ", out.substr(out.size() - 4));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SelectDeviceFailure,
    ::testing::Values(
        SelectFailure{"Count", {sim::OpCount, 1, 1}, DeviceCountFailedText,
                      {DeviceCountFailedText, SelectedDeviceNotFoundText},
                      {L"Error checking number of devices!", L"Error finding selected device!"}},
        SelectFailure{"ProductString", {sim::OpString, 2, 1}, ProductUnreadableText, {ProductUnreadableText},
                      {L"Unable to retrive product string!"}},
        SelectFailure{"Open", {sim::OpOpen, 1, 1}, OpenFailedText, {OpenFailedText},
                      {L"Unable to open handle to device!"}},
        SelectFailure{"Flush", {sim::OpFlush, 1, 1}, FlushFailedText, {FlushFailedText},
                      {L"Unable to flush device bufers!"}},
        SelectFailure{"InfoWrite", {sim::OpWrite, 1, 1}, InfoNotReadText,
                      {BootloaderVersionUnreadableText, InfoNotReadText},
                      {L"Error Sending Code", L"Error reading device bootloader version",
                       L"Failed to read device info!"}}),
    [](const ::testing::TestParamInfo<SelectFailure>& info) { return std::string(info.param.name); });

// A failed selection's boxes come where they came when each was shown as it
// was met: its warnings before the close, the close's failure before the
// report, the report's box between its serial reads, its counts last.
TEST_F(SelectDeviceTest, AFailedSelectionShowsEachBoxBetweenTheSameCalls) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true), OurDevice(true)});
    // The flush fails, then the close, then the report's first serial read.
    scenario.callFaults = {{sim::OpFlush, 1, 1}, {sim::OpClose, 1, 1}, {sim::OpString, 3, 1}};
    Start(scenario);
    const std::vector<std::string>& boxes = NoteBoxesAmongCalls();
    EXPECT_EQ(FlushFailedText, SelectAndShow(context).failure);
    EXPECT_EQ((std::vector<std::string>{
                  "Unable to flush device bufers! | count 1 string 2 open 1 flush 1 close 0",
                  "Unable to close device handle! | count 1 string 2 open 1 flush 1 close 1",
                  "Error retrieving serial string! | count 2 string 3 open 1 flush 1 close 1",
              }),
              boxes);
    EXPECT_EQ("count 2 string 4 open 1 flush 1 close 1", CallsSoFar());
    EXPECT_EQ((std::vector<std::string>{"box Unable to flush device bufers!", "box Unable to close device handle!",
                                        "box Error retrieving serial string!", "out 2 ", "out 1 "}),
              BoxesAndOutput());
}

// The same for a search whose selection of the device in its application
// fails: the selection's warnings, the close, the report, and only then the
// update counts as changing the device and the request is made.
TEST_F(FindDeviceTest, AFailedSelectionInTheSearchShowsEachBoxBetweenTheSameCalls) {
    sim::Scenario scenario = ScenarioOf({OurDevice(false), OurDevice(true)});
    // The selection's count fails, then the report's first serial read.
    scenario.callFaults = {{sim::OpCount, 2, 1}, {sim::OpString, 2, 1}};
    Start(scenario);
    const std::vector<std::string>& boxes = NoteBoxesAmongCalls();
    const FoundDevice found = FindAndShow(context);
    EXPECT_EQ(NoMcuText, found.failure);
    EXPECT_TRUE(found.inApplication);
    EXPECT_EQ((std::vector<std::string>{
                  "Error checking number of devices! | count 2 string 1 open 0 flush 0 close 0",
                  "Error finding selected device! | count 2 string 1 open 0 flush 0 close 0",
                  "Error retrieving serial string! | count 3 string 2 open 0 flush 0 close 0",
              }),
              boxes);
    EXPECT_EQ("count 3 string 3 open 0 flush 0 close 0", CallsSoFar());
    EXPECT_EQ((std::vector<std::string>{"box Error checking number of devices!", "box Error finding selected device!",
                                        "box Error retrieving serial string!", "out 2 ", "out 1 "}),
              BoxesAndOutput());
    EXPECT_EQ(0u, sim::PacketsSeen(sim::PacketEnterBootloader));
}

struct CodeCase {
    uint8_t deviceCode;
    bool accepted;
    uint8_t signaturePage;  // after SelectDevice
};

class DeviceCode : public McuTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(DeviceCode, GivesSignaturePageOrIsRefused) {
    Start(ScenarioOf({OurDevice(true, GetParam().deviceCode)}));
    EXPECT_EQ(GetParam().accepted ? NoMcuText : InfoNotReadText, SelectAndShow(context).failure);
    EXPECT_EQ(GetParam().accepted, context.link.handle != NoDeviceHandle);
    EXPECT_EQ(GetParam().signaturePage, context.signaturePage);
    if (!GetParam().accepted)
        EXPECT_EQ((std::vector<std::wstring>{L"This device has a version of the bootloader firmware that is "
                                              L"incompatible with this bootloader software",
                                              L"Failed to read device info!"}),
                  fake::BoxTexts());
}

// 0x80 and 0x85 lie just outside the accepted range 0x81 to 0x84 and test both its limits. 0x81
// and 0x82 share page 29, so the page alone does not tell the code.
INSTANTIATE_TEST_SUITE_P(Codes, DeviceCode,
                         ::testing::Values(CodeCase{0x80, false, 9}, CodeCase{0x81, true, 29},
                                           CodeCase{0x82, true, 29}, CodeCase{0x83, true, 62},
                                           CodeCase{0x84, true, 124}, CodeCase{0x85, false, 9}));

TEST_F(McuTest, ReadDeviceInfoWithoutDeviceIsSilentlyFalse) {
    Start(ScenarioOf({OurDevice(true)}));
    // A device is on the bus but nothing has opened it, so the context holds no handle. The result
    // is a text code, not a bool, and it comes back without a box, so the caller has to act on it.
    EXPECT_EQ(InvalidHandleText, ReadDeviceInfo(context));
    EXPECT_TRUE(fake::BoxTexts().empty());
    EXPECT_EQ(0u, sim::CallsMade(sim::OpWrite));
}

TEST_F(McuTest, ReportDevicesCountsThoseInBootloader) {
    Start(ScenarioOf({OurDevice(false), OurDevice(true)}));
    ReportDevices(context);
    EXPECT_EQ(2u, context.deviceCount);
    // The number of devices, then the number in their bootloader, each followed by a space.
    EXPECT_EQ("2 1 ", fake::Stdout());
}

TEST_F(McuTest, ReportDevicesGoesOnPastAnUnreadableSerial) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true), OurDevice(true)});
    scenario.callFaults.push_back({sim::OpString, 1, 1});
    Start(scenario);
    ReportDevices(context);
    // Both devices are in their bootloader, but the one whose serial cannot be read counts only in
    // the first number.
    EXPECT_EQ("2 1 ", fake::Stdout());
    EXPECT_EQ(std::vector<std::wstring>{L"Error retrieving serial string!"}, fake::BoxTexts());
}

TEST_F(McuTest, CloseForgetsTheHandleEvenWhenCloseFails) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.callFaults.push_back({sim::OpClose, 1, 1});
    Start(scenario);
    OpenIndex(context, 0);
    context.signaturePage = 124;
    EXPECT_EQ(McuHandleNotClosedText, CloseSelectedDevice(context));
    EXPECT_EQ(NoDeviceHandle, context.link.handle);
    EXPECT_EQ(9, context.signaturePage);
    EXPECT_TRUE(fake::BoxTexts().empty()) << "its caller shows the failure";

    // Nothing open: no call at all.
    uint32_t closes = sim::CallsMade(sim::OpClose);
    EXPECT_EQ(NoMcuText, CloseSelectedDevice(context));
    EXPECT_EQ(closes, sim::CallsMade(sim::OpClose));
}

}  // namespace

// The bootloader commands against the simulated device: reply waits, the
// half-page logic of WritePage, and what each command does without a device.
#include <functional>

#include "BootloaderLink.h"
#include "DeviceFacts.h"
#include "FlashProgramming.h"
#include "McuTestSupport.h"
#include "NativeBinding.h"

using namespace mcutest;

namespace {

using mcutest::operator<<;

typedef std::function<bool(BootloaderContext&)> Command;

bool WritePageNine(BootloaderContext& context) {
    uint32_t crc = 0;
    bool received = true;
    bool result = WritePage(context, 9, context.pageImage.imageBytes, crc, received);
    return result && !received;
}

struct SilentCase {
    const char* name;
    Command command;
    uint32_t waits;  // reply waits run out in full, owed replies awaited again included
};

class SilentDevice : public McuTest, public ::testing::WithParamInterface<SilentCase> {};

// A wait that runs out lasts its bound, measured in whole ticks, and the
// poll pause it may be in when the bound is over.
void ExpectWaitsOf(uint64_t waitedUs, uint32_t waits) {
    EXPECT_GE(waitedUs, uint64_t(waits) * (ZelvaneReplyBoundMs - 1) * 1000);
    EXPECT_LE(waitedUs, uint64_t(waits) * (ZelvaneReplyBoundMs + 2 * ZelvanePollPauseMs) * 1000);
}

// A device that never answers: every awaited reply costs the full bound and
// counts as success; the packet after it first gives the owed reply its
// time once more.
TEST_P(SilentDevice, EachAwaitedReplyTimesOutAsSuccess) {
    Start(ScenarioOf({ForeignDevice("ABCD")}));
    OpenIndex(context, 0);
    context.info.deviceCode = 0x42;
    uint64_t start = sim::NowUs();
    EXPECT_TRUE(GetParam().command(context));
    ExpectWaitsOf(sim::NowUs() - start, GetParam().waits);
    EXPECT_EQ(0x42, context.info.deviceCode);
    EXPECT_EQ(0u, sim::CallsMade(sim::OpRead));
    EXPECT_TRUE(fake::BoxTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SilentDevice,
    ::testing::Values(
        SilentCase{"SelectPage", [](BootloaderContext& c) { return SelectPage(c, 9); }, 1},
        SilentCase{"SetKeyCodes", [](BootloaderContext& c) { return SetKeyCodes(c, 0xE8, 0xF9); }, 1},
        SilentCase{"WriteSignature", [](BootloaderContext& c) { return WriteSignature(c); }, 1},
        SilentCase{"GetDeviceInfo", [](BootloaderContext& c) { return GetDeviceInfo(c) == NoMcuText; }, 1},
        // select; the owed reply, erase
        SilentCase{"ErasePage", [](BootloaderContext& c) { return ErasePage(c, 9); }, 3},
        // select; owed, erase; owed, first acknowledgement of each half
        SilentCase{"WritePage", WritePageNine, 7}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// The tick counter wraps during the wait: the wait still lasts its bound.
TEST_F(McuTest, ReplyWaitSurvivesTickWrap) {
    for (uint32_t tickStart : {0xFFFFFFFFu - 30u, 0xFFFFFFFFu, 0xFFFFFF9Cu}) {
        SCOPED_TRACE(tickStart);
        sim::Scenario scenario = ScenarioOf({ForeignDevice("ABCD")});
        scenario.tickStart = tickStart;
        Start(scenario);
        OpenIndex(context, 0);
        uint64_t start = sim::NowUs();
        EXPECT_TRUE(SelectPage(context, 9));
        ExpectWaitsOf(sim::NowUs() - start, 1);
    }
}

struct NoDeviceCase {
    const char* name;
    Command command;
    bool result;
    std::vector<std::wstring> boxes;
    uint32_t writeAttempts = 0;
};

class NoDeviceOpen : public McuTest, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(NoDeviceOpen, SendsNothing) {
    Start(ScenarioOf({OurDevice(true)}));
    EXPECT_EQ(GetParam().result, GetParam().command(context));
    EXPECT_EQ(GetParam().boxes, fake::BoxTexts());
    EXPECT_EQ(GetParam().writeAttempts, sim::CallsMade(sim::OpWrite));
    uint32_t packets = 0;
    for (int kind = 0; kind < sim::PacketKindCount; ++kind) packets += sim::PacketsSeen(sim::PacketKind(kind));
    EXPECT_EQ(0u, packets);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NoDeviceOpen,
    ::testing::Values(
        NoDeviceCase{"GetDeviceInfo", [](BootloaderContext& c) { return GetDeviceInfo(c) == InvalidHandleText; },
                     true, {L"Invalid Device Handle"}},
        NoDeviceCase{"SelectPage", [](BootloaderContext& c) { return SelectPage(c, 9); }, false, {}},
        NoDeviceCase{"ErasePage", [](BootloaderContext& c) { return ErasePage(c, 9); }, false, {}},
        NoDeviceCase{"WritePage",
                     [](BootloaderContext& c) {
                         uint32_t crc = 0;
                         bool received = false;
                         return WritePage(c, 9, c.pageImage.imageBytes, crc, received);
                     },
                     false, {}},
        NoDeviceCase{"WriteSignature", [](BootloaderContext& c) { return WriteSignature(c); }, false, {}},
        NoDeviceCase{"ResetDevice",
                     [](BootloaderContext& c) { return ResetDevice(c) == ResetFailedText; }, true,
                     {L"Error Resetting Firmware"}},
        // Without a device nothing is written: no message, success.
        NoDeviceCase{"SendEnterBootloader",
                     [](BootloaderContext& c) {
                         uint8_t message[32] = {0};
                         return SendEnterBootloader(c, message) == NoMcuText;
                     },
                     true, {}, 0}),
    [](const ::testing::TestParamInfo<NoDeviceCase>& info) { return std::string(info.param.name); });

struct InfoFaultCase {
    const char* name;
    sim::CallFault fault;
    McuText failure;
    std::vector<std::wstring> boxes;
};

class GetDeviceInfoFault : public McuTest, public ::testing::WithParamInterface<InfoFaultCase> {};

TEST_P(GetDeviceInfoFault, LeavesInfoUnchanged) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.callFaults.push_back(GetParam().fault);
    Start(scenario);
    OpenIndex(context, 0);
    context.info.deviceCode = 0x42;
    EXPECT_EQ(GetParam().failure, GetDeviceInfo(context));
    EXPECT_EQ(GetParam().boxes, fake::BoxTexts());
    EXPECT_EQ(0x42, context.info.deviceCode);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, GetDeviceInfoFault,
    ::testing::Values(InfoFaultCase{"WriteFails", {sim::OpWrite, 1, 1}, McuSendFailedText, {L"Error Sending Code"}},
                      InfoFaultCase{"ReadFails", {sim::OpRead, 1, 1}, McuReadFailedText, {L"Error Reading Data"}},
                      // A failed queue query ends the read without a warning of its own.
                      InfoFaultCase{"QueryFails", {sim::OpQueue, 1, 1}, McuQueueCheckFailedText, {}}),
    [](const ::testing::TestParamInfo<InfoFaultCase>& info) { return std::string(info.param.name); });

// An information reply later than the bound is no reply: nothing is read,
// info stays. It is owed: the next packet awaits it, drops its nine bytes
// and takes its own reply.
TEST_F(McuTest, InfoReplyLaterThanTheBoundIsDroppedBeforeTheNextPacket) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.replyFaults.push_back({sim::PacketGetInfo, 1, sim::ReplyLate, ZelvaneReplyBoundMs + 500});
    Start(scenario);
    OpenIndex(context, 0);
    context.info.deviceCode = 0x42;
    bool replied = true;
    EXPECT_EQ(NoMcuText, GetDeviceInfo(context, &replied));
    EXPECT_FALSE(replied);
    EXPECT_EQ(0x42, context.info.deviceCode);
    EXPECT_EQ(0u, sim::CallsMade(sim::OpRead));

    EXPECT_TRUE(SelectPage(context, 9));
    EXPECT_EQ(DeviceInfoReplySize, context.link.droppedBytes);
    EXPECT_EQ("Bytes dropped before a packet: 9\n", fake::Stdout());
    uint32_t waiting = 0, status = 0;
    ASSERT_EQ(0u, UsbBridgeLibrary::QueryReceiveQueue(context.link.handle, &waiting, &status));
    EXPECT_EQ(0u, waiting);
    EXPECT_EQ(0x42, context.info.deviceCode);
}

// 03 (keys not set) refuses the signature; with the keys set it is stored,
// and the info reply gives back, high byte first, the value sent low byte first.
TEST_F(McuTest, WriteSignatureNeedsKeysAndReadsBackTheSameValue) {
    Start(ScenarioOf({OurDevice(true)}));
    OpenIndex(context, 0);
    EXPECT_FALSE(WriteSignature(context));
    EXPECT_EQ(0xFFFF, sim::StoredSignature(0));

    ASSERT_TRUE(SetKeyCodes(context, FlashKeyCode1, FlashKeyCode2));
    EXPECT_TRUE(WriteSignature(context));
    EXPECT_EQ(ValidationSignature, sim::StoredSignature(0));
    bool replied = false;
    ASSERT_EQ(NoMcuText, GetDeviceInfo(context, &replied));
    EXPECT_TRUE(replied);
    EXPECT_EQ(ValidationSignature, context.info.validationSignature);
    EXPECT_EQ(0x84, context.info.deviceCode);
}

class WritePageTest : public McuTest {
protected:
    void Prepare(const sim::Scenario& scenario) {
        Start(scenario);
        OpenIndex(context, 0);
        for (uint32_t i = 0; i < FlashPageSize; ++i)
            context.pageImage.imageBytes[9 * FlashPageSize + i] = static_cast<uint8_t>(i * 13 + 7);
        ASSERT_TRUE(SetKeyCodes(context, FlashKeyCode1, FlashKeyCode2));
    }
    // The number, among the queue queries, of the first half's wait query
    // of page 9, measured on a healthy unit: its erase's queries come
    // first; then the half's first query drops what waits, the second is
    // its wait's.
    uint32_t FirstHalfWaitQuery() {
        Prepare(ScenarioOf({OurDevice(true)}));
        const uint32_t queriesBefore = sim::CallsMade(sim::OpQueue);
        EXPECT_TRUE(ErasePage(context, 9));
        const uint32_t eraseQueries = CallsSince(sim::OpQueue, queriesBefore);
        Prepare(ScenarioOf({OurDevice(true)}));
        return sim::CallsMade(sim::OpQueue) + eraseQueries + 2;
    }
    uint32_t crc = 0x1234;
    bool received = false;
};

TEST_F(WritePageTest, ReportsTheDeviceCrc) {
    Prepare(ScenarioOf({OurDevice(true)}));
    EXPECT_TRUE(WritePage(context, 9, context.pageImage.imageBytes, crc, received));
    EXPECT_TRUE(received);
    EXPECT_EQ(PageCrc(context.pageImage, 9), crc);
    std::vector<uint8_t> page(sim::McuFlash(0).begin() + 9 * FlashPageSize,
                              sim::McuFlash(0).begin() + 10 * FlashPageSize);
    EXPECT_EQ(0, memcmp(page.data(), context.pageImage.imageBytes + 9 * FlashPageSize, FlashPageSize));
}

// The thread is held off the processor past the reply bound right after a
// queue query, while the reply comes: the wait asks once more after its
// bound, so the reply is taken, not left to be read as the next one's.
TEST_F(WritePageTest, ReplyThatCameWhileTheThreadWasHeldOffIsTaken) {
    const uint64_t holdUs = (ZelvaneReplyBoundMs + 500) * 1000ull;
    for (uint32_t query : {2u, 5u, 8u}) {
        Prepare(ScenarioOf({OurDevice(true)}));
        sim::HoldOffAfterQueueQuery(query, holdUs);
        const uint64_t startUs = sim::NowUs();
        EXPECT_TRUE(WritePage(context, 9, context.pageImage.imageBytes, crc, received)) << query;
        sim::HoldOffAfterQueueQuery(0, 0);
        // The thread was held off indeed, past the wait's bound.
        EXPECT_GE(sim::NowUs() - startUs, holdUs) << query;
        EXPECT_TRUE(received) << query;
        EXPECT_EQ(PageCrc(context.pageImage, 9), crc) << query;
        EXPECT_TRUE(fake::BoxTexts().empty()) << query;
        EXPECT_EQ(0u, context.link.droppedBytes) << query;
    }
}

TEST_F(WritePageTest, CrcThatNeverComesLeavesCrcOutUnchanged) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.replyFaults.push_back({sim::PacketWriteHalf, 2, sim::ReplyNoCrc, 0});
    Prepare(scenario);
    EXPECT_TRUE(WritePage(context, 9, context.pageImage.imageBytes, crc, received));
    EXPECT_FALSE(received);
    EXPECT_EQ(0x1234u, crc);
}

TEST_F(WritePageTest, RefusedHalfFailsAtOnce) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.replyFaults.push_back({sim::PacketWriteHalf, 1, sim::ReplyWrong, 0});
    Prepare(scenario);
    EXPECT_FALSE(WritePage(context, 9, context.pageImage.imageBytes, crc, received));
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketWriteHalf));
    EXPECT_FALSE(received);
}

// The first half's first wait meets a failed queue query: that half ends
// there, the second half is still written (its owed acknowledgements are
// dropped first) and its replies read, and the result is false.
TEST_F(WritePageTest, FailedQueryInFirstHalfStillWritesSecondHalf) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.callFaults.push_back({sim::OpQueue, FirstHalfWaitQuery(), 1});
    Prepare(scenario);
    EXPECT_FALSE(WritePage(context, 9, context.pageImage.imageBytes, crc, received));
    EXPECT_EQ(2u, sim::PacketsSeen(sim::PacketWriteHalf));
    EXPECT_EQ(2u, context.link.droppedBytes);  // the first half's two acknowledgements
    EXPECT_TRUE(received);
    EXPECT_EQ(PageCrc(context.pageImage, 9), crc);
}

// Every queue query fails from the first half's wait on (the cable is
// gone): the half ends, and the second is not written, since what waits
// before it cannot be known. No box: the caller tells the failure.
TEST_F(WritePageTest, QueriesFailingForGoodEndThePage) {
    sim::Scenario scenario = ScenarioOf({OurDevice(true)});
    scenario.callFaults.push_back({sim::OpQueue, FirstHalfWaitQuery(), 1000000});
    Prepare(scenario);
    EXPECT_FALSE(WritePage(context, 9, context.pageImage.imageBytes, crc, received));
    EXPECT_EQ(1u, sim::PacketsSeen(sim::PacketWriteHalf));
    EXPECT_FALSE(received);
    EXPECT_EQ(0x1234u, crc);
    EXPECT_TRUE(fake::BoxTexts().empty());
}

struct EnterCase {
    const char* name;
    sim::CallFault fault;
    McuText failure;
    std::vector<std::wstring> boxes;
};

class SendEnterBootloaderFault : public McuTest, public ::testing::WithParamInterface<EnterCase> {};

TEST_P(SendEnterBootloaderFault, Outcome) {
    sim::Scenario scenario = ScenarioOf({OurDevice(false)});
    scenario.callFaults.push_back(GetParam().fault);
    Start(scenario);
    OpenIndex(context, 0);
    uint8_t message[32] = {0};
    EXPECT_EQ(GetParam().failure, SendEnterBootloader(context, message));
    EXPECT_EQ(GetParam().boxes, fake::BoxTexts());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SendEnterBootloaderFault,
    ::testing::Values(EnterCase{"WriteFailsSilently", {sim::OpWrite, 1, 1}, NoMcuText, {}},
                      // The wait ends at the failed query: one box, however
                      // long the queue keeps failing.
                      EnterCase{"AFailedQueryIsReportedOnce", {sim::OpQueue, 2, 1000000}, McuQueueCheckFailedText,
                                {L"Error Checking Queue"}}),
    [](const ::testing::TestParamInfo<EnterCase>& info) { return std::string(info.param.name); });

}  // namespace

// ------------------------------------------------------------ packet builders

namespace {

std::vector<uint8_t> BytesOf(const BootloaderPacket& packet) {
    return std::vector<uint8_t>(packet.bytes, packet.bytes + packet.length);
}

TEST(BootloaderPacketBuilders, KnownBytes) {
    const struct {
        const char* name;
        BootloaderPacket packet;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"get info", BuildGetInfo(), {0x00}},
        {"select page 0x1E", BuildSelectPage(0x1E), {0x01, 0x1E}},
        {"erase page", BuildErasePage(), {0x02}},
        {"reset", BuildReset(), {0x05}},
        {"keys", BuildSetKeys(0xA5, 0xF1), {0x06, 0xA5, 0xF1}},
        {"keys cleared", BuildSetKeys(0x00, 0x00), {0x06, 0x00, 0x00}},
        {"signature, low byte first", BuildWriteSignature(0x5AC3), {0x07, 0xC3, 0x5A}},
    };
    for (const auto& c : cases) EXPECT_EQ(BytesOf(c.packet), c.bytes) << c.name;
}

TEST(BootloaderPacketBuilders, HalfPageCarriesItsOwnBytes) {
    // Every byte of the image tells its address, so that a half taken from
    // the wrong place shows.
    static uint8_t image[FlashImageSize];
    for (uint32_t i = 0; i < FlashImageSize; ++i) image[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16));
    const struct {
        uint8_t page;
        uint8_t half;
    } cases[] = {{9, 0}, {9, 1}, {29, 1}, {FlashPageCount - 1, 1}};
    for (const auto& c : cases) {
        const BootloaderPacket packet = BuildWriteHalfPage(image, c.page, c.half);
        std::vector<uint8_t> expected = {0x03, c.half};
        const uint32_t from = c.page * 512u + c.half * 256u;
        expected.insert(expected.end(), image + from, image + from + 256);
        EXPECT_EQ(BytesOf(packet), expected) << "page " << int(c.page) << " half " << int(c.half);
    }
}

}  // namespace

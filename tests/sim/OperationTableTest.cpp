// The table of the library's operations against the library's ABI, and the
// paths built from it: each scenario word fails its own operation through
// the programs' wrappers, the native binding and the devices; the trace
// names each as the library does; a replay answers in the devices' place
// until the next Reset.
#include <gtest/gtest.h>

#include <string>

#include "BridgeOperations.h"
#include "LinkLock.h"
#include "LinkLockWatch.h"
#include "NativeBinding.h"
#include "Sim.h"
#include "TraceFormat.h"
#include "UsbBridgeLibrary.h"

namespace {

template <typename Function>
struct Parameters;
template <typename... Arguments>
struct Parameters<uint32_t(BRIDGE_CALL*)(Arguments...)> {
    static const uint32_t count = sizeof...(Arguments);
};

TEST(OperationTable, IsTheLibrarysAbi) {
    // What the maker's library exports and the programs import: ordinal,
    // name and the stack bytes of the __stdcall name; never to change.
    const BridgeOperationRow Abi[] = {
        {1, "CountDevices", "count", 4},   {2, "QueryDeviceString", "string", 12},
        {3, "OpenDevice", "open", 8},      {4, "CloseDevice", "close", 4},
        {6, "ReadDevice", "read", 20},     {7, "WriteDevice", "write", 20},
        {9, "FlushDevice", "flush", 12},   {12, "QueryReceiveQueue", "queue", 12},
    };
    ASSERT_EQ(sizeof Abi / sizeof Abi[0], size_t(BridgeOperationCount));
    for (int i = 0; i < BridgeOperationCount; ++i) {
        SCOPED_TRACE(Abi[i].name);
        EXPECT_EQ(Abi[i].ordinal, BridgeOperationRows[i].ordinal);
        EXPECT_STREQ(Abi[i].name, BridgeOperationRows[i].name);
        EXPECT_STREQ(Abi[i].scenario, BridgeOperationRows[i].scenario);
        EXPECT_EQ(Abi[i].argumentBytes, BridgeOperationRows[i].argumentBytes);
    }
}

TEST(OperationTable, StackBytesAreFourPerParameter) {
    // Every argument is 32 bits on the library's target: a row whose byte
    // count disagrees with its parameter list would name a symbol the
    // library does not have.
#define KIT_TEST_BYTES(ordinal, Name, Short, scenario, bytes, params, args, ...) \
    EXPECT_EQ(uint32_t(bytes), 4 * Parameters<decltype(BridgeOperations::Name)>::count) << #Name;
    KIT_BRIDGE_OPERATIONS(KIT_TEST_BYTES)
#undef KIT_TEST_BYTES
}

TEST(OperationTable, TraceAndScenarioNameEachOperationByItsRow) {
    // Each operation's enumerator in the table, the trace and the simulated
    // device, the trace's word and the scenario's word, written out.
    struct Named {
        BridgeOperation row;
        TraceOperation trace;
        const char* traceWord;
        sim::Operation device;
        const char* scenarioWord;
    };
    const Named Names[] = {
        {BridgeCountDevices, TraceCountDevices, "CountDevices", sim::OpCount, "count"},
        {BridgeQueryDeviceString, TraceQueryDeviceString, "QueryDeviceString", sim::OpString, "string"},
        {BridgeOpenDevice, TraceOpenDevice, "OpenDevice", sim::OpOpen, "open"},
        {BridgeCloseDevice, TraceCloseDevice, "CloseDevice", sim::OpClose, "close"},
        {BridgeReadDevice, TraceReadDevice, "ReadDevice", sim::OpRead, "read"},
        {BridgeWriteDevice, TraceWriteDevice, "WriteDevice", sim::OpWrite, "write"},
        {BridgeFlushDevice, TraceFlushDevice, "FlushDevice", sim::OpFlush, "flush"},
        {BridgeQueryReceiveQueue, TraceQueryReceiveQueue, "QueryReceiveQueue", sim::OpQueue, "queue"},
    };
    ASSERT_EQ(sizeof Names / sizeof Names[0], size_t(BridgeOperationCount));
    for (int i = 0; i < BridgeOperationCount; ++i) {
        const Named& named = Names[i];
        SCOPED_TRACE(named.traceWord);
        EXPECT_EQ(i, int(named.row));
        EXPECT_EQ(i, int(named.trace));
        EXPECT_EQ(i, int(named.device));
        EXPECT_STREQ(named.traceWord, TraceOperationName(named.trace));
        EXPECT_STREQ(named.scenarioWord, sim::OperationName(named.device));
        sim::Scenario parsed;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(std::string("device\nfail ") + named.scenarioWord + " 1\n", parsed, error))
            << error;
        ASSERT_EQ(1u, parsed.callFaults.size());
        EXPECT_EQ(named.device, parsed.callFaults[0].op);
    }
}

TEST(OperationTable, GivesEachOperationsFieldsInTheTrace) {
    // The fields of each line of the trace, in their order, with their forms:
    // the format as its description gives it, written out.
    const char* const Fields[] = {
        "-> count=RESULT",
        "index=N option=N -> text=TEXT",
        "index=N -> handle=RESULT",
        "handle=N ->",
        "handle=N count=N overlapped=ADDRESS -> read=RESULT bytes=HEX",
        "handle=N count=N overlapped=ADDRESS bytes=HEX -> written=RESULT",
        "handle=N transmit=N receive=N ->",
        "handle=N -> waiting=RESULT queue-status=RESULT",
    };
    const char* const Forms[] = {"N", "ADDRESS", "RESULT", "HEX", "TEXT"};
    ASSERT_EQ(sizeof Fields / sizeof Fields[0], size_t(BridgeOperationCount));
    for (int op = 0; op < BridgeOperationCount; ++op) {
        const BridgeOperationRow& row = BridgeOperationRows[op];
        SCOPED_TRACE(row.name);
        std::string words;
        for (const TraceField* side : {row.arguments, row.results}) {
            for (int i = 0; i < MaxTraceFields && side[i] != NoTraceField; ++i)
                words += std::string(words.empty() ? "" : " ") + TraceFieldRows[side[i]].word + "=" +
                         Forms[TraceFieldRows[side[i]].form];
            if (side == row.arguments) words += words.empty() ? "->" : " ->";
        }
        EXPECT_EQ(Fields[op], words);
    }
}

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        CreateLinkLock();
        TakeLinkLockBreaches();
    }
    void TearDown() override {
        DestroyLinkLock();
        EXPECT_TRUE(TakeLinkLockBreaches().empty());
    }
};

// One call of each operation through the programs' wrappers, in table
// order, with arguments the device accepts; their statuses.
void CallEach(uint32_t status[BridgeOperationCount]) {
    uint32_t count = 0, handle = 0, done = 0, waiting = 0, queueStatus = 0;
    char text[DeviceStringSize];
    uint8_t byte = 0x55;
    status[BridgeCountDevices] = UsbBridgeLibrary::CountDevices(&count);
    status[BridgeQueryDeviceString] = UsbBridgeLibrary::QueryDeviceString(0, text, SerialStringOption);
    status[BridgeOpenDevice] = UsbBridgeLibrary::OpenDevice(0, &handle);
    if (status[BridgeOpenDevice] != 0) handle = 1;  // the handle the open would have given
    status[BridgeReadDevice] = UsbBridgeLibrary::ReadDevice(handle, &byte, 1, &done);
    status[BridgeWriteDevice] = UsbBridgeLibrary::WriteDevice(handle, &byte, 1, &done);
    status[BridgeFlushDevice] = UsbBridgeLibrary::FlushDevice(handle, 1, 1);
    status[BridgeQueryReceiveQueue] = UsbBridgeLibrary::QueryReceiveQueue(handle, &waiting, &queueStatus);
    status[BridgeCloseDevice] = UsbBridgeLibrary::CloseDevice(handle);
}

TEST_F(Operations, EachScenarioWordFailsItsOwnOperationAlone) {
    for (int failing = 0; failing < BridgeOperationCount; ++failing) {
        SCOPED_TRACE(BridgeOperationRows[failing].scenario);
        sim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(sim::ParseScenario(std::string("device\nfail ") + BridgeOperationRows[failing].scenario +
                                           " 1\n",
                                       scenario, error))
            << error;
        sim::Reset(scenario);
        uint32_t status[BridgeOperationCount];
        CallEach(status);
        for (int op = 0; op < BridgeOperationCount; ++op) {
            SCOPED_TRACE(BridgeOperationRows[op].name);
            EXPECT_EQ(1u, sim::CallsMade(static_cast<sim::Operation>(op)));
            if (op == failing)
                EXPECT_EQ(sim::StatusInjectedFailure, status[op]);
            else
                EXPECT_NE(sim::StatusInjectedFailure, status[op]);
        }
    }
}

TEST_F(Operations, HoldOffFollowsTheNthQueueQueryAndNoOtherCall) {
    sim::Scenario scenario;
    std::string error;
    ASSERT_TRUE(sim::ParseScenario("call-cost-us 2\ndevice\n", scenario, error)) << error;
    sim::Reset(scenario);
    uint32_t handle = 0, waiting = 0, queueStatus = 0, read = 0;
    uint8_t byte = 0;
    ASSERT_EQ(0u, UsbBridgeLibrary::OpenDevice(0, &handle));
    sim::HoldOffAfterQueueQuery(2, 5000);
    // A queue query or a read, and what it should cost: the second query alone is held off.
    struct Step {
        bool query;
        uint64_t costUs;
    };
    const Step steps[] = {{true, 2}, {false, 2}, {false, 2}, {true, 5002}, {true, 2}};
    for (const Step& step : steps) {
        const uint64_t before = sim::NowUs();
        if (step.query)
            ASSERT_EQ(0u, UsbBridgeLibrary::QueryReceiveQueue(handle, &waiting, &queueStatus));
        else
            ASSERT_EQ(0u, UsbBridgeLibrary::ReadDevice(handle, &byte, 1, &read));
        EXPECT_EQ(step.costUs, sim::NowUs() - before);
    }
    sim::HoldOffAfterQueueQuery(0, 0);
}

const char OneDeviceRecorded[] =
    "SiUSBXp-trace 2\n"
    "note qpc-frequency 1000000\n"
    "call 100 0 7 CountDevices -> 0 count=1\n";

TEST_F(Operations, ReplayAnswersInTheDevicesPlaceUntilTheNextReset) {
    sim::Scenario threeDevices;
    threeDevices.devices.resize(3);
    uint32_t count = 0;

    sim::Reset(threeDevices);
    std::string error;
    ASSERT_TRUE(sim::StartReplay(OneDeviceRecorded, 20, error)) << error;
    ASSERT_EQ(0u, UsbBridgeLibrary::CountDevices(&count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0u, sim::CallsMade(sim::OpCount));  // the devices saw nothing
    EXPECT_TRUE(sim::ReplayClean());

    sim::Reset(threeDevices);
    EXPECT_FALSE(sim::Replaying());
    ASSERT_EQ(0u, UsbBridgeLibrary::CountDevices(&count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(1u, sim::CallsMade(sim::OpCount));

    // A recording that cannot be read binds nothing: the devices go on answering.
    EXPECT_FALSE(sim::StartReplay("not a trace\n", 20, error));
    ASSERT_EQ(0u, UsbBridgeLibrary::CountDevices(&count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(2u, sim::CallsMade(sim::OpCount));
}

}  // namespace

// Finding, opening and closing the bridge, the one-byte exchange, and the
// speed, FPGA mode and erase commands.
#include <gtest/gtest.h>

#include <functional>

#include "BridgeConnection.h"
#include "FpgaHarness.h"
#include "LinkLockWatch.h"
#include "NativeBinding.h"
#include "UsbBridgeLibrary.h"

namespace fpgatest {
namespace {

// A prefix, not a whole entry: the expected lines append the box text and "|warning" to it.
const std::wstring Critical = L"box:Critical Error!!! |";

// Builds the transcript entry for a warning box. Warning(L" ", L"Error Sending Code") gives "box:
// |Error Sending Code|warning", which must match to the character because transcripts are compared
// whole.
std::wstring Warning(const std::wstring& caption, const std::wstring& text) {
    return L"box:" + caption + L"|" + text + L"|warning";
}

sim::DeviceSpec Device(const char* serial) {
    sim::DeviceSpec spec;
    spec.serial = serial;
    return spec;
}

// The serial stays at the DeviceSpec default, so this device must not match the search for ZQ01.
sim::DeviceSpec InBootloader() {
    sim::DeviceSpec spec;
    spec.startInBootloader = true;
    return spec;
}

// Which scenario device the open handle talks to: program one byte at
// address 0 and see whose flash took it.
int DeviceBehindHandle(size_t deviceCount) {
    // The same layout as the "one byte at 0" packet in PacketBuilders, with 0x00 as the data byte.
    // The search below relies on no other device's flash holding 0x00 at address 0.
    const uint8_t packet[8] = {0x00, 0x08, 0xE7, 0x02, 0x00, 0x00, 0x00, 0x00};
    uint8_t reply = 0;
    // The two failures get different negative values, so a mismatch shows whether the exchange
    // failed (-2) or no flash took the byte (-1). Neither can be mistaken for a device index.
    if (!ExchangePacket(&reply, packet, 8)) return -2;
    for (size_t d = 0; d < deviceCount; ++d)
        if (sim::FpgaFlash(static_cast<uint32_t>(d))[0] == 0x00) return static_cast<int>(d);
    return -1;
}

// ------------------------------------------------------------ OpenConnection

struct OpenCase {
    const char* name;
    std::vector<sim::DeviceSpec> devices;
    std::vector<sim::CallFault> faults;
    // Boxes expected from OpenConnection alone. It may be empty for a failed attempt too, since
    // some failures are silent.
    std::vector<std::wstring> transcript;
    int opened;  // scenario device expected behind the handle; -1: none
    uint32_t handlesLeft = 0;  // a failed close leaves the device's handle open
};

class OpenConnectionTest : public FpgaTest {};

TEST_F(OpenConnectionTest, FindsTheDeviceByItsSerial) {
    const std::wstring notConnected = Warning(L" ", L"Usb device not connected!");
    const OpenCase cases[] = {
        {"no device", {}, {}, {notConnected}, -1},
        {"one device", {Device("ZQ01")}, {}, {}, 0},
        {"two devices: the lower index", {Device("ZQ01"), Device("ZQ01")}, {}, {}, 0},
        {"foreign and bootloader serials passed over silently",
         {Device("ABCD"), InBootloader(), Device("ZQ01")}, {}, {}, 2},
        {"only a foreign device", {Device("ABCD")}, {}, {notConnected}, -1},
        {"serial must match in length", {Device("ZQ0"), Device("ZQ01X"), Device("ZQ01")}, {}, {}, 2},
        {"unreadable serial, then the right device", {Device("ZQ01"), Device("ZQ01")},
         {{sim::OpString, 1, 1}}, {Warning(L" ", L"Error retrieving serial string!")}, 1},
        {"count query fails", {Device("ZQ01")}, {{sim::OpCount, 1, 1}}, {notConnected}, -1},
        {"product string fails", {Device("ZQ01")}, {{sim::OpString, 2, 1}}, {}, -1},
        {"open fails", {Device("ZQ01")}, {{sim::OpOpen, 1, 1}}, {}, -1},
        {"flush fails", {Device("ZQ01")}, {{sim::OpFlush, 1, 1}}, {}, -1},
        {"flush fails and so does the close", {Device("ZQ01")},
         {{sim::OpFlush, 1, 1}, {sim::OpClose, 1, 1}}, {Warning(L" ", L"Unable to close device handle!")}, -1, 1},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = OneDevice();
        scenario.devices = c.devices;
        scenario.callFaults = c.faults;
        StartSim(scenario);

        // Every failed attempt returns the one kind, whether or not it showed a box.
        EXPECT_EQ(OpenConnection(), c.opened < 0 ? DeviceNotConnectedText : NoUpdateText);
        EXPECT_EQ(Transcript(), c.transcript);
        if (c.opened < 0) {
            EXPECT_EQ(Connection.link.handle, NoDeviceHandle);
            EXPECT_FALSE(LinkLockExists());
            EXPECT_EQ(sim::OpenHandles(), c.handlesLeft) << "a handle was left open";
            EXPECT_EQ(sim::CallsMade(sim::OpWrite), 0u);
        } else {
            ASSERT_NE(Connection.link.handle, NoDeviceHandle);
            EXPECT_TRUE(LinkLockExists());
            EXPECT_EQ(sim::CallsMade(sim::OpFlush), 1u);
            EXPECT_EQ(DeviceBehindHandle(c.devices.size()), c.opened);
            CloseConnection();
            EXPECT_EQ(Connection.link.handle, NoDeviceHandle);
            EXPECT_FALSE(LinkLockExists());
            EXPECT_EQ(sim::OpenHandles(), 0u);
        }
        EXPECT_EQ(TakeLinkLockBreaches(), std::vector<std::string>());
    }
}

TEST_F(OpenConnectionTest, EachBoxComesBetweenTheCallsItCameBetween) {
    // The worker shows the boxes the steps return; each must still stand
    // where the call that caused it left it: an unreadable serial's before
    // the next serial is read, a failed close's before the lock is ended.
    struct Seen {
        uint32_t stringsRead;
        uint32_t closes;
        bool locked;
    };
    sim::Scenario scenario = OneDevice();
    scenario.devices = {Device("ZQ01"), Device("ABCD"), Device("ZQ01")};
    scenario.callFaults = {{sim::OpString, 1, 2}, {sim::OpFlush, 1, 1}, {sim::OpClose, 1, 1}};
    StartSim(scenario);
    std::vector<Seen> seen;
    fake::WhileBoxOpen([&seen](const fake::ShellEvent&) {
        seen.push_back({sim::CallsMade(sim::OpString), sim::CallsMade(sim::OpClose), LinkLockExists()});
    });
    EXPECT_EQ(OpenConnection(), DeviceNotConnectedText);
    fake::WhileBoxOpen(nullptr);
    const std::wstring unreadable = Warning(L" ", L"Error retrieving serial string!");
    EXPECT_EQ(Transcript(), (std::vector<std::wstring>{unreadable, unreadable, Warning(L" ", L"Unable to close device handle!")}));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].stringsRead, 1u);
    EXPECT_EQ(seen[1].stringsRead, 2u);
    EXPECT_EQ(seen[2].closes, 1u);
    EXPECT_TRUE(seen[2].locked);
    EXPECT_FALSE(LinkLockExists());
}

TEST_F(OpenConnectionTest, CloseForgetsTheHandleEvenWhenTheCloseFails) {
    sim::Scenario scenario = OneDevice();
    scenario.callFaults = {{sim::OpClose, 1, 1}};
    StartSim(scenario);
    Open();
    CloseConnection();
    EXPECT_EQ(Transcript(), std::vector<std::wstring>{Warning(L" ", L"Unable to close device handle!")});
    EXPECT_EQ(Connection.link.handle, NoDeviceHandle);
    EXPECT_FALSE(LinkLockExists());

    // A new attempt starts afresh with a lock of its own.
    fake::ResetShell();
    Open();
    CloseConnection();
    EXPECT_TRUE(fake::Events().empty());
}

// ------------------------------------------------------------ ExchangePacket

const uint8_t SelectSpeed[3] = {0x01, 0x01, 0xD5};
const uint8_t ReadStatus[4] = {0x01, 0x01, 0xE0, 0x05};

struct ExchangeCase {
    const char* name;
    // Changes the one-device scenario before the simulator starts, so a case states only what
    // differs from a healthy device.
    std::function<void(sim::Scenario&)> arrange;
    bool result;
    std::vector<std::wstring> transcript;
    uint64_t minMs, maxMs;  // virtual time the first exchange takes
    int nextReply;          // reply of a following read-status exchange; -1: not checked
};

class ExchangePacketTest : public FpgaTest {};

TEST_F(ExchangePacketTest, OneReplyByte) {
    const ExchangeCase cases[] = {
        {"reply in time", [](sim::Scenario&) {}, true, {}, 1, 2, 0x00},
        {"write fails", [](sim::Scenario& s) { s.callFaults = {{sim::OpWrite, 1, 1}}; }, false,
         {Warning(L" ", L"Error Sending Code")}, 0, 1, -1},
        // The query before the packet fails: the exchange fails with one
        // box and sends nothing; the next exchange reads its own reply.
        {"queue query before the packet fails", [](sim::Scenario& s) { s.callFaults = {{sim::OpQueue, 1, 1}}; },
         false, {Warning(L" ", L"Error Checking Queue")}, 0, 1, 0x00},
        // A query of the wait fails: the wait ends there, with one box; the
        // byte, owed, is dropped before the next packet, and the next
        // exchange reads its own reply.
        {"queue query of the wait fails", [](sim::Scenario& s) { s.callFaults = {{sim::OpQueue, 2, 1}}; }, false,
         {Warning(L" ", L"Error Checking Queue")}, 1, 2, 0x00},
        // A query that keeps failing (the cable is gone): still one box.
        {"queue query fails for good", [](sim::Scenario& s) { s.callFaults = {{sim::OpQueue, 2, 1000000}}; },
         false, {Warning(L" ", L"Error Checking Queue")}, 1, 2, -1},
        {"read fails", [](sim::Scenario& s) { s.callFaults = {{sim::OpRead, 1, 1}}; }, false,
         {Warning(L" ", L"Error Reading Data")}, 1, 2, -1},
        {"no reply: silent time-out", [](sim::Scenario& s) {
             s.replyFaults = {{sim::PacketSelectSpeed, 1, sim::ReplyNone, 0}}; }, false, {}, 1999, 2001, 0x00},
        // The late byte is owed and dropped before the next packet, not
        // taken as the next exchange's reply.
        {"reply after 2000 ms", [](sim::Scenario& s) {
             s.replyFaults = {{sim::PacketSelectSpeed, 1, sim::ReplyLate, 2500}}; }, false, {}, 1999, 2001, 0x00},
        {"read of 0 bytes still counts", [](sim::Scenario& s) { s.zeroReads = {{1}}; }, true,
         {L"upper:" + Pad(L"BytesRead not same as datalength", 48)}, 1, 2, -1},
        // The tick counter wraps while the reply is awaited.
        {"reply across the tick wrap", [](sim::Scenario& s) {
             s.tickStart = 0xFFFFFFFFu;
             s.devices[0].latencyUs = 1500; }, true, {}, 1, 3, 0x00},
        {"time-out across the tick wrap", [](sim::Scenario& s) {
             s.tickStart = 0xFFFFFFFFu - 1000;
             s.replyFaults = {{sim::PacketSelectSpeed, 1, sim::ReplyNone, 0}}; }, false, {}, 1999, 2001, 0x00},
    };
    for (const ExchangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = OneDevice();
        c.arrange(scenario);
        StartSim(scenario);
        Open();

        uint8_t reply = 0;
        uint64_t start = sim::NowUs();
        EXPECT_EQ(ExchangePacket(&reply, SelectSpeed, 3), c.result);
        uint64_t tookUs = sim::NowUs() - start;
        EXPECT_GE(tookUs, c.minMs * 1000);
        EXPECT_LE(tookUs, c.maxMs * 1000);
        if (c.result && c.transcript.empty()) EXPECT_EQ(reply, 0xD5);
        EXPECT_EQ(Transcript(), c.transcript);
        if (c.nextReply >= 0) {
            Pause(600);  // let a late byte arrive
            uint8_t next = 0xEE;
            EXPECT_TRUE(ExchangePacket(&next, ReadStatus, 4));
            EXPECT_EQ(next, c.nextReply);
        }
        CloseConnection();
        EXPECT_EQ(TakeLinkLockBreaches(), std::vector<std::string>());
    }
}

// Open is left out on purpose: a missing handle must give a plain false, with no box and no write.
TEST_F(ExchangePacketTest, WithoutAHandleNothingIsCalled) {
    uint8_t reply = 0;
    EXPECT_FALSE(ExchangePacket(&reply, SelectSpeed, 3));
    EXPECT_TRUE(fake::Events().empty());
    EXPECT_EQ(sim::CallsMade(sim::OpWrite), 0u);
}

// The checksum is the low byte of the negated sum. For write enable the bytes add up to 0xEA, and
// 0x100 - 0xEA is 0x16. For chip erase the sum is 0x1AB, of which 0xAB counts, giving 0x55. A sum
// of zero gives 0x00, because 0x100 does not fit in a byte.
TEST(PacketChecksum, MakesThePacketSumToZero) {
    const uint8_t writeEnable[4] = {0x00, 0x04, 0xE0, 0x06};
    const uint8_t chipErase[4] = {0x00, 0x04, 0xE0, 0xC7};
    const uint8_t zeros[8] = {0};
    EXPECT_EQ(PacketChecksum(writeEnable, 4), 0x16);
    EXPECT_EQ(PacketChecksum(chipErase, 4), 0x55);
    EXPECT_EQ(PacketChecksum(zeros, 8), 0x00);
}

// ------------------------------------------------------------ packet builders

std::vector<uint8_t> BytesOf(const BridgePacket& packet) {
    // Takes just the first length bytes, so whatever lies behind them in the packet does not
    // affect the comparison.
    return std::vector<uint8_t>(packet.bytes, packet.bytes + packet.length);
}

TEST(PacketBuilders, KnownBytes) {
    const uint8_t data[32] = {0xA5, 0x00, 0xFF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80,
                              0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0x01, 0x02, 0x03, 0x04,
                              0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x5A};
    // The second byte is the length of the whole packet: 7 bytes in front plus 32 of data make 39,
    // as 7 + 1 gives 0x08 and 7 + 3 gives 0x0A in the shorter cases. The address 0x7FEDCBA loses
    // its top bits and goes out as FE DC BA, high byte first.
    std::vector<uint8_t> full = {0x00, 39, 0xE7, 0x02, 0xFE, 0xDC, 0xBA};
    full.insert(full.end(), data, data + 32);
    const struct {
        const char* name;
        BridgePacket packet;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"speed", BuildSelectSpeed(), {0x01, 0x01, 0xD5}},
        {"reset", BuildSetFpgaMode(FpgaResetActive), {0x01, 0x01, 0xC1}},
        {"normal", BuildSetFpgaMode(FpgaNormal), {0x01, 0x01, 0xC0}},
        {"write enable", BuildFlashInstruction(FlashWriteEnable), {0x00, 0x04, 0xE0, 0x06}},
        {"chip erase", BuildFlashInstruction(FlashChipErase), {0x00, 0x04, 0xE0, 0xC7}},
        {"read status", BuildReadStatus(), {0x01, 0x01, 0xE0, 0x05}},
        {"one byte at 0", BuildPageProgram(0, data, 1), {0x00, 0x08, 0xE7, 0x02, 0x00, 0x00, 0x00, 0xA5}},
        {"three bytes at 0x012345", BuildPageProgram(0x012345, data, 3),
         {0x00, 0x0A, 0xE7, 0x02, 0x01, 0x23, 0x45, 0xA5, 0x00, 0xFF}},
        {"full chunk, only 24 address bits", BuildPageProgram(0x7FEDCBA, data, 32), full},
    };
    for (const auto& c : cases) EXPECT_EQ(BytesOf(c.packet), c.bytes) << c.name;
}

// ------------------------------------------------------------ commands

enum Command { Speed, ModeReset, ModeNormal, Erase };

// One command run against one arranged fault. Both the messages and the packet counts are
// compared, since a retransmission that went unreported, or was reported but not sent, would show
// in just one of them.
struct CommandCase {
    const char* name;
    Command command;
    std::function<void(sim::Scenario&)> arrange;
    bool result;
    std::vector<std::wstring> transcript;
    // Kinds left out of the list are not checked. An entry of 0 is a real claim: after a bad write
    // enable reply, for instance, no chip erase may be sent.
    std::vector<std::pair<sim::PacketKind, uint32_t>> packets;  // packets of each kind the device saw
};

bool RunCommand(Command command) {
    switch (command) {
    case Speed: return Completed(SelectSpiSpeed());
    case ModeReset: return Completed(SetFpgaMode(FpgaResetActive));
    case ModeNormal: return Completed(SetFpgaMode(FpgaNormal));
    case Erase: return Completed(EraseChip());
    }
    // Reached only for a value outside the enum; the four commands return from the switch.
    return false;
}

class CommandTest : public FpgaTest {};

// The cases pin down two policies. Speed and mode commands are sent a second time after a wrong
// reply, and a second wrong reply ends in a critical box. Write enable and chip erase get one
// attempt, while the status poll after them puts up with four failures in a row and gives up at
// the fifth. The command's opening line appears once, whether the command succeeds or not.
TEST_F(CommandTest, RepliesAndRetransmissions) {
    const std::wstring speed = L"upper:" + Pad(L"Spi speed = 6 MHz", 31);
    const std::wstring speedAgain = L"upper:" + Pad(L"Select Speed error:  retransmit...", 37);
    const std::wstring reset = L"upper:" + Pad(L"FPGA reset active", 31);
    const std::wstring normal = L"upper:" + Pad(L"FPGA normal", 32);
    const std::wstring modeAgain = L"upper:" + Pad(L"Reset FPGA error:  retransmit...", 46);
    const std::wstring erase = L"upper:" + Pad(L"Chip Erase started...", 45);
    const std::wstring emptyRead = L"upper:" + Pad(L"BytesRead not same as datalength", 48);
    const sim::ReplyFaultKind wrong = sim::ReplyWrong;
    const CommandCase cases[] = {
        {"speed", Speed, [](sim::Scenario&) {}, true, {speed}, {{sim::PacketSelectSpeed, 1}}},
        {"speed wrong once", Speed, [=](sim::Scenario& s) { s.replyFaults = {{sim::PacketSelectSpeed, 1, wrong, 0}}; },
         true, {speed, speedAgain}, {{sim::PacketSelectSpeed, 2}}},
        {"speed unanswered once", Speed,
         [=](sim::Scenario& s) { s.replyFaults = {{sim::PacketSelectSpeed, 1, sim::ReplyNone, 0}}; },
         true, {speed, speedAgain}, {{sim::PacketSelectSpeed, 2}}},
        {"speed wrong twice", Speed,
         [=](sim::Scenario& s) { s.replyFaults = {{sim::PacketSelectSpeed, 1, wrong, 0}, {sim::PacketSelectSpeed, 2, wrong, 0}}; },
         false, {speed, speedAgain, Critical + L"ERROR Selecting Speed!|warning"}, {{sim::PacketSelectSpeed, 2}}},
        {"reset", ModeReset, [](sim::Scenario&) {}, true, {reset}, {{sim::PacketFpgaMode, 1}}},
        {"reset wrong once", ModeReset, [=](sim::Scenario& s) { s.replyFaults = {{sim::PacketFpgaMode, 1, wrong, 0}}; },
         true, {reset, modeAgain}, {{sim::PacketFpgaMode, 2}}},
        {"release wrong twice", ModeNormal,
         [=](sim::Scenario& s) { s.replyFaults = {{sim::PacketFpgaMode, 1, wrong, 0}, {sim::PacketFpgaMode, 2, wrong, 0}}; },
         false, {normal, modeAgain, Critical + L"ERROR Resetting FPGA!|warning"}, {{sim::PacketFpgaMode, 2}}},
        {"erase, flash idle at the first status read", Erase, [](sim::Scenario& s) { s.devices[0].eraseMs = 0; },
         true, {erase}, {{sim::PacketWriteEnable, 1}, {sim::PacketChipErase, 1}, {sim::PacketReadStatus, 1}}},
        {"write enable wrong: no second attempt", Erase,
         [=](sim::Scenario& s) { s.replyFaults = {{sim::PacketWriteEnable, 1, wrong, 0}}; },
         false, {erase, Critical + L"ERROR Write Enable!|warning"},
         {{sim::PacketWriteEnable, 1}, {sim::PacketChipErase, 0}}},
        {"chip erase wrong: no second attempt", Erase,
         [=](sim::Scenario& s) { s.replyFaults = {{sim::PacketChipErase, 1, wrong, 0}}; },
         false, {erase, Critical + L"Erase Chip ERROR!|warning"},
         {{sim::PacketChipErase, 1}, {sim::PacketReadStatus, 0}}},
        {"five status reads unanswered", Erase,
         [](sim::Scenario& s) {
             // With the flash idle from the start, any answered status read would end the poll
             // successfully, so the error can come only from the missing answers.
             s.devices[0].eraseMs = 0;
             // At 50 us a call, a wait of 2000 ms has room for at most 40,000 calls.
             s.callCostUs = 50;  // fewer polls per time-out
             for (uint32_t k = 1; k <= 5; ++k) s.replyFaults.push_back({sim::PacketReadStatus, k, sim::ReplyNone, 0});
         },
         false, {erase, Critical + L"Erase Chip ERROR!|warning"}, {{sim::PacketReadStatus, 5}}},
        {"four unanswered, then an answer", Erase,
         [](sim::Scenario& s) {
             s.devices[0].eraseMs = 0;
             s.callCostUs = 50;
             // The fifth read is answered, so the packet count is 5 just as in the failing case
             // before it. The result and the missing critical box tell the two apart.
             for (uint32_t k = 1; k <= 4; ++k) s.replyFaults.push_back({sim::PacketReadStatus, k, sim::ReplyNone, 0});
         },
         true, {erase}, {{sim::PacketReadStatus, 5}}},
        // A status read that brings no byte is no answer: five in a row end
        // the poll, although the byte left queued would read idle. Reads 1
        // and 2 answer write enable and erase; from read 3 on every status
        // read is followed by the read that drops the byte it left owed.
        {"five status reads that bring no byte", Erase,
         [](sim::Scenario& s) {
             s.devices[0].eraseMs = 0;
             // Gives reads 3, 5, 7, 9 and 11, one for each of the five status reads. The even
             // reads between them fetch the owed bytes and must work normally.
             for (uint32_t k = 3; k <= 11; k += 2) s.zeroReads.push_back({k});
         },
         false, {erase, emptyRead, emptyRead, emptyRead, emptyRead, emptyRead, Critical + L"Erase Chip ERROR!|warning"},
         {{sim::PacketReadStatus, 5}}},
        {"unanswered and empty status reads count together", Erase,
         [](sim::Scenario& s) {
             s.devices[0].eraseMs = 0;
             s.callCostUs = 50;
             for (uint32_t k = 1; k <= 2; ++k) s.replyFaults.push_back({sim::PacketReadStatus, k, sim::ReplyNone, 0});
             // An unanswered status read makes no read call, so the first two leave the numbering
             // alone and the third status read is read 3. Reads 3, 5 and 7 come back empty, and 2
             // + 3 failures reach the limit of five.
             for (uint32_t k = 3; k <= 7; k += 2) s.zeroReads.push_back({k});
         },
         false, {erase, emptyRead, emptyRead, emptyRead, Critical + L"Erase Chip ERROR!|warning"}, {{sim::PacketReadStatus, 5}}},
        {"four empty status reads, then an answer", Erase,
         [](sim::Scenario& s) {
             s.devices[0].eraseMs = 0;
             // Stops one short of the failing case: read 11, which belongs to the fifth status
             // read, brings its byte and the idle flash ends the poll.
             for (uint32_t k = 3; k <= 9; k += 2) s.zeroReads.push_back({k});
         },
         true, {erase, emptyRead, emptyRead, emptyRead, emptyRead}, {{sim::PacketReadStatus, 5}}},
        // Busy answers never end the poll, and they break a run of failures.
        {"busy answers between failures", Erase,
         [](sim::Scenario& s) {
             // Long enough for the fifth status read to find the flash busy: four time-outs of 2
             // s, even with a 1 s pause after each, take about 12 s of the 30.
             s.devices[0].eraseMs = 30000;
             s.callCostUs = 50;
             // Read 5 is missing from the list on purpose. Eight reads fail, but in two runs of
             // four, so a count that did not go back to zero on the busy answer would end the
             // erase wrongly.
             for (uint32_t k : {1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u})
                 s.replyFaults.push_back({sim::PacketReadStatus, k, sim::ReplyNone, 0});
         },
         true, {erase}, {{sim::PacketChipErase, 1}}},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = OneDevice();
        c.arrange(scenario);
        StartSim(scenario);
        Open();
        EXPECT_EQ(RunCommand(c.command), c.result);
        // Compared before the close, so the entries come from opening and from the command itself.
        EXPECT_EQ(Transcript(), c.transcript);
        for (const auto& seen : c.packets)
            EXPECT_EQ(sim::PacketsSeen(seen.first), seen.second) << "packet kind " << int(seen.first);
        CloseConnection();
        EXPECT_EQ(TakeLinkLockBreaches(), std::vector<std::string>());
    }
}

// A right reply byte does not prove that the mode took effect, so this looks at the simulated FPGA
// after each command. Reset comes first, so that the release has something to undo.
TEST_F(CommandTest, ModesReachTheFpga) {
    Open();
    ASSERT_TRUE(Completed(SetFpgaMode(FpgaResetActive)));
    EXPECT_TRUE(sim::FpgaHeldInReset(0));
    ASSERT_TRUE(Completed(SetFpgaMode(FpgaNormal)));
    EXPECT_FALSE(sim::FpgaHeldInReset(0));
    CloseConnection();
}

// The pause comes before the busy test: an idle flash costs one status read
// and 1000 ms; a busy one is polled once a second until the erase ends.
TEST_F(CommandTest, ErasePollTiming) {
    // The lower bound is the erase time plus the 1000 ms pause and 1 ms for each of three
    // exchanges: write enable, chip erase and a status read. With 3500 ms, the reads at about 0,
    // 1, 2 and 3 s find the flash busy and the one at 4 s finds it idle. The pause after that read
    // brings the end to about 5 s, inside the upper bound of 5020.
    struct { uint32_t eraseMs; uint64_t minMs, maxMs; } cases[] = {{0, 1003, 1010}, {3500, 4503, 5020}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.eraseMs);
        sim::Scenario scenario = OneDevice();
        scenario.devices[0].eraseMs = c.eraseMs;
        StartSim(scenario);
        Open();
        uint64_t start = sim::NowUs();
        ASSERT_TRUE(Completed(EraseChip()));
        uint64_t tookUs = sim::NowUs() - start;
        EXPECT_GE(tookUs, c.minMs * 1000);
        EXPECT_LE(tookUs, c.maxMs * 1000);
        // EraseChip may not report success while the flash is still working, since a caller would
        // go on to program it. The next check makes sure that the whole flash reads 0xFF.
        EXPECT_FALSE(sim::FlashBusy(0));
        EXPECT_EQ(sim::FpgaFlash(0), std::vector<uint8_t>(sim::FpgaFlash(0).size(), 0xFF));
        CloseConnection();
    }
}

}  // namespace
}  // namespace fpgatest

namespace fpgatest {
namespace {

// The erase poll is bounded by time, far above any real chip erase: a flash
// that never stops reporting busy ends in the erase error; a long healthy
// erase is never cut short.
TEST_F(CommandTest, ErasePollBoundedByTime) {
    // For the healthy cases minMs is the erase time plus the final 1000 ms pause, so 300000 gives
    // 301000. The 598 s erase lies just below the 600 s at which the poll gives up on a busy
    // flash, so a noticeably shorter bound would fail it.
    struct {
        const char* name;
        uint32_t eraseMs;
        bool staysBusy;
        bool result;
        uint64_t minMs, maxMs;
    } cases[] = {
        {"the stand-in's default erase", 8000, false, true, 9000, 9100},
        {"the campaign's longest erase", 9000, false, true, 10000, 10100},
        {"a 300 s erase", 300000, false, true, 301000, 301500},
        {"an erase just inside the bound", 598000, false, true, 599000, 600500},
        {"a flash that stays busy", 8000, true, false, 600000, 602000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = OneDevice();
        scenario.devices[0].eraseMs = c.eraseMs;
        // For the stuck device this outweighs the 8000 ms erase time: the flash goes on reporting
        // busy after the erase should have ended.
        scenario.devices[0].flashStaysBusy = c.staysBusy;
        StartSim(scenario);
        Open();
        uint64_t start = sim::NowUs();
        // A poll that never ends is stopped by the virtual deadline, far past the bound.
        sim::SetVirtualDeadlineUs(start + 700000000ull);
        // Starts as the opposite of what is expected, so a run cut off by the exception fails the
        // result check as well.
        bool result = !c.result;
        bool stopped = false;
        try {
            result = Completed(EraseChip());
        } catch (const sim::DeadlineReached&) {
            stopped = true;
        }
        // Lifted on both paths before anything else runs, because the checks and the close below
        // stand outside the try block.
        sim::SetVirtualDeadlineUs(0);
        EXPECT_FALSE(stopped) << "still polling after 700 s";
        EXPECT_EQ(result, c.result);
        uint64_t tookMs = (sim::NowUs() - start) / 1000;
        EXPECT_GE(tookMs, c.minMs);
        EXPECT_LE(tookMs, c.maxMs);
        std::vector<std::wstring> transcript = {L"upper:" + Pad(L"Chip Erase started...", 45)};
        if (!c.result) transcript.push_back(Critical + L"Erase Chip ERROR!|warning");
        EXPECT_EQ(Transcript(), transcript);
        // In the stuck case the flash must still be busy, which shows that the time bound ended
        // the poll and not a late idle answer.
        EXPECT_EQ(sim::FlashBusy(0), c.staysBusy);
        CloseConnection();
    }
}

// The thread is held off the processor for 2.5 s right after a query of
// the wait (the first query, before the packet, is the drop's), while the
// reply comes in: the wait asks once more after its 2000 ms, so the reply
// is taken.
TEST_F(ExchangePacketTest, ReplyThatCameWhileTheThreadWasHeldOffIsTaken) {
    for (uint32_t query : {2u, 3u}) {
        SCOPED_TRACE(query);
        StartSim(OneDevice(1500));
        Open();
        sim::HoldOffAfterQueueQuery(query, 2500000);
        const uint64_t startUs = sim::NowUs();
        uint8_t reply = 0;
        EXPECT_TRUE(ExchangePacket(&reply, SelectSpeed, 3));
        sim::HoldOffAfterQueueQuery(0, 0);
        // The thread was held off indeed, past the wait's 2000 ms.
        EXPECT_GE(sim::NowUs() - startUs, 2500000u);
        EXPECT_EQ(reply, 0xD5);
        EXPECT_TRUE(fake::Events().empty());
        CloseConnection();
    }
}

}  // namespace
}  // namespace fpgatest

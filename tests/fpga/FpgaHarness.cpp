/*
 * Gives each test a fresh simulated device, an empty shell record and its own directory for the
 * image file, then turns what happened into plain values a test can compare. Images go from raw
 * bytes through the scrambler to the file. The simulator's record comes back as packets and the
 * shell's events as lines of text. SetUp makes the directory before anything else, and TearDown
 * replaces the connection before it lets the directory go.
 */
#include "FpgaHarness.h"

#include <stdio.h>
#include <stdlib.h>

#include "BridgeConnection.h"
#include "DeviceFacts.h"
#include "ImageDescrambler.h"
#include "LinkLockWatch.h"
#include "UpdateWorker.h"
#include "UsbBridgeLibrary.h"

BridgeConnection Connection = NewConnection();

namespace fpgatest {

bool Completed(UpdateText failure) {
    ShowUpdateText(failure);
    return failure == NoUpdateText;
}

std::wstring Pad(const std::wstring& text, size_t width) {
    std::wstring padded = text;
    // Without the test the unsigned difference would wrap for a text longer than the width; such a
    // text comes back uncut.
    if (padded.size() < width) padded.append(width - padded.size(), L' ');
    return padded;
}

std::vector<uint8_t> SampleImage(size_t size, uint32_t seed) {
    std::vector<uint8_t> image(size);
    // The xorshift steps below never leave a state of 0; the + 1 makes seed 0 start from 1.
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        if (i < 256) {
            // 7 is odd, so 256 steps of it modulo 256 meet no value twice: seed 1 gives 1, 8, 15,
            // and i = 37 gives 260, stored as 4.
            image[i] = static_cast<uint8_t>(i * 7 + seed);  // every value once
            continue;
        }
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<uint8_t>(state >> 11);
    }
    return image;
}

std::vector<uint8_t> Scramble(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> stored(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) stored[i] = ImageScrambler(raw[i]);
    return stored;
}

sim::Scenario OneDevice(uint32_t latencyUs) {
    sim::Scenario scenario = sim::DefaultScenario();
    // The latency is set on devices[0], which must exist.
    if (scenario.devices.empty()) scenario.devices.push_back(sim::DeviceSpec());
    scenario.devices[0].latencyUs = latencyUs;
    return scenario;
}

std::wstring Describe(const fake::ShellEvent& event) {
    switch (event.kind) {
    case fake::DrawEvent:
        return (event.line == UpperStatusLine ? L"upper:" : L"lower:") + event.text;
    case fake::BoxEvent: {
        const wchar_t* kind = event.boxKind == WarningOkBox       ? L"warning"
                              : event.boxKind == InformationOkBox ? L"information"
                                                                  : L"question";
        return L"box:" + event.caption + L"|" + event.text + L"|" + kind;
    }
    case fake::CloseWindowEvent:
        return L"close";
    case fake::EndProcessEvent:
        return L"end:" + std::to_wstring(event.exitCode);
    case fake::StdoutEvent:
        return L"stdout";
    }
    return L"?";
}

std::vector<std::wstring> Transcript() {
    std::vector<std::wstring> lines;
    // The link's notes of dropped bytes are the diagnostic output, checked
    // by the tests of the exchange itself.
    for (const fake::ShellEvent& event : fake::Events())
        if (event.kind != fake::StdoutEvent) lines.push_back(Describe(event));
    return lines;
}

void FpgaTest::SetUp() {
    workDir_.reset(new support::ScratchDirectory("fpga-test", true));
    ASSERT_TRUE(workDir_->Ready());
    fake::ResetShell();
    // The result is dropped so that breaches noted earlier do not count against this test.
    TakeLinkLockBreaches();
    Connection = NewConnection();
    StartSim(OneDevice());
}

void FpgaTest::TearDown() {
    EXPECT_EQ(TakeLinkLockBreaches(), std::vector<std::string>());
    // Leave no lock or handle behind for the next test, whatever happened.
    if (LinkLockExists()) {
        // A non-fatal failure, so the clean-up below still runs.
        ADD_FAILURE() << "LinkLock left behind";
        DestroyLinkLock();
    }
    Connection = NewConnection();
    workDir_.reset();
}

// Packets and transcripts start anew here, but Connection keeps its state: close it before
// starting another world.
void FpgaTest::StartSim(const sim::Scenario& scenario) {
    sim::Reset(scenario);
    fake::ResetShell();
}

void FpgaTest::WriteImageFile(const std::vector<uint8_t>& raw) { WriteRawFile(Scramble(raw)); }

void FpgaTest::WriteRawFile(const std::vector<uint8_t>& bytes) {
    FILE* file = fopen(KIT_FPGA_IMAGE_FILE, "wb");
    ASSERT_NE(file, nullptr);
    // A failed ASSERT leaves only this helper, and the calling test runs on. Empty input skips
    // fwrite and leaves a file of 0 bytes.
    if (!bytes.empty()) ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(fclose(file), 0);
}

void FpgaTest::RemoveImageFile() { ASSERT_EQ(remove(KIT_FPGA_IMAGE_FILE), 0); }

uint32_t FpgaTest::RunWorker() {
    return fake::RunUntilEnd([] { return UpdateWorker(nullptr); });
}

void FpgaTest::Open() {
    OpenConnection();
    ASSERT_NE(Connection.link.handle, NoDeviceHandle);
    ASSERT_TRUE(LinkLockExists());
}

}  // namespace fpgatest

namespace fpgatest {

std::vector<SentPacket> PacketsSent() {
    std::vector<SentPacket> packets;
    for (const sim::RecordEntry& entry : sim::Record()) {
        if (entry.what != sim::EntryPacket) continue;
        SentPacket packet;
        packet.bytes = sim::PacketBytes(entry);
        packet.length = entry.length;
        packets.push_back(packet);
    }
    return packets;
}

// A page program is known by bytes 0, 2 and 3; byte 1 is passed over because it varies with the
// length, 39 for a full chunk and 11 for four data bytes. The minimum of 7 bytes also covers the
// address that AddressOf reads.
std::vector<SentPacket> PageProgramsSent() {
    std::vector<SentPacket> programs;
    for (const SentPacket& packet : PacketsSent())
        if (packet.bytes.size() >= 7 && packet.bytes[0] == 0x00 && packet.bytes[2] == 0xE7 && packet.bytes[3] == 0x02)
            programs.push_back(packet);
    return programs;
}

uint32_t AddressOf(const SentPacket& packet) {
    // High byte first: 00 01 20 is 256 + 32 = 288, the tenth chunk of 32 bytes. The packet must
    // hold at least 7 bytes.
    return (uint32_t(packet.bytes[4]) << 16) | (uint32_t(packet.bytes[5]) << 8) | packet.bytes[6];
}

}  // namespace fpgatest

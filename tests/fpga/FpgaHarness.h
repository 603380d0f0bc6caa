// Shared set-up for Brannic's logic tests: a temporary working directory that
// holds the image file, a fresh simulated world from a scenario, a clean
// recording shell, and checks of the LinkLock rules after every test.
#ifndef KIT_TESTS_FPGA_HARNESS_H
#define KIT_TESTS_FPGA_HARNESS_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "BridgeConnection.h"
#include "FlashImage.h"
#include "RecordingShell.h"
#include "ScratchDirectory.h"
#include "Sim.h"
#include "UpdateTexts.h"
#include "UpdateWorker.h"

// The connection the command-level tests open and pass their commands, as
// the worker passes its own; reset to no device before and after each test.
extern BridgeConnection Connection;

// The commands over that connection, for the tests that drive them one by one.
// Opening and closing show their boxes as the worker shows them.
inline UpdateText OpenConnection() { return ConnectAndShow(Connection); }
inline void CloseConnection() { ShowUpdateText(CloseConnection(Connection)); }
inline bool ExchangePacket(uint8_t* reply, const uint8_t* packet, uint32_t length) {
    return ExchangePacket(Connection.link, reply, packet, length);
}
inline bool ExchangePacketCounted(uint8_t* reply, const uint8_t* packet, uint32_t length, uint32_t* bytesRead) {
    return ExchangePacketCounted(Connection.link, reply, packet, length, bytesRead);
}
inline UpdateText SelectSpiSpeed() { return SelectSpiSpeed(Connection.link); }
inline UpdateText SetFpgaMode(uint8_t mode) { return SetFpgaMode(Connection.link, mode); }
inline UpdateText EraseChip() { return EraseChip(Connection.link); }
inline UpdateText WriteFlashImage() { return WriteFlashImage(Connection.link, Connection.bytesAcknowledged); }

namespace fpgatest {

// A step's outcome as the worker takes it: the failure it names is shown
// from the table of texts; true when the step succeeded.
bool Completed(UpdateText failure);

// `text` padded with blanks to `width` characters, as the programs draw it.
std::wstring Pad(const std::wstring& text, size_t width);

// Deterministic raw image of `size` bytes; from 256 bytes on it holds every
// byte value.
std::vector<uint8_t> SampleImage(size_t size, uint32_t seed = 1);
// The stored form of a raw image (what the image file holds).
std::vector<uint8_t> Scramble(const std::vector<uint8_t>& raw);

// One default device ("ZQ01", application mode) with the given latency.
sim::Scenario OneDevice(uint32_t latencyUs = 1000);

// Readable form of a shell event, for comparing whole transcripts:
// "upper:<text>", "lower:<text>", "box:<caption>|<text>|warning", "close", "end:<code>".
std::wstring Describe(const fake::ShellEvent& event);
std::vector<std::wstring> Transcript();

// Packets the device received, in order, from the simulator's record.
struct SentPacket {
    uint32_t length;
    std::vector<uint8_t> bytes;
};
std::vector<SentPacket> PacketsSent();
std::vector<SentPacket> PageProgramsSent();
uint32_t AddressOf(const SentPacket& packet);  // a page program's flash address

class FpgaTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a fresh simulated world.
    void StartSim(const sim::Scenario& scenario);
    // Writes the image file, in stored form, into the working directory.
    void WriteImageFile(const std::vector<uint8_t>& raw);
    void WriteRawFile(const std::vector<uint8_t>& bytes);
    void RemoveImageFile();

    // Runs Brannic's worker as the shell would; returns its result, or the
    // exit code it ended the process with.
    uint32_t RunWorker();
    // Opens the connection and expects it to hold a device.
    void Open();

    // The working directory while the test runs.
    std::unique_ptr<support::ScratchDirectory> workDir_;
};

}  // namespace fpgatest

#endif

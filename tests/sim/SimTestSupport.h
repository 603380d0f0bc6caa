// Small helpers for driving the device model directly, with time advanced by hand.
#ifndef KIT_TESTS_SIM_SUPPORT_H
#define KIT_TESTS_SIM_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "Sim.h"

namespace simtest {

typedef std::vector<uint8_t> Bytes;

inline void Start(const std::string& scenarioText) {
    sim::Scenario scenario;
    std::string error;
    // ASSERT_TRUE returns from Start alone: on a scenario that doesn't parse, Reset is skipped and
    // the calling test runs on with the failure recorded.
    ASSERT_TRUE(sim::ParseScenario(scenarioText, scenario, error)) << error;
    sim::Reset(scenario);
}

inline uint32_t Open(uint32_t index) {
    // The simulator rejects this value with StatusInvalidHandle, so after a failed open it can't
    // pass for a real handle.
    uint32_t handle = 0xFFFFFFFFu;
    EXPECT_EQ(sim::StatusSuccess, sim::OpenDevice(index, &handle));
    return handle;
}

inline std::string Serial(uint32_t index) {
    char buffer[256] = {0};
    if (sim::QueryDeviceString(index, buffer, 0) != sim::StatusSuccess) return "<failed>";
    return buffer;
}

inline uint32_t Count() {
    uint32_t count = 0;
    EXPECT_EQ(sim::StatusSuccess, sim::CountDevices(&count));
    return count;
}

inline uint32_t Waiting(uint32_t handle) {
    uint32_t waiting = 0, status = 0;
    EXPECT_EQ(sim::StatusSuccess, sim::QueryReceiveQueue(handle, &waiting, &status));
    return waiting;
}

inline void Write(uint32_t handle, const Bytes& packet) {
    uint32_t written = 0;
    ASSERT_EQ(sim::StatusSuccess, sim::WriteDevice(handle, packet.data(), uint32_t(packet.size()), &written));
}

// Reads whatever has arrived.
inline Bytes ReadAll(uint32_t handle) {
    // One read takes at most 512 bytes; the vector is then cut to the count the simulator
    // reported, so an empty queue gives an empty vector.
    Bytes bytes(512);
    uint32_t read = 0;
    EXPECT_EQ(sim::StatusSuccess, sim::ReadDevice(handle, bytes.data(), uint32_t(bytes.size()), &read));
    bytes.resize(read);
    return bytes;
}

// Sends a packet, lets `waitMs` pass and returns every byte that has arrived.
inline Bytes Exchange(uint32_t handle, const Bytes& packet, uint32_t waitMs = 50) {
    Write(handle, packet);
    // Widened before the multiplication, since in 32 bits a wait above 4294967 ms would wrap.
    sim::AdvanceUs(uint64_t(waitMs) * 1000);
    return ReadAll(handle);
}

inline Bytes EnterBootloaderMessage(const char* phrase = "ENTER BOOTLOADER") {
    Bytes message = {0x00, 0x16, 0xA8, 0x00, 0x00, 0x15};
    // Exactly 16 characters are copied without a terminator, so the phrase must have at least that
    // many. Header and phrase make 22 bytes, and zeros fill the packet to 32.
    for (int i = 0; i < 16; ++i) message.push_back(uint8_t(phrase[i]));
    message.resize(32, 0x00);
    return message;
}

// A packet of its head bytes and then `count` bytes of data, made at its
// full size at once (growing a vector made from a short list of bytes draws
// a false -Wstringop-overread from GCC 12).
inline Bytes PacketOf(std::initializer_list<uint8_t> head, const uint8_t* data, size_t count) {
    Bytes packet(head.size() + count);
    std::copy(head.begin(), head.end(), packet.begin());
    if (count) std::copy(data, data + count, packet.begin() + static_cast<long>(head.size()));
    return packet;
}

inline Bytes WriteHalf(uint8_t half, const uint8_t* data) { return PacketOf({0x03, half}, data, 256); }

// A page-program packet of `data` at `address`.
inline Bytes PageProgram(uint32_t address, const Bytes& data) {
    return PacketOf({0x00, uint8_t(data.size() + 7), 0xE7, 0x02, uint8_t(address >> 16), uint8_t(address >> 8),
                     uint8_t(address)},
                    data.data(), data.size());
}

}  // namespace simtest

#endif

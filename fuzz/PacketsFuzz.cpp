// The simulated device's packet interpreter: one device, in application mode,
// in its bootloader with or without an old application, or foreign, fed
// arbitrary packets through WriteDevice, with time passing, queue queries,
// reads of every size into buffers of exactly that size, flushes, reopens and
// string queries in between. Reads deliver what the queue said was waiting
// and never more than asked; the flash keeps its size and the bootloader's
// own pages never change.
#include <string.h>

#include <vector>

#include "DeviceFacts.h"
#include "FuzzSupport.h"
#include "Sim.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
};

uint32_t OpenFirst(uint32_t& handle) {
    uint32_t count = 0;
    if (sim::CountDevices(&count) != 0) return 1;
    for (uint32_t i = 0; i < count; ++i)
        if (sim::OpenDevice(i, &handle) == 0) return 0;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t setup = in.Byte();
    static const uint32_t latencies[] = {0, 1000, 50000, 150000};

    sim::Scenario scenario;
    sim::DeviceSpec device;
    switch (setup & 3) {
    case 0: device.serial = ApplicationSerial; break;
    case 1: device.startInBootloader = true; break;
    case 2: device.startInBootloader = true; device.appVersionMajor = 1; device.appVersionMinor = 3; break;
    default: device.serial = "ABCD"; break;
    }
    device.deviceCode = (setup & 4) ? 0x81 : 0x84;
    device.latencyUs = latencies[(setup >> 3) & 3];
    device.flashSize = 8u << 10;
    device.eraseMs = (setup & 0x20) ? 0 : 300;
    device.reenumerateMs = 50;
    device.resetMs = 20;
    scenario.devices.push_back(device);
    sim::Reset(scenario);
    const std::vector<uint8_t> bootloaderPages(sim::McuFlash(0).begin(), sim::McuFlash(0).begin() + 9 * 512);
    const size_t fpgaSize = sim::FpgaFlash(0).size();

    uint32_t handle = 0xFFFFFFFFu;
    OpenFirst(handle);
    uint32_t waiting = 0;
    bool queried = false;  // waiting holds the queue's count as of now
    for (int steps = 0; steps < 400 && !in.Done(); ++steps) {
        uint8_t op = in.Byte();
        switch (op % 8) {
        case 0: {  // one packet
            size_t length = (op & 0x80) ? 258 : static_cast<size_t>(in.Byte()) + 1;
            uint8_t* packet = static_cast<uint8_t*>(malloc(length));
            for (size_t i = 0; i < length; ++i) packet[i] = in.Byte();
            uint32_t written = 0;
            sim::WriteDevice(handle, packet, static_cast<uint32_t>(length), &written);
            free(packet);
            queried = false;
            break;
        }
        case 1: sim::AdvanceUs(static_cast<uint64_t>(in.Byte()) * ((op & 0x80) ? 40000 : 1000)); queried = false; break;
        case 2: {
            uint32_t queueStatus = 0;
            queried = sim::QueryReceiveQueue(handle, &waiting, &queueStatus) == 0;
            break;
        }
        case 3: {  // a read into a buffer of exactly the size asked for
            uint32_t count = in.Byte() % 12 + 1;
            uint8_t* buffer = static_cast<uint8_t*>(malloc(count));
            uint32_t read = 0xDEAD;
            if (sim::ReadDevice(handle, buffer, count, &read) == 0) {
                FUZZ_CHECK(read <= count);
                if (queried) FUZZ_CHECK(read == (count < waiting ? count : waiting));
            }
            free(buffer);
            queried = false;
            break;
        }
        case 4: sim::FlushDevice(handle, 1, 1); queried = false; break;
        case 5:
            sim::CloseDevice(handle);
            handle = 0xFFFFFFFFu;
            OpenFirst(handle);
            queried = false;
            break;
        case 6: {
            uint32_t count = 0;
            if (sim::CountDevices(&count) == 0) {
                for (uint32_t i = 0; i < count + 1; ++i) {
                    char text[256];
                    memset(text, 'x', sizeof text);
                    if (sim::QueryDeviceString(i, text, (op & 0x80) ? 2 : 0) == 0)
                        FUZZ_CHECK(memchr(text, 0, sizeof text) != nullptr);
                }
            }
            break;
        }
        default: sim::AdvanceUs(static_cast<uint64_t>(in.Byte() % 8) * 1000000); queried = false; break;
        }
    }
    FUZZ_CHECK(sim::McuFlash(0).size() == 126u * 512);
    FUZZ_CHECK(memcmp(sim::McuFlash(0).data(), bootloaderPages.data(), bootloaderPages.size()) == 0);
    FUZZ_CHECK(sim::FpgaFlash(0).size() == fpgaSize);
    return 0;
}

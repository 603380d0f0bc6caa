// What the tests may look at besides the record: the devices' flashes and
// state, the bus, the handles and the counters. Device `d` is the d-th device
// of the scenario, whatever its index on the bus.
#include "DeviceFacts.h"
#include "SimState.h"

namespace sim {
namespace {

const std::vector<uint8_t> noBytes;

const Device* DeviceNumber(uint32_t d) { return d < world.devices.size() ? &world.devices[d] : 0; }

}  // namespace

const std::vector<uint8_t>& FpgaFlash(uint32_t d) { return DeviceNumber(d) ? DeviceNumber(d)->flash : noBytes; }
const std::vector<uint8_t>& McuFlash(uint32_t d) { return DeviceNumber(d) ? DeviceNumber(d)->mcuFlash : noBytes; }
bool InBootloader(uint32_t d) { return DeviceNumber(d) && DeviceNumber(d)->mode == BootloaderMode; }
bool Attached(uint32_t d) { return DeviceNumber(d) && DeviceNumber(d)->attached; }
uint16_t StoredSignature(uint32_t d) { return DeviceNumber(d) ? DeviceNumber(d)->storedSignature : 0xFFFF; }
bool FpgaHeldInReset(uint32_t d) { return DeviceNumber(d) && DeviceNumber(d)->fpgaInReset; }

bool McuKeysSet(uint32_t d) {
    const Device* device = DeviceNumber(d);
    return device && device->key1 == FlashKeyCode1 && device->key2 == FlashKeyCode2;
}

bool FlashBusy(uint32_t d) {
    const Device* device = DeviceNumber(d);
    return device && device->flashBusy && device->eraseEndUs > NowUs();
}

int BusIndexOf(uint32_t d) { return BusIndex(d); }

uint32_t OpenHandles() {
    uint32_t open = 0;
    for (const HandleRecord& record : world.handles)
        if (record.open) ++open;
    return open;
}

uint32_t PacketsSeen(PacketKind kind) { return kind < PacketKindCount ? world.packets[kind] : 0; }
uint32_t CallsMade(Operation op) { return op < OperationCount ? world.calls[op] : 0; }

}  // namespace sim

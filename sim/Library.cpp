// The eight library operations, as the bridge library carries them out
// against the devices on the bus.
//
// The devices' answers are one value of the library's struct of operations
// (DeviceOperations); a replay armed (Replay.cpp) is another, bound in their
// place until the next Reset. On the devices every call is counted, applies
// the device events that are due, and may be failed by the scenario before it
// does anything else.
//
// Handles: each OpenDevice gives a new handle naming one device and one of
// its attachments to the bus. Once that device has left the bus every call on
// the handle fails with StatusDeviceNotFound, except CloseDevice, which
// releases any handle that was opened. Several handles may name the same
// attachment; they share its receive queue.
#include <string.h>

#include "BridgeOperations.h"
#include "SimState.h"

namespace sim {
namespace {

const uint32_t MaxPacketLength = 4096;

// Counts the call, applies due events and tells whether an injected fault fails it.
bool StartCall(Operation op) {
    uint32_t nth = ++world.calls[op];
    if (NowUs() >= world.nextEventUs) ApplyDueEvents();
    return world.faultsFor[op] && CallFails(op, nth);
}

bool IsOpen(uint32_t handle) {
    return handle != 0 && handle <= world.handles.size() && world.handles[handle - 1].open;
}

// The device a handle names, or the status that refuses the call.
Device* DeviceOf(uint32_t handle, uint32_t& status) {
    if (!IsOpen(handle)) {
        status = StatusInvalidHandle;
        return 0;
    }
    const HandleRecord& record = world.handles[handle - 1];
    Device& device = world.devices[record.device];
    if (!device.attached || device.attachment != record.attachment) {
        status = StatusDeviceNotFound;
        return 0;
    }
    status = StatusSuccess;
    return &device;
}

// After a read or flush, the next queue poll is logged whatever its answer.
void PollsRestart(uint32_t handle, uint32_t answer) {
    world.pollHandle = handle;
    world.pollAnswer = answer;
    world.pollsUnlogged = 0;
}

uint32_t BRIDGE_CALL OnBusCountDevices(uint32_t* count) {
    if (StartCall(OpCount)) return StatusInjectedFailure;
    if (!count) return StatusInvalidParameter;
    *count = static_cast<uint32_t>(world.bus.size());
    LogNow("count -> %u", *count);
    return StatusSuccess;
}

uint32_t BRIDGE_CALL OnBusQueryDeviceString(uint32_t index, char* buffer256, uint32_t option) {
    if (StartCall(OpString)) return StatusInjectedFailure;
    if (!buffer256 || (option != SerialStringOption && option != ProductStringOption)) {
        LogNow("string index %u option %u -> invalid parameter", index, option);
        return StatusInvalidParameter;
    }
    if (index >= world.bus.size()) {
        LogNow("string index %u -> no such device", index);
        return StatusDeviceNotFound;
    }
    const Device& device = world.devices[world.bus[index]];
    const char* text = option == SerialStringOption ? SerialOf(device) : device.spec.product.c_str();
    size_t length = strlen(text);
    if (length > DeviceStringSize - 1) length = DeviceStringSize - 1;
    memcpy(buffer256, text, length);
    buffer256[length] = 0;
    LogNow("string index %u option %u -> \"%s\"", index, option, text);
    return StatusSuccess;
}

uint32_t BRIDGE_CALL OnBusOpenDevice(uint32_t index, uint32_t* handle) {
    if (StartCall(OpOpen)) return StatusInjectedFailure;
    if (!handle) return StatusInvalidParameter;
    if (index >= world.bus.size()) {
        LogNow("open index %u -> no such device", index);
        return StatusDeviceNotFound;
    }
    const Device& device = world.devices[world.bus[index]];
    world.handles.push_back(HandleRecord{device.id, device.attachment, true});
    *handle = static_cast<uint32_t>(world.handles.size());
    LogNow("open index %u -> h=%u dev%u", index, *handle, device.id);
    RecordOpened(device.id, index, *handle);
    return StatusSuccess;
}

uint32_t BRIDGE_CALL OnBusCloseDevice(uint32_t handle) {
    if (StartCall(OpClose)) return StatusInjectedFailure;
    if (!IsOpen(handle)) {
        LogNow("close h=%u -> invalid handle", handle);
        return StatusInvalidHandle;
    }
    world.handles[handle - 1].open = false;
    LogNow("close h=%u", handle);
    const HandleRecord& record = world.handles[handle - 1];
    Device& device = world.devices[record.device];
    RecordClosed(device.id, handle);
    if (device.attached && device.attachment == record.attachment) AnswerTaken(device);
    return StatusSuccess;
}

uint32_t BRIDGE_CALL OnBusReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead, void*) {
    if (StartCall(OpRead)) return StatusInjectedFailure;
    if (!buffer || !bytesRead) return StatusInvalidParameter;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LogNow("read h=%u -> status %u", handle, status);
        return status;
    }
    if (ZeroReadFires(*device, handle, world.calls[OpRead])) {
        *bytesRead = 0;
        return StatusSuccess;
    }
    ReceiveQueue& rx = device->rx;
    uint32_t due = DueBytes(rx);
    uint32_t n = count < due ? count : due;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i) out[i] = rx.bytes[rx.head + i].value;
    rx.head += n;
    if (rx.head == rx.bytes.size()) ClearQueue(rx);
    *bytesRead = n;
    if (n > 0) AnswerTaken(*device);
    PollsRestart(handle, due - n);
    if (LoggingOn()) {
        char shown[64];
        FormatBytes(shown, sizeof shown, out, n);
        LogNow("read h=%u want %u -> %u [%s]", handle, count, n, shown);
    }
    return StatusSuccess;
}

uint32_t BRIDGE_CALL OnBusWriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten,
                                     void*) {
    if (StartCall(OpWrite)) return StatusInjectedFailure;
    if (!buffer || count == 0 || count > MaxPacketLength) return StatusInvalidParameter;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LogNow("write h=%u -> status %u", handle, status);
        return status;
    }
    if (bytesWritten) *bytesWritten = count;
    DeliverPacket(*device, handle, static_cast<const uint8_t*>(buffer), count);
    return StatusSuccess;
}

uint32_t BRIDGE_CALL OnBusFlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive) {
    if (StartCall(OpFlush)) return StatusInjectedFailure;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LogNow("flush h=%u -> status %u", handle, status);
        return status;
    }
    size_t dropped = device->rx.bytes.size() - device->rx.head;
    if (receive) ClearQueue(device->rx);
    PollsRestart(handle, receive ? 0 : DueBytes(device->rx));
    LogNow("flush h=%u transmit %u receive %u%s", handle, transmit, receive,
           receive && dropped ? " (queued bytes dropped)" : "");
    return StatusSuccess;
}

uint32_t BRIDGE_CALL OnBusQueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus) {
    if (StartCall(OpQueue)) return StatusInjectedFailure;
    if (!bytesWaiting) return StatusInvalidParameter;
    uint32_t status = StatusSuccess;
    Device* device = DeviceOf(handle, status);
    if (!device) {
        LogNow("queue h=%u -> status %u", handle, status);
        return status;
    }
    uint32_t waiting = DueBytes(device->rx);
    *bytesWaiting = waiting;
    if (waiting > 0) AnswerTaken(*device);
    if (queueStatus) *queueStatus = waiting ? 1u : 0u;
    if (handle == world.pollHandle && waiting == world.pollAnswer) {
        ++world.pollsUnlogged;
        return StatusSuccess;
    }
    if (world.pollsUnlogged)
        LogNow("queue h=%u -> %u waiting (after %u polls unchanged)", handle, waiting, world.pollsUnlogged);
    else
        LogNow("queue h=%u -> %u waiting", handle, waiting);
    PollsRestart(handle, waiting);
    return StatusSuccess;
}

const BridgeOperations* answering = &DeviceOperations;

}  // namespace

const BridgeOperations DeviceOperations = {
#define KIT_SIM_ON_BUS(ordinal, Name, Short, scenario, bytes, params, args, ...) &OnBus##Name,
    KIT_BRIDGE_OPERATIONS(KIT_SIM_ON_BUS)
#undef KIT_SIM_ON_BUS
};

void AnswerFrom(const BridgeOperations& library) { answering = &library; }

#define KIT_SIM_ANSWER(ordinal, Name, Short, scenario, bytes, params, args, ...) \
    uint32_t Name params { return answering->Name args; }
KIT_BRIDGE_OPERATIONS(KIT_SIM_ANSWER)
#undef KIT_SIM_ANSWER

}  // namespace sim

// Inner state of the simulated world, shared by the units of sim/:
// World.cpp (bus, handles, time, log, the eight library operations),
// Bridge.cpp (application mode: the bridge's command interpreter, the SPI
// flash and the application's bootloader entry) and Bootloader.cpp
// (bootloader mode: the microcontroller's flash and its commands).
#ifndef KIT_SIM_STATE_H
#define KIT_SIM_STATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Sim.h"

namespace sim {

static const uint64_t NeverUs = UINT64_MAX;
static const uint32_t NeverMs = 0xFFFFFFFFu;   // reenumerate-ms value: never comes back

enum DeviceMode { ApplicationMode, BootloaderMode };

// Microcontroller flash: 126 pages of 512 bytes, the first 9 the bootloader's.
static const uint32_t McuPageSize = 512;
static const uint32_t McuPageCount = 126;
static const uint32_t McuBootloaderPages = 9;

// One byte on its way from the device to the PC. Bytes arrive in the order
// they were sent; each becomes readable at its due time.
struct ReceivedByte {
    uint8_t value;
    uint64_t dueUs;
};

// The PC side's receive buffer of one device. Bytes [head, dueEnd) have
// arrived, bytes [dueEnd, end) are still on their way. Kept allocation-free
// in the steady state: emptied by resetting the indexes.
struct ReceiveQueue {
    std::vector<ReceivedByte> bytes;
    size_t head = 0;
    size_t dueEnd = 0;
};

struct Device {
    DeviceSpec spec;
    uint32_t id = 0;                 // index among the scenario's devices
    bool attached = false;
    uint32_t attachment = 0;         // counts the times it came on the bus
    DeviceMode mode = ApplicationMode;
    ReceiveQueue rx;

    // Pending bus events (NeverUs: none).
    uint64_t leaveAtUs = NeverUs;
    uint64_t comebackAtUs = NeverUs;
    DeviceMode comebackMode = ApplicationMode;

    // Bridge and FPGA.
    bool spiSpeedSelected = false;
    bool fpgaInReset = false;

    // SPI NOR flash.
    std::vector<uint8_t> flash;
    bool writeEnableLatch = false;
    bool flashBusy = false;
    uint64_t eraseEndUs = NeverUs;

    uint64_t eraseStartUs = 0;
    std::vector<uint8_t> flashBeforeErase;   // what a chip erase cut short leaves beyond its reach

    // Flash work under way until workEndUs, for a power cut inside it
    // (Power.cpp). Page program: the chunk's addresses and their bytes before
    // it; bootloader work: the page; signature write: the value.
    CutPhase work = CutIdle;
    uint64_t workEndUs = 0;
    uint32_t workCount = 0;
    uint32_t workAddresses[32];
    uint8_t workBefore[32];
    int workPage = -1;
    uint16_t workSignature = 0;

    bool unplugged = false;          // off the bus by an unplug, until a plug or a power cycle

    // Microcontroller.
    std::vector<uint8_t> mcuFlash;
    int selectedPage = -1;           // -1: none
    uint8_t key1 = 0;
    uint8_t key2 = 0;
    uint16_t storedSignature = 0xFFFF;
};

// The reply a device command produces: bytes with their extra delay after
// the link latency (the device's own working time), and a note for the log.
struct Reply {
    uint8_t bytes[16];
    uint32_t afterUs[16];
    uint32_t count = 0;
    uint32_t crcFrom = 16;           // index of the first page-CRC byte; 16: none
    bool persist = false;            // ask the stand-in DLL to save the flash contents
    bool ignored = false;            // the device did not act on the command (see PacketIgnored)
    char note[120];

    Reply() { note[0] = 0; }

    void Add(uint8_t value, uint32_t extraUs = 0) {
        if (count < 16) {
            bytes[count] = value;
            afterUs[count] = extraUs;
            ++count;
        }
    }
};

typedef void (*PacketHandler)(Device& device, const uint8_t* packet, uint32_t length, Reply& reply);

// One row of a device's packet table. A packet matches when its length is in
// [minLength, maxLength] and its first bytes equal `prefix` (-1: any byte);
// with lengthInByte1, byte 1 must also equal the packet's length.
struct PacketShape {
    PacketKind kind;
    uint32_t minLength;
    uint32_t maxLength;
    int16_t prefix[6];
    uint32_t prefixLength;
    bool lengthInByte1;
    PacketHandler handler;
    const char* meaning;
};

// Packet tables, defined with their handlers.
const PacketShape* ApplicationPackets(uint32_t& count);   // Bridge.cpp
const PacketShape* BootloaderPackets(uint32_t& count);    // Bootloader.cpp

// Power-up contents of the flashes (Bridge.cpp, Bootloader.cpp).
void InitialiseFpgaFlash(Device& device);
void InitialiseMcuFlash(Device& device);
uint16_t PageCrc(const uint8_t* bytes, uint32_t length);

// Power cuts (Power.cpp): the flash work under way begins; a cut's effect on
// the flashes at `atUs`, returning what the device was doing; the mode a
// device of ours powers up in.
void BeginWork(Device& device, CutPhase work, uint64_t durationUs);
CutPhase CutFlashWork(Device& device, uint64_t atUs);
DeviceMode PowerUpMode(const Device& device);

// World services the handlers use (World.cpp).
uint64_t Now();
// Takes the device off the bus now; it comes back at comebackAtUs (NeverUs: not by itself).
void LeaveBus(Device& device, uint64_t comebackAtUs, DeviceMode comebackMode);
// Re-examines the pending events after a handler scheduled one.
void EventsChanged();

// What the world keeps of its history (World.cpp): SetLogging, SetLogSink.
bool LoggingOn();
bool KeepingInMemory();

// The record (Record.cpp): one function per kind of entry.
void ClearRecord();
void RecordOpened(uint32_t device, uint32_t index, uint32_t handle);
void RecordPacket(uint32_t device, uint32_t handle, const uint8_t* packet, uint32_t length, PacketFate fate,
                  PacketKind kind);
void RecordCallFault(Operation op, uint32_t nth);
void RecordZeroRead(uint32_t device, uint32_t handle, uint32_t nth);
void RecordReplyFault(uint32_t device, uint32_t handle, PacketKind kind, uint32_t nth, ReplyFaultKind reply);
void RecordUnplug(uint64_t atUs, uint32_t device, PacketKind atKind, uint32_t atNth);   // at a time: PacketKindCount, 0
void RecordPlug(uint64_t atUs, uint32_t device);
void RecordPowerCut(uint64_t atUs, uint32_t device, CutPhase phase, PacketKind atKind, uint32_t atNth);

// A line of the log at the present time (World.cpp).
void LogNow(const char* format, ...);

// The replay's answers to the eight operations (Replay.cpp), called instead
// of the devices' while Replaying().
uint32_t ReplayCountDevices(uint32_t* count);
uint32_t ReplayQueryDeviceString(uint32_t index, char* buffer256, uint32_t option);
uint32_t ReplayOpenDevice(uint32_t index, uint32_t* handle);
uint32_t ReplayCloseDevice(uint32_t handle);
uint32_t ReplayReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead);
uint32_t ReplayWriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten);
uint32_t ReplayFlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive);
uint32_t ReplayQueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus);
void StopReplay();   // Reset

bool PacketKindFromName(const std::string& name, PacketKind& kind);
bool OperationFromName(const std::string& name, Operation& op);

}  // namespace sim

#endif

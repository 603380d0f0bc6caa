// Inner state of the simulated world, shared by the files of sim/:
//
//   World.cpp       the world itself: devices, handles, counters, time, Reset
//   Bus.cpp         the bus order and the device events that change it
//   Faults.cpp      the scenario's faults: failed calls, zero reads, unplugs, power cuts, faulty replies,
//                   packets changed on their way in
//   Power.cpp       what a power cut does to the flashes, and the mode a device powers up in
//   Delivery.cpp    a packet on its way into the device, its reply on the way back
//   Library.cpp     the eight library operations
//   Log.cpp         the device log, for people
//   Record.cpp      the record of what happened, for the tests
//   Inspection.cpp  what the tests may look at
//   Bridge.cpp      application mode: the bridge, the SPI flash, the bootloader request
//   Bootloader.cpp  bootloader mode: the microcontroller's flash and its commands
//   Replay.cpp      the replay device: a recording answers in place of the devices
//   Scenario.cpp    the scenario format and the names it gives things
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
// The simulated device keeps its own copy of this layout on purpose, apart
// from device/McuFlashLayout.h that Zelvane and the tools read: the device is
// what the program is tested against, so a wrong value there must not move
// the device with it.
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

// Bytes of the queue that have arrived by now.
inline uint32_t DueBytes(ReceiveQueue& rx) {
    const uint64_t now = NowUs();
    while (rx.dueEnd < rx.bytes.size() && rx.bytes[rx.dueEnd].dueUs <= now) ++rx.dueEnd;
    return static_cast<uint32_t>(rx.dueEnd - rx.head);
}

inline void ClearQueue(ReceiveQueue& rx) {
    rx.bytes.clear();
    rx.head = 0;
    rx.dueEnd = 0;
}

struct Device {
    DeviceSpec spec;
    uint32_t id = 0;                 // index among the scenario's devices
    bool attached = false;
    uint32_t attachment = 0;         // counts the times it came on the bus
    DeviceMode mode = ApplicationMode;
    ReceiveQueue rx;

    // Pending bus events (NeverUs: none).
    uint64_t leaveAtUs = NeverUs;
    uint64_t leaveAfterAnswerUs = NeverUs;   // leaves this long after the PC has taken its answer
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

// ---------------------------------------------------------------- the world (World.cpp)

// A power cut due at a time: an at-ms line of the scenario, or an at-packet
// line whose packet has arrived.
struct PendingCut {
    uint64_t atUs;
    uint32_t offMs;
    PacketKind kind;   // at a packet: its kind and number; else PacketKindCount, 0
    uint32_t nth;
};

struct HandleRecord {
    uint32_t device;
    uint32_t attachment;             // which of the device's times on the bus it names
    bool open;
};

struct World {
    Scenario scenario;
    std::vector<Device> devices;               // device d is the d-th of the scenario
    std::vector<uint32_t> bus;                 // device ids in bus index order
    std::vector<HandleRecord> handles;         // handle value h is handles[h - 1]
    uint64_t nextEventUs = NeverUs;            // the earliest pending bus event
    uint32_t calls[OperationCount] = {0};      // library calls since Reset, per operation
    uint32_t packets[PacketKindCount] = {0};   // packets understood since Reset, per kind
    bool faultsFor[OperationCount] = {false};  // a "fail" line names the operation
    std::vector<bool> unplugDone;              // per scenario UnplugEvent: it has fired
    std::vector<bool> cutDone;                 // per scenario PowerCut: it has fired
    std::vector<PendingCut> pendingCuts;       // power cuts due at a time
    // Queue polls are logged only when their answer changes (Library.cpp).
    uint32_t pollHandle = 0;
    uint32_t pollAnswer = 0;
    uint32_t pollsUnlogged = 0;
};

extern World world;

// Asks the stand-in DLL to save the flash contents (SetPersistHook).
void Persist();

// Every device loses its power at `atUs` and comes back `offMs` later; `cut`
// is the scenario's cut (null: a user's power cycle) (Power.cpp).
void CutPowerAt(uint64_t atUs, uint32_t offMs, const PendingCut* cut);

// ---------------------------------------------------------------- the bus (Bus.cpp)

int BusIndex(uint32_t device);                 // -1 while the device is off the bus
const char* SerialOf(const Device& device);    // the serial the device reports now
// Brings the device onto the bus in `mode`, freshly started, at bus index
// `at` (-1 or beyond the end: last).
void ComeOnBus(Device& device, uint64_t atUs, DeviceMode mode, int at);
void GoOffBus(Device& device, uint64_t atUs, const char* why);
// Takes the device off the bus now; it comes back at comebackAtUs (NeverUs: not by itself).
void LeaveBus(Device& device, uint64_t comebackAtUs, DeviceMode comebackMode);
// The PC has taken what the device answered (a queue query that counted it,
// a read, or the handle closed): a device waiting for that leaves the bus a
// while later.
void AnswerTaken(Device& device);
// Applies, in time order, every device event whose time has come (called
// once NowUs() has reached world.nextEventUs).
void ApplyDueEvents();
// Re-examines the pending events after one was scheduled or dropped.
void EventsChanged();

// ---------------------------------------------------------------- faults (Faults.cpp)

// Whether the scenario fails call `nth` of `op`.
bool CallFails(Operation op, uint32_t nth);
// Whether read call `nth`, on `device` through `handle`, delivers 0 bytes.
bool ZeroReadFires(const Device& device, uint32_t handle, uint32_t nth);
// A timed unplug or plug of the scenario, the i-th UnplugEvent, due at atUs.
void ApplyTimedFault(size_t i, uint64_t atUs);
// An unplug at packet `nth` of `kind`; true when it takes `target` off the bus.
bool UnplugAtPacket(PacketKind kind, uint32_t nth, const Device& target);
// A power cut at packet `nth` of `kind`: at once (true: the packet is lost),
// or due a while after the packet, which is carried out first.
bool PowerCutAtPacket(PacketKind kind, uint32_t nth);
// Changes the reply to packet `nth` of `kind` as the scenario says; returns
// how much later than due it comes.
uint64_t ApplyReplyFaults(const Device& device, uint32_t handle, PacketKind kind, uint32_t nth, Reply& reply);
// Changes the bytes of packet `nth` of `kind` (`length` bytes in `packet`) as
// the scenario's inbound faults say, before the device acts on them; true
// when a byte changed.
bool ApplyInboundFaults(const Device& device, uint32_t handle, PacketKind kind, uint32_t nth, uint8_t* packet,
                        uint32_t length);

// ---------------------------------------------------------------- delivery (Delivery.cpp)

// The device interprets one packet at once and queues its reply.
void DeliverPacket(Device& device, uint32_t handle, const uint8_t* packet, uint32_t length);

// ---------------------------------------------------------------- the log (Log.cpp)

void ClearLog();
// Whether anything is logged and recorded, and whether it is kept in memory.
bool LoggingOn();
bool KeepingInMemory();
void LogAt(uint64_t atUs, const char* format, ...);
void LogNow(const char* format, ...);
// "00 04 E0 06", or the first bytes and the length for long packets.
void FormatBytes(char* out, size_t capacity, const uint8_t* bytes, uint32_t count);
// "write h=H devD [bytes] kind: note -> outcome"; kind and note may be empty.
void LogPacket(const Device& device, uint32_t handle, const uint8_t* packet, uint32_t length, const char* kind,
               const char* note, const char* outcome);

// ---------------------------------------------------------------- the record (Record.cpp)

void ClearRecord();
void RecordOpened(uint32_t device, uint32_t index, uint32_t handle);
void RecordPacket(uint32_t device, uint32_t handle, const uint8_t* packet, uint32_t length, PacketFate fate,
                  PacketKind kind, const uint8_t* reply = 0, uint32_t replyCount = 0, uint64_t replyDueUs = 0);
void RecordClosed(uint32_t device, uint32_t handle);
void RecordDeviceEvent(uint64_t atUs, uint32_t device, DeviceEvent event, uint32_t index, bool bootloader,
                       const char* serial);   // EventOnBus: the serial it answers with; else null
void RecordCallFault(Operation op, uint32_t nth);
void RecordZeroRead(uint32_t device, uint32_t handle, uint32_t nth);
void RecordReplyFault(uint32_t device, uint32_t handle, PacketKind kind, uint32_t nth, ReplyFaultKind reply);
void RecordInboundFault(uint32_t device, uint32_t handle, PacketKind kind, uint32_t nth, uint32_t byte, uint8_t was,
                        uint8_t now);
void RecordUnplug(uint64_t atUs, uint32_t device, PacketKind atKind, uint32_t atNth);   // at a time: PacketKindCount, 0
void RecordPlug(uint64_t atUs, uint32_t device);
void RecordPowerCut(uint64_t atUs, uint32_t device, CutPhase phase, PacketKind atKind, uint32_t atNth);

// ---------------------------------------------------------------- replay (Replay.cpp)

// The replay's answers to the eight operations; StartReplay binds them in
// place of the devices', StopReplay (called by Reset) binds the devices'.
extern const BridgeOperations ReplayOperations;
void StopReplay();   // Reset

// ---------------------------------------------------------------- the library (Library.cpp)

// The eight operations as the devices on the bus carry them out.
extern const BridgeOperations DeviceOperations;
// Which library answers the calls from now on: DeviceOperations or ReplayOperations.
void AnswerFrom(const BridgeOperations& library);

// ---------------------------------------------------------------- names (Scenario.cpp)

bool PacketKindFromName(const std::string& name, PacketKind& kind);
bool OperationFromName(const std::string& name, Operation& op);

}  // namespace sim

#endif

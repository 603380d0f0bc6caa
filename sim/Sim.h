// The simulated device: its USB bridge, the SPI NOR flash behind the bridge's
// command interpreter, and the microcontroller with its application and its
// USB bootloader. One World holds every attached device, the simulated time
// and the device log. The same code serves the native tests (virtual time,
// native/NativeBinding.cpp) and the SiUSBXp.dll stand-in (real time,
// sim/StandInDll.cpp).
//
// Its packet tables (Bridge.cpp, Bootloader.cpp) spell out every wire byte on
// purpose instead of using the programs' constants: an independent reading of
// the device. Only the device's fixed facts and the table of the library's
// operations come from device/.
//
// Everything is process-wide and touched by one thread at a time (the
// bindings are called under the programs' LinkLock).
#ifndef KIT_SIM_H
#define KIT_SIM_H

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "BridgeOperations.h"

namespace sim {

// ---------------------------------------------------------------- scenario

// Library operations, for "fail the k-th call of ..." faults: OpCount,
// OpString, ... OpQueue, one per row of the table of operations and in its
// order (device/BridgeOperations.h), which also gives their scenario words.
enum Operation {
#define KIT_SIM_OPERATION(ordinal, Name, Short, scenario, bytes, params, args, ...) Op##Short,
    KIT_BRIDGE_OPERATIONS(KIT_SIM_OPERATION)
#undef KIT_SIM_OPERATION
    OperationCount
};
static_assert(int(OperationCount) == int(BridgeOperationCount), "one operation per row of the table");

// Packet kinds the device recognises, for reply faults and unplug points.
enum PacketKind {
    // bridge command interpreter (application mode)
    PacketSelectSpeed, PacketFpgaMode, PacketWriteEnable, PacketChipErase,
    PacketReadStatus, PacketPageProgram, PacketEnterBootloader,
    // bootloader
    PacketGetInfo, PacketSelectPage, PacketErasePage, PacketWriteHalf,
    PacketSetKeys, PacketWriteSignature, PacketReset,
    PacketKindCount
};

enum ReplyFaultKind {
    ReplyWrong,    // every reply byte of the packet is changed (XOR 0x5A)
    ReplyLate,     // the reply comes `delayMs` later than due
    ReplyNone,     // no reply at all
    ReplyNoCrc     // write-half only: the two CRC bytes never come
};

struct CallFault {           // "fail <op> <k> [times]"
    Operation op;
    uint32_t nth;            // 1-based index among calls of `op`
    uint32_t times;          // how many calls from the nth on fail
};

struct ReplyFault {          // "reply <kind> <k> wrong|late <ms>|none|nocrc"
    PacketKind kind;
    uint32_t nth;            // 1-based index among packets of `kind`
    ReplyFaultKind fault;
    uint32_t delayMs;
};

struct ZeroReadFault {       // "zero-read <k>": k-th ReadDevice succeeds with 0 bytes
    uint32_t nth;
};

// How a packet's byte is changed on its way into the device.
enum InboundChange {
    InboundXor,    // its bits under the mask flip
    InboundSet     // its bits under the mask are set: a programmed byte then keeps those bits
                   // as they were, so that a resend of the same packet mends the flash
};

struct InboundFault {        // "inbound <kind> <k> <byte> xor|set <mask>"
    PacketKind kind;         // the packet's kind as it was sent
    uint32_t nth;            // 1-based index among packets of `kind`
    uint32_t byte;           // 0-based offset into the packet
    InboundChange change;
    uint8_t mask;
};

struct UnplugEvent {         // "unplug <device> at-ms <t>" | "unplug <device> at-packet <kind> <k>"
    uint32_t device;
    bool atPacket;
    uint64_t atMs;
    PacketKind kind;
    uint32_t nth;
    bool plugBack;           // "plug <device> at-ms <t>" is an UnplugEvent with plugBack set
};

// "power-cut at-ms <t> [off-ms <d>]" | "power-cut at-packet <kind> <k> [after-us <u>] [off-ms <d>]":
// every device loses its power and comes back `offMs` later (sim/Power.cpp).
struct PowerCut {
    bool atPacket;
    uint64_t atMs;
    PacketKind kind;
    uint32_t nth;
    uint32_t afterUs;        // at-packet: the cut comes this long after the packet arrived;
                             // 0: at its arrival, and the packet is lost
    uint32_t offMs;          // time without power
};

static const uint32_t DefaultPowerOffMs = 1000;

// What a device was doing when its power went; it decides what its flash
// holds afterwards (sim/Power.cpp).
enum CutPhase {
    CutIdle,             // no flash work under way: flash unchanged
    CutInChipErase,
    CutInPageProgram,    // the bridge programming a chunk of the SPI flash
    CutInPageErase,      // the bootloader erasing a page
    CutInPageWrite,      // the bootloader programming a half page
    CutInSignatureWrite,
    CutUnplugged,        // off the bus by an unplug: without power already, not touched
    CutPhaseCount
};

struct DeviceSpec {
    std::string serial = "ZQ01";            // application-mode serial; anything else is a foreign device
    std::string product = "ZQ Bridge";
    bool startInBootloader = false;
    uint32_t latencyUs = 1000;              // every reply is due this long after its packet
    // SPI flash
    uint32_t flashSize = 4u << 20;
    uint32_t eraseMs = 8000;
    bool flashStaysBusy = false;
    // microcontroller
    uint8_t identity[4] = {'Z', 'Q', 'B', 'L'};
    uint8_t deviceCode = 0x84;
    int appVersionMajor = -1;               // -1: application flash erased
    int appVersionMinor = -1;
    uint32_t reenumerateMs = 800;           // 0xFFFFFFFF: never comes back
    uint32_t resetMs = 500;
    int comebackIndex = -1;                 // index after re-enumeration; -1: last
};

// What one scenario may hold: the world stays within a few hundred MiB,
// also in the stand-in DLL's 32-bit process.
static const uint32_t MostDevices = 16;
static const uint64_t MostFlashBytes = 64ull << 20;  // the devices' SPI flashes together
static const size_t MostPathLength = 1024;

struct Scenario {
    std::vector<DeviceSpec> devices;
    uint32_t tickStart = 0;                 // value of the tick counter at time 0
    uint32_t callCostUs = 2;                // virtual time each library call costs
    std::vector<CallFault> callFaults;
    std::vector<ReplyFault> replyFaults;
    std::vector<ZeroReadFault> zeroReads;
    std::vector<InboundFault> inboundFaults;
    std::vector<UnplugEvent> unplugs;
    std::vector<PowerCut> powerCuts;
    std::string logPath;                    // stand-in DLL: where the device log goes
    std::string flashOutPath;               // stand-in DLL: where the FPGA flash is written at the end
    std::string mcuFlashOutPath;            // stand-in DLL: where the microcontroller flash is written
    std::string recordPath;                 // stand-in DLL: where the record goes, an entry a line
    std::string replayPath;                 // "replay PATH": answer from this recording, no devices
    uint32_t replaySlackMs = 20;            // how much further from the program's own time a gap may be
    // The line of the text each output path was given on (the last such line);
    // 0: not given. The stand-in DLL names it when it refuses a path.
    uint32_t logLine = 0;
    uint32_t flashOutLine = 0;
    uint32_t mcuFlashOutLine = 0;
    uint32_t recordLine = 0;
};

// The names the scenario format gives them ("page-program", "read", "late"); "?" for none.
const char* PacketKindName(PacketKind kind);
const char* OperationName(Operation op);
const char* ReplyFaultName(ReplyFaultKind kind);
const char* InboundChangeName(InboundChange change);   // "xor", "set"

// Parses the plain-text scenario format (documented in sim/Scenario.cpp).
// On error, returns false with "line N: reason" and leaves `out` untouched.
bool ParseScenario(const std::string& text, Scenario& out, std::string& error);
// The path of the last `log` line of a text that may not parse as a whole,
// each line read on its own; empty when no line gives one. The stand-in DLL
// writes its refusal of a broken scenario there.
std::string ScenarioLogPath(const std::string& text);
// The scenario as text in the same format; parsing it gives the same scenario.
std::string SerializeScenario(const Scenario& scenario);
// The format's description for people, made from the same tables as the
// parser and the serializer (sim/README.md shows it).
std::string ScenarioFormat();
// The default scenario: one device "ZQ01" in application mode, 4 MiB erased flash, 1 ms latency.
Scenario DefaultScenario();

// ---------------------------------------------------------------- status codes

// What the simulated library returns; every non-zero value is a failure.
static const uint32_t StatusSuccess = 0;
static const uint32_t StatusInvalidHandle = 1;     // never opened, or already closed
static const uint32_t StatusDeviceNotFound = 2;    // no device at that index, or the device left the bus
static const uint32_t StatusInjectedFailure = 3;   // a "fail" fault of the scenario fired
static const uint32_t StatusInvalidParameter = 4;  // null pointer, unknown string option, bad count
static const uint32_t StatusScenarioBroken = 5;    // stand-in DLL: the scenario could not be loaded
static const uint32_t StatusReplayDiverged = 6;    // replay: the program left the recorded path

// ---------------------------------------------------------------- the world

// Starts a fresh world from the scenario at time 0.
void Reset(const Scenario& scenario);

// Simulated time, microseconds since Reset. The native binding advances it;
// the stand-in DLL sets it from the real clock before every call. Read on
// every call and by every file of sim/, so read in place; only Reset, AdvanceUs and
// SetNowUs change it.
extern std::atomic<uint64_t> simulatedUs;
inline uint64_t NowUs() { return simulatedUs.load(std::memory_order_relaxed); }
void AdvanceUs(uint64_t us);
void SetNowUs(uint64_t us);
uint32_t TickCountNow();   // tickStart + NowUs() / 1000, modulo 2^32
uint32_t CallCostUs();

// The eight library operations, as the device and bridge carry them out, or
// the replay while one is armed: each hands the call to the library value
// that answers (sim/Library.cpp). The overlapped argument is there for the
// library's shape; neither the devices nor the replay use it.
uint32_t CountDevices(uint32_t* count);
uint32_t QueryDeviceString(uint32_t index, char* buffer256, uint32_t option);
uint32_t OpenDevice(uint32_t index, uint32_t* handle);
uint32_t CloseDevice(uint32_t handle);
uint32_t ReadDevice(uint32_t handle, void* buffer, uint32_t count, uint32_t* bytesRead, void* overlapped = 0);
uint32_t WriteDevice(uint32_t handle, const void* buffer, uint32_t count, uint32_t* bytesWritten,
                     void* overlapped = 0);
uint32_t FlushDevice(uint32_t handle, uint32_t transmit, uint32_t receive);
uint32_t QueryReceiveQueue(uint32_t handle, uint32_t* bytesWaiting, uint32_t* queueStatus);

// Power-cycles the unit now, as a user does before trying again: every
// device loses its power, an unplugged one is plugged in again, and all come
// back `offMs` later (a call after that time sees them).
void PowerCycle(uint32_t offMs);
// From now on the world injects no fault: the scenario's call, reply,
// zero-read, unplug and power-cut lines are dropped, a chip erase ends and a
// device that would never come back from its bootloader start does come
// back. Devices, flashes, handles and counters are kept.
void ClearFaults();
// Sets the tick counter's value now; it runs on from there.
void SetTickCountNow(uint32_t tick);

// ---------------------------------------------------------------- inspection

// Device `d` is the d-th device of the scenario, whatever its index on the bus.
const std::vector<uint8_t>& FpgaFlash(uint32_t d);
const std::vector<uint8_t>& McuFlash(uint32_t d);      // 126 pages of 512 bytes
bool InBootloader(uint32_t d);
bool Attached(uint32_t d);
uint16_t StoredSignature(uint32_t d);                  // 0xFFFF after the signature page was erased
bool McuKeysSet(uint32_t d);
uint32_t PacketsSeen(PacketKind kind);                 // over the whole world
// The device log: one line per call, packet, reply and device event, each
// with its simulated time in milliseconds.
const std::vector<std::string>& Log();
std::string LogText();
bool FpgaHeldInReset(uint32_t d);
bool FlashBusy(uint32_t d);                            // the write-in-progress bit right now
int BusIndexOf(uint32_t d);                            // -1 while the device is off the bus
uint32_t OpenHandles();                                // handles opened and not yet closed
uint32_t CallsMade(Operation op);                      // library calls of `op` since Reset
const char* CutPhaseName(CutPhase phase);              // "idle", "chip-erase", ...

// ---------------------------------------------------------------- the record

// What happened in the world, in order, for the tests and the fault campaign
// to read; the log tells the same to people, in words that may change. Reset
// empties it. It is kept while logging is on and the log is kept in memory
// (SetLogging, SetLogSink), and stops growing at a million entries.
enum EntryKind {
    EntryDeviceOpened,   // OpenDevice gave `handle` for `device`, found at bus `index`
    EntryPacket,         // WriteDevice brought a packet to `device` through `handle`
    EntryFault,          // a fault of the scenario fired
    EntryRecordFull,     // the last entry once the record has stopped growing
    EntryDeviceClosed,   // CloseDevice closed `handle` of `device`
    EntryDeviceEvent,    // `device` did something of its own: `event`
};

// What a device did of its own.
enum DeviceEvent {
    EventOnBus,          // came on the bus at `index`, in `bootloader` mode or not
    EventOffBus,         // left the bus
    EventEraseFinished,  // its chip erase ended: the flash is no longer busy
};

// What became of a packet.
enum PacketFate {
    PacketCarriedOut,    // understood and acted on (its reply may still be faulted)
    PacketIgnored,       // understood but not acted on: flash busy, latch clear, beyond the
                         // flash, wrong phrase, keys not set, page protected, ...
    PacketNotUnderstood, // no row of the device's packet table matches it
    PacketForeign,       // sent to a foreign device, which ignores every packet
    PacketLost,          // an unplug or a power cut at this very packet took the device off the bus first
};

enum FaultKind {
    FaultCall,           // a "fail" line: call `nth` of `op` failed
    FaultZeroRead,       // a "zero-read" line: read call `nth` delivered 0 bytes
    FaultReply,          // a "reply" line: packet `nth` of `kind` got a `reply` fault
    FaultUnplug,         // an "unplug" line took `device` off the bus (at a packet: `kind`, `nth`)
    FaultPlug,           // a "plug" line brought `device` back
    FaultPowerCut,       // a "power-cut" line cut `device`'s power in `phase` (one entry per device;
                         // at a packet: `kind`, `nth`)
    FaultInbound,        // an "inbound" line changed byte `byte` of packet `nth` of `kind` from
                         // `was` to `now` before the device acted on it (only when it changed)
};

struct RecordEntry {
    EntryKind what;
    uint64_t atUs;
    uint32_t device;     // the scenario's index of the device; every entry but FaultCall
    uint32_t handle;     // EntryDeviceOpened, EntryPacket, FaultZeroRead, FaultReply, FaultInbound
    uint32_t index;      // EntryDeviceOpened: the bus index it was opened at
    PacketFate fate;     // EntryPacket
    PacketKind kind;     // understood packets, FaultReply, FaultInbound, at-packet FaultUnplug; else
                         // PacketKindCount
    uint32_t nth;        // FaultCall, FaultZeroRead: the call; FaultReply, FaultInbound, FaultUnplug: the packet
    FaultKind fault;     // EntryFault
    Operation op;        // FaultCall
    ReplyFaultKind reply;  // FaultReply
    CutPhase phase;      // FaultPowerCut
    uint32_t byte;       // FaultInbound: the offset of the changed byte, its value as sent and
    uint8_t was;         // as it arrived
    uint8_t now;
    uint32_t length;     // EntryPacket: its length; its bytes, as the device got them, are PacketBytes(entry);
                         // EventOnBus: the serial's, its bytes PacketBytes(entry)
    size_t bytesAt;      // where they are kept
    uint8_t replyBytes[16];  // EntryPacket: the reply the device queued for it (faults applied),
    uint32_t replyCount;     // 0: none,
    uint64_t replyDueUs;     // and when its last byte is due
    DeviceEvent event;   // EntryDeviceEvent
    bool bootloader;     // EventOnBus: in bootloader mode
};

const std::vector<RecordEntry>& Record();
std::vector<uint8_t> PacketBytes(const RecordEntry& entry);
// The first line of a record file, and of every world appended to it.
static const char* const RecordFileHeader = "sim-record 1";
// One entry as a line of the record file (no line end), the packet's bytes
// given apart; RecordFormat() describes the lines (sim/README.md shows it).
std::string RecordLine(const RecordEntry& entry, const uint8_t* bytes);
// The record kept in memory, a line per entry, each ended by '\n'.
std::string RecordText();
std::string RecordFormat();

// ---------------------------------------------------------------- replay

// A recording of the recording SiUSBXp.dll (format: recorder/TraceFormat.h)
// in place of the devices: every call is answered as it was recorded, and
// the first call that leaves the recorded path is named (sim/Replay.cpp).
// Arms the replay after a Reset, until the next Reset; a recording that
// cannot be read gives false with "line N: reason" and arms nothing.
bool StartReplay(const std::string& recordingText, uint32_t slackMs, std::string& error);
bool Replaying();
// The time until the next call was the user's (a new Update Firmware), not
// the program's: that call is not held to the recorded pace.
void ReplayUserWaited();
// The program showed a box: the person's time there, however long, is not
// compared, and the next recorded poll or call is due at once.
void ReplayPersonAtBox();
// The program paused (the native Pause tells it): a divergence of the time
// between two calls names the pauses the program made between them.
void ReplayPaused(uint32_t milliseconds);
// True when a call now (a receive-queue poll when `poll`) would come after
// the end of the recorded program, which the recording notes: the program
// was ended there (its window closed) and the replay is clean up to it.
bool ReplayPastProgramEnd(bool poll);
// The line of the recorded call where the replay diverged; 0 when it has
// not, or diverged past the recording's end.
uint32_t ReplayDivergedLine();
// The program asked the person a question, numbered from 1 in the order they
// came, and was given `answer` ("yes" or "no"): a divergence before the next
// matched call names it, with the option that gives the person's answers.
void ReplayQuestionAsked(uint32_t number, const std::string& text, const std::string& answer);
// True once the replay has diverged or every recorded call was made.
bool ReplayOver();
bool ReplayClean();
// "replay clean: N calls", or the first divergence with the recorded and the
// actual line, or the first recorded call the program did not make.
std::string ReplayVerdict();

// ---------------------------------------------------------------- hooks

// Every log line is also handed to `sink` (null: none). With keepInMemory
// false, Log() and Record() stay empty: long runs of the stand-in DLL write
// to a file only.
void SetLogSink(void (*sink)(const std::string& line), bool keepInMemory);
// Every record entry is also handed to `sink` as it is made (null: none), so
// that a test can act at a point of the device's history.
void SetRecordSink(void (*sink)(const RecordEntry& entry));
// Every record entry is also handed to `sink` as its line (RecordLine), also
// while the record is not kept in memory: the stand-in DLL's record file.
void SetRecordLineSink(void (*sink)(const std::string& line));
// Off: nothing is logged or recorded at all (benchmarks, very long runs). On
// at start; Reset keeps it.
void SetLogging(bool on);
// Called after the FPGA is released and after a bootloader reset, so that the
// stand-in DLL can save the flash contents of a process that is killed later.
void SetPersistHook(void (*hook)());

}  // namespace sim

#endif

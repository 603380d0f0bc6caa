// Drawing the faults and timings of a run: one fault of the simulator's fault
// injection at a call or packet index a run reaches, the user's think time
// over boxes, where the tick counter starts, and the other bridge devices
// beside ours.
#ifndef KIT_CHAOS_FAULT_DRAWING_H
#define KIT_CHAOS_FAULT_DRAWING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "Random.h"
#include "Sim.h"

namespace chaos {

// Rough number of packets of each kind a run is expected to send, so that
// faults are drawn at indexes that happen.
struct PacketPlan {
    uint32_t packets[sim::PacketKindCount] = {};
    uint32_t totalPackets() const;
};

// Draws one fault of the simulator's fault injection, at a call or packet
// index the plan says a run reaches (sometimes beyond), and adds it to the
// scenario. `kinds` lists the packet kinds the program sends; `durationMs`
// is about how long a clean run lasts.
void AddRandomFault(Rng& rng, sim::Scenario& scenario, uint32_t device, const PacketPlan& plan,
                    const std::vector<sim::PacketKind>& kinds, uint32_t latencyUs, uint32_t callCostUs,
                    uint64_t durationMs);

// Draws one power cut of the whole unit and adds it to the scenario: at a
// time within `durationMs`, or at a packet of one of `kinds` the plan says a
// run sends, at its arrival or up to `workUs` (one entry per kind) after
// it, so that it often falls inside the flash work the packet starts. The power stays off for
// anything from a moment to longer than the run.
void AddRandomPowerCut(Rng& rng, sim::Scenario& scenario, const PacketPlan& plan,
                       const std::vector<sim::PacketKind>& kinds, const std::vector<uint32_t>& workUs,
                       uint64_t durationMs);

// Bytes of packets an inbound fault may change, and how: packets
// [firstPacket, lastPacket] of `kind`, bytes [firstByte, lastByte] of each,
// changed by `change` with one of `masks`. Only changes a correct program can
// see and mend are drawn: the device's checksum or page CRC, or its refusal,
// tells the program, and what the device did is undone by the program's own
// resend or by the next update.
struct InboundTarget {
    sim::PacketKind kind;
    uint32_t firstPacket;
    uint32_t lastPacket;
    uint32_t firstByte;
    uint32_t lastByte;
    sim::InboundChange change;
    std::vector<uint8_t> masks;
    uint32_t weight;
};

// Draws one inbound fault at one of the targets, by their weights, and adds
// it to the scenario. The programs' cases draw these from a random stream of
// their own, so that every other draw of a seed stays what it was before
// inbound faults existed.
void AddRandomInboundFault(Rng& rng, sim::Scenario& scenario, const std::vector<InboundTarget>& targets);

// How long a user takes over each box: from a quick 1 ms to 3 s.
uint32_t RandomThinkTimeMs(Rng& rng);

// One tick-counter start: often close below the wrap, sometimes anywhere.
uint32_t RandomTickStart(Rng& rng);

// The product string our device reports: usual, empty, foreign or longer
// than the library's buffer.
const char* RandomProduct(Rng& rng);

// What every case draws last, in this order: how long the unit is off in
// the power cycle after the run, the tick it comes back at, and the user's
// time at each box.
template <typename Case>
void DrawRecoveryAndBoxTime(Rng& rng, Case& c) {
    c.recoveryOffMs = rng.Range(0, 3000);
    c.recoveryTick = RandomTickStart(rng);
    c.boxThinkMs = RandomThinkTimeMs(rng);
}

// Where our device came among the bridge devices of a case.
struct DrawnBus {
    int device = -1;      // our device's index in the scenario; -1: not attached
    uint32_t others = 0;  // foreign devices drawn beside it
};

// Draws the bridge devices of a case and adds them to the scenario: none, one
// or two foreign devices, each with one of `foreignSerials`, our device's reply
// latency and 64 KiB of flash, and `ours` at any place among them, absent
// now and then.
DrawnBus AddRandomForeignDevices(Rng& rng, sim::Scenario& scenario, const sim::DeviceSpec& ours,
                                 const std::vector<std::string>& foreignSerials);

}  // namespace chaos

#endif

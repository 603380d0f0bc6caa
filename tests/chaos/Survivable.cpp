/*
 * Adds one randomly chosen reply fault to a simulated scenario, of a sort the program under test
 * is expected to get through. Each program has a table whose rows pair a promise in words with a
 * function that appends reply faults. AddSurvivableFault picks a row, lets it add its faults and
 * returns the promise, so the caller knows what the run has to live up to. The packet plan keeps a
 * fault's starting place among the packets an update is expected to send, and the reply bounds
 * keep a late reply in time.
 */
#include "Survivable.h"

#include "BrannicPolicy.h"
#include "ZelvanePolicy.h"

namespace chaos {
namespace {

// The margin a late reply keeps below the bound: the device's own work before it
// answers (a page erase is the longest, about 10 ms) and a poll pause.
const uint32_t MarginMs = 30;

// The list must not be empty, as there would be no index to draw.
sim::PacketKind Pick(Rng& rng, const std::vector<sim::PacketKind>& kinds) {
    return kinds[rng.Below(static_cast<uint32_t>(kinds.size()))];
}

// A plan that expects none of this kind still gives 1, so the range never turns into 1 to 0.
uint32_t NthOf(Rng& rng, const PacketPlan& plan, sim::PacketKind kind) {
    const uint32_t expected = plan.packets[kind];
    return rng.Range(1, expected ? expected : 1);
}

void AddReply(sim::Scenario& s, sim::PacketKind kind, uint32_t nth, sim::ReplyFaultKind fault, uint32_t delayMs) {
    s.replyFaults.push_back(sim::ReplyFault{kind, nth, fault, delayMs});
}

// With a bound of 1000 ms and a latency of 25091 us, the division gives 25 and the delay is drawn
// from 1 to 945 ms. The bound must exceed latency and margin together: the subtraction is unsigned
// and would wrap to a huge delay.
uint32_t LateWithin(Rng& rng, uint32_t boundMs, uint32_t latencyUs) {
    const uint32_t latestMs = boundMs - latencyUs / 1000 - MarginMs;
    return rng.Range(1, latestMs);
}

const std::vector<sim::PacketKind> BrannicKinds = {sim::PacketSelectSpeed, sim::PacketFpgaMode,
                                                   sim::PacketWriteEnable, sim::PacketChipErase,
                                                   sim::PacketReadStatus,  sim::PacketPageProgram};
// Brannic sends these again, or reads once more, when a reply is lost.
const std::vector<sim::PacketKind> BrannicRetried = {sim::PacketSelectSpeed, sim::PacketFpgaMode,
                                                     sim::PacketReadStatus, sim::PacketPageProgram};

// Lateness may strike any of these, while the shorter list below limits which replies may be lost
// outright.
const std::vector<sim::PacketKind> ZelvaneKinds = {sim::PacketEnterBootloader, sim::PacketGetInfo,
                                                   sim::PacketSelectPage,      sim::PacketErasePage,
                                                   sim::PacketWriteHalf,       sim::PacketSetKeys,
                                                   sim::PacketWriteSignature};
// A missing reply to these counts as success, and a later check (the page
// CRC, the signature read back) tells whether the device did its work.
const std::vector<sim::PacketKind> ZelvaneUnanswerable = {sim::PacketEnterBootloader, sim::PacketSelectPage,
                                                          sim::PacketErasePage, sim::PacketSetKeys,
                                                          sim::PacketWriteSignature};

}  // namespace

const std::vector<SurvivableFault>& BrannicSurvivable() {
    static const std::vector<SurvivableFault> table = {
        {"one late reply within the bound",
         [](Rng& rng, sim::Scenario& s, const PacketPlan& plan, uint32_t latencyUs) {
             const sim::PacketKind kind = Pick(rng, BrannicKinds);
             AddReply(s, kind, NthOf(rng, plan, kind), sim::ReplyLate,
                      LateWithin(rng, BrannicReplyBoundMs, latencyUs));
         }},
        {"fewer failed status reads in a row than the erase poll allows",
         [](Rng& rng, sim::Scenario& s, const PacketPlan& plan, uint32_t) {
             const uint32_t first = NthOf(rng, plan, sim::PacketReadStatus);
             // One less than the count at most, so that the run of failures stays below the poll's
             // limit. Starting at read 3, two failures lose the replies to reads 3 and 4.
             const uint32_t failures = rng.Range(1, StatusFailuresCount - 1);
             for (uint32_t i = 0; i < failures; ++i) AddReply(s, sim::PacketReadStatus, first + i, sim::ReplyNone, 0);
         }},
        {"one rejected chunk",
         [](Rng& rng, sim::Scenario& s, const PacketPlan& plan, uint32_t) {
             AddReply(s, sim::PacketPageProgram, NthOf(rng, plan, sim::PacketPageProgram), sim::ReplyWrong, 0);
         }},
        {"a lost reply to a packet that is sent or read again",
         [](Rng& rng, sim::Scenario& s, const PacketPlan& plan, uint32_t) {
             // Write enable and chip erase are not in this list, so their replies are never
             // dropped here, only delayed by the first row.
             const sim::PacketKind kind = Pick(rng, BrannicRetried);
             AddReply(s, kind, NthOf(rng, plan, kind), sim::ReplyNone, 0);
         }},
    };
    return table;
}

const std::vector<SurvivableFault>& ZelvaneSurvivable() {
    static const std::vector<SurvivableFault> table = {
        {"one late reply within the bound",
         [](Rng& rng, sim::Scenario& s, const PacketPlan& plan, uint32_t latencyUs) {
             const sim::PacketKind kind = Pick(rng, ZelvaneKinds);
             AddReply(s, kind, NthOf(rng, plan, kind), sim::ReplyLate,
                      LateWithin(rng, ZelvaneReplyBoundMs, latencyUs));
         }},
        {"a lost reply that counts as success and is checked later",
         [](Rng& rng, sim::Scenario& s, const PacketPlan& plan, uint32_t) {
             // Information and half page replies stay out of this draw, since the promise covers
             // only replies whose absence counts as success.
             const sim::PacketKind kind = Pick(rng, ZelvaneUnanswerable);
             AddReply(s, kind, NthOf(rng, plan, kind), sim::ReplyNone, 0);
         }},
    };
    return table;
}

// The row appends to the scenario's reply faults, so those already there stay. The table must have
// at least one row.
const char* AddSurvivableFault(Rng& rng, const std::vector<SurvivableFault>& table, sim::Scenario& scenario,
                               const PacketPlan& plan, uint32_t latencyUs) {
    const SurvivableFault& row = table[rng.Below(static_cast<uint32_t>(table.size()))];
    row.add(rng, scenario, plan, latencyUs);
    return row.promise;
}

}  // namespace chaos

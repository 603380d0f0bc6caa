// The fault campaign's common part: a seeded random source, the checks that
// hold for both programs (the system's own texts, the LinkLock's rules) and
// the command-line runner that plays one seed after another.
#ifndef KIT_CHAOS_CAMPAIGN_H
#define KIT_CHAOS_CAMPAIGN_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "RecordingShell.h"
#include "Services.h"
#include "Sim.h"

namespace chaos {

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    // Seeds next to each other give unrelated streams.
    explicit Rng(uint64_t seed);
    uint64_t Next();
    // Uniform in [0, n); n > 0.
    uint32_t Below(uint32_t n);
    // Uniform in [lo, hi].
    uint32_t Range(uint32_t lo, uint32_t hi);
    bool Percent(uint32_t percent);
    // Index drawn by the weights.
    uint32_t Weighted(const std::vector<uint32_t>& weights);

private:
    uint64_t state_;
};

// A status text of the system and the number of characters it is drawn with.
struct KnownText {
    std::wstring text;
    int width;
};

// A message box of the system.
struct KnownBox {
    std::wstring text;
    std::wstring caption;
    MessageBoxKind kind;
};

struct TextRules {
    std::vector<KnownText> upper;
    std::vector<KnownText> lower;
    std::vector<KnownBox> boxes;
    // Extra test for upper texts not in the list (Brannic's progress text);
    // may be empty.
    std::function<bool(const std::wstring&)> otherUpper;
    // Test for each piece of standard output; may be empty (then none is allowed).
    std::function<bool(const std::string&)> output;
};

// The result of one run.
struct RunResult {
    std::vector<std::string> violations;
    std::string outcome;        // short name of how the run ended, for the tally
    std::string scenarioText;   // the sim's serialized scenario
    std::string caseText;       // what else the run was given (image, answers)
    uint32_t faultsFired = 0;   // injected fault events in the device log (each failed call counts)
};

// Injected faults that fired since the world was reset.
uint32_t FaultsFired();

// Checks every event of the recording shell against the rules; appends one
// violation per unknown text, box or output.
void CheckShellTexts(const TextRules& rules, std::vector<std::string>& violations);

// After a run: no LinkLock breach and no lock left.
void CheckLinkLock(std::vector<std::string>& violations);
// After a run stopped by the virtual deadline: lets go of a lock left held by
// the unwound call and destroys it, so that the next run starts clean.
void ReleaseLockAfterDeadline();

// Scans the simulator's record from entry `first` on: a packet the device does
// not understand, a packet sent to a foreign device, or a packet of a kind in
// `neverIgnored` that the device ignored is a violation.
void CheckDeviceLog(size_t first, const std::vector<sim::PacketKind>& neverIgnored,
                    std::vector<std::string>& violations);

// What one worker run under the virtual deadline came to.
struct WorkerRun {
    uint32_t result = 0;       // the worker's result, or the code it ended the process with
    bool hitDeadline = false;  // stopped by the virtual deadline
};

// Runs `worker` as the shell would, each box taking `boxThinkMs`. A hard stop
// at `deadlineMs` of virtual time leaves room for the boxes, whose time is not
// counted against the bound: a run that ends later than `deadlineMs` besides
// its boxes is a violation. Then checks the LinkLock's rules and every shell
// event against `rules`.
WorkerRun RunWorkerUnderDeadline(uint32_t (*worker)(void*), uint64_t deadlineMs, uint32_t boxThinkMs,
                                 const TextRules& rules, std::vector<std::string>& violations);

// The campaign's own reading of the image substitution, kept apart from the
// programs' descrambler so that the success checks do not take it on trust:
// the restored byte for a byte of the table, `outsideTable` for any other.
uint8_t ReferenceRestore(uint8_t stored, uint8_t outsideTable);

// Narrow text for reports (the system's texts are ASCII); control characters escaped.
std::string Narrow(const std::wstring& text);
std::string Escape(const std::string& text);
// Every shell event, one line each.
std::string EventsText();
// The last `lines` lines of the device log.
std::string LogTail(size_t lines);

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

// How long a user takes over each box: from a quick 1 ms to 3 s.
uint32_t RandomThinkTimeMs(Rng& rng);

// One tick-counter start: often close below the wrap, sometimes anywhere.
uint32_t RandomTickStart(Rng& rng);

// Runs seeds from the command line: --seeds N (default 2000), --first S
// (default 1), --seed S (one seed, verbose), --quiet. Prints the tally, and
// for each failing seed its violations, scenario and device log tail.
// Returns the process exit code: 0 when every seed held every invariant.
int CampaignMain(int argc, char** argv, const char* program,
                 const std::function<RunResult(uint64_t seed, bool verbose)>& runSeed);

}  // namespace chaos

#endif

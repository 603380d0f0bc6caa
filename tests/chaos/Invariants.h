// The checks that hold for both programs in every run: only the system's own
// texts, boxes and output; the LinkLock's rules; a device record with no packet
// the device did not understand; and the campaign's own reading of the image
// substitution for the success checks.
#ifndef KIT_CHAOS_INVARIANTS_H
#define KIT_CHAOS_INVARIANTS_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "Services.h"
#include "Sim.h"

namespace chaos {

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

// Checks every event of the recording shell against the rules; appends one
// violation per unknown text, box or output.
void CheckShellTexts(const TextRules& rules, std::vector<std::string>& violations);

// After a run: no LinkLock breach and no lock left.
void CheckLinkLock(std::vector<std::string>& violations);

// Scans the simulator's record from entry `first` on: a packet the device does
// not understand, a packet sent to a foreign device, or a packet of a kind in
// `neverIgnored` that the device ignored is a violation.
void CheckDeviceLog(size_t first, const std::vector<sim::PacketKind>& neverIgnored,
                    std::vector<std::string>& violations);

// The same scenario with none of its injected faults: no failed calls,
// faulty replies, empty reads, unplugs or power cuts. The devices stay as
// they are (a flash that stays busy included).
sim::Scenario WithoutFaults(const sim::Scenario& scenario);

// Time invariant: a run whose faults fired ends within the virtual time of
// the same run without them (`faultFreeMs`, boxes not counted in either) plus
// `allowancePerFaultMs` for each fault that fired. Appends a violation
// otherwise; a run that took longer has fallen behind for more than the
// faults themselves cost.
void CheckTimeAgainstFaultFree(uint64_t runMs, uint64_t faultFreeMs, uint32_t faultsFired,
                               uint64_t allowancePerFaultMs, std::vector<std::string>& violations);

// The longest delay of a late reply the scenario holds, 0 when none.
uint64_t LongestLateReplyMs(const sim::Scenario& scenario);

// The line both programs write to standard output when they drop bytes that
// waited in the receive queue before a packet.
bool IsDropNote(const std::string& text);

// The campaign's own reading of the image substitution, kept apart from the
// programs' descrambler so that the success checks do not take it on trust:
// the restored byte for a byte of the table, `outsideTable` for any other.
uint8_t ReferenceRestore(uint8_t stored, uint8_t outsideTable);

}  // namespace chaos

#endif

/*
 * Judges a finished run by what the recording shell, the lock watch and the simulated device noted
 * down. Each check appends readable lines to a shared list of violations and leaves earlier ones
 * in place, so a list still empty at the end means the checks made all held. The time check needs
 * a second figure, from playing the scenario that WithoutFaults returns. The remaining functions
 * are small helpers for building a case's rules and bounds.
 */
#include "Invariants.h"

#include <stdio.h>

#include "ImageDescrambler.h"
#include "LinkLockWatch.h"
#include "RecordingShell.h"
#include "Report.h"
#include "Sim.h"

namespace chaos {

// The drawn text must have exactly the given width and be the known text padded with spaces.
// "Done" with width 6 matches "Done" plus two spaces, but neither "Done" alone nor "Done !".
static bool IsKnownText(const std::vector<KnownText>& known, const std::wstring& drawn) {
    for (const KnownText& k : known) {
        if (static_cast<int>(drawn.size()) != k.width) continue;
        if (drawn.compare(0, k.text.size(), k.text) != 0) continue;
        if (drawn.find_first_not_of(L' ', k.text.size()) == std::wstring::npos) return true;
    }
    return false;
}

void CheckShellTexts(const TextRules& rules, std::vector<std::string>& violations) {
    for (const fake::ShellEvent& e : fake::Events()) {
        if (e.kind == fake::DrawEvent) {
            // A draw on any line other than the upper one is held against the lower list.
            bool upper = e.line == UpperStatusLine;
            bool known = IsKnownText(upper ? rules.upper : rules.lower, e.text);
            // otherUpper is tested before the call because calling an empty std::function throws.
            if (!known && upper && rules.otherUpper) known = rules.otherUpper(e.text);
            if (!known)
                violations.push_back(std::string("unknown ") + (upper ? "upper" : "lower") + " text \"" +
                                     Narrow(e.text) + "\" drawn with " + std::to_string(e.text.size()) +
                                     " characters");
        } else if (e.kind == fake::BoxEvent) {
            bool known = false;
            // Text, caption and kind must agree within one entry; a known text under another box's
            // caption is a violation.
            for (const KnownBox& k : rules.boxes)
                if (k.text == e.text && k.caption == e.caption && k.kind == e.boxKind) known = true;
            if (!known)
                violations.push_back(std::string("unknown box \"") + Narrow(e.text) + "\" caption \"" +
                                     Narrow(e.caption) + "\" kind " + BoxKindName(e.boxKind));
        } else if (e.kind == fake::StdoutEvent) {
            if (!rules.output || !rules.output(e.output))
                violations.push_back("unknown standard output \"" + Escape(e.output) + "\"");
        }
    }
}

void CheckLinkLock(std::vector<std::string>& violations) {
    for (const std::string& breach : TakeLinkLockBreaches()) violations.push_back("LinkLock: " + breach);
    // Checked apart from the breaches, since a lock left behind counts even when no breach was
    // noted.
    if (LinkLockExists()) violations.push_back("LinkLock still exists after the run");
}

void CheckDeviceLog(size_t first, const std::vector<sim::PacketKind>& neverIgnored,
                    std::vector<std::string>& violations) {
    const std::vector<sim::RecordEntry>& record = sim::Record();
    for (size_t i = first; i < record.size(); ++i) {
        const sim::RecordEntry& entry = record[i];
        if (entry.what != sim::EntryPacket) continue;
        // Stays null for a packet that is in order; a set value both marks the violation and words
        // it.
        const char* what = 0;
        if (entry.fate == sim::PacketNotUnderstood) what = "a packet it does not understand";
        if (entry.fate == sim::PacketForeign) what = "a packet, as a foreign device";
        for (sim::PacketKind kind : neverIgnored)
            if (entry.fate == sim::PacketIgnored && entry.kind == kind) what = "a packet it ignored";
        if (what) {
            char text[160];
            // Microseconds are printed as milliseconds with three decimals: 1234567 becomes
            // 1234.567 ms.
            snprintf(text, sizeof text, "device: dev%u got %s at %llu.%03u ms (h=%u, %s, %u bytes)", entry.device,
                     what, static_cast<unsigned long long>(entry.atUs / 1000), static_cast<unsigned>(entry.atUs % 1000),
                     entry.handle, sim::PacketKindName(entry.kind), entry.length);
            violations.push_back(text);
            // Only the first bad packet is reported, so one call adds at most one violation.
            return;
        }
    }
}

// Works on a copy, so the caller's scenario keeps its faults. A fault list left uncleared here
// would slow the comparison run and loosen the time bound.
sim::Scenario WithoutFaults(const sim::Scenario& scenario) {
    sim::Scenario clean = scenario;
    clean.callFaults.clear();
    clean.replyFaults.clear();
    clean.zeroReads.clear();
    clean.inboundFaults.clear();
    clean.unplugs.clear();
    clean.powerCuts.clear();
    return clean;
}

void CheckTimeAgainstFaultFree(uint64_t runMs, uint64_t faultFreeMs, uint32_t faultsFired,
                               uint64_t allowancePerFaultMs, std::vector<std::string>& violations) {
    // With 5000 ms fault-free, 2 faults fired and 2500 ms allowed for each, the bound is 10000 ms:
    // 10000 passes, 10001 does not. With no fault fired the run may take no longer than the
    // fault-free one.
    const uint64_t boundMs = faultFreeMs + static_cast<uint64_t>(faultsFired) * allowancePerFaultMs;
    if (runMs <= boundMs) return;
    violations.push_back("the run took " + std::to_string(runMs) + " ms of virtual time besides its boxes, more than " +
                         std::to_string(boundMs) + " ms: " + std::to_string(faultFreeMs) +
                         " ms of the same run without faults and " + std::to_string(allowancePerFaultMs) +
                         " ms for each of its " + std::to_string(faultsFired) + " faults that fired");
}

uint8_t ReferenceRestore(uint8_t stored, uint8_t outsideTable) {
    for (const DescramblerPair& pair : DescramblerTable)
        if (pair.stored == stored) return pair.restored;
    return outsideTable;
}

// Looks at the faults drawn, whether or not they fired, and skips delays on other reply fault
// kinds.
uint64_t LongestLateReplyMs(const sim::Scenario& scenario) {
    uint64_t longest = 0;
    for (const sim::ReplyFault& fault : scenario.replyFaults)
        if (fault.fault == sim::ReplyLate && fault.delayMs > longest) longest = fault.delayMs;
    return longest;
}

// Reads the number, then writes the line anew and compares the whole text. This turns down what
// sscanf alone would accept, such as 012 for 12, a missing newline or text after it. A count of 0
// is refused as well.
bool IsDropNote(const std::string& text) {
    unsigned count = 0;
    int used = 0;
    if (sscanf(text.c_str(), "Bytes dropped before a packet: %u%n", &count, &used) != 1 || count == 0) return false;
    char line[64];
    snprintf(line, sizeof line, "Bytes dropped before a packet: %u\n", count);
    return text == line;
}

}  // namespace chaos

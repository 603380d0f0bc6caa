#include "Campaign.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>

#include "DeviceConstants.h"
#include "LinkLock.h"
#include "NativeBinding.h"

namespace chaos {

// ---------------------------------------------------------------- random source

static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Rng::Rng(uint64_t seed) : state_(Mix(Mix(seed) + 0x632BE59BD9B4E019ull)) {}

uint64_t Rng::Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t Rng::Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

uint32_t Rng::Range(uint32_t lo, uint32_t hi) {
    return lo + static_cast<uint32_t>(Next() % (static_cast<uint64_t>(hi) - lo + 1));
}

bool Rng::Percent(uint32_t percent) { return Below(100) < percent; }

uint32_t Rng::Weighted(const std::vector<uint32_t>& weights) {
    uint32_t total = 0;
    for (uint32_t w : weights) total += w;
    uint32_t pick = Below(total);
    for (uint32_t i = 0; i < weights.size(); ++i) {
        if (pick < weights[i]) return i;
        pick -= weights[i];
    }
    return static_cast<uint32_t>(weights.size() - 1);
}

// ---------------------------------------------------------------- texts

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c == L'\n') {
            out += "\\n";
        } else {
            char hex[12];
            snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

static const char* KindName(MessageBoxKind kind) {
    switch (kind) {
    case WarningOkBox: return "warning";
    case InformationOkBox: return "information";
    case QuestionYesNoBox: return "yes/no";
    }
    return "?";
}

static const char* AnswerName(MessageBoxAnswer answer) {
    switch (answer) {
    case AnswerOk: return "OK";
    case AnswerYes: return "Yes";
    case AnswerNo: return "No";
    }
    return "?";
}

std::string EventsText() {
    std::string out;
    char head[64];
    for (const fake::ShellEvent& e : fake::Events()) {
        snprintf(head, sizeof head, "  %10.3f ms  ", static_cast<double>(e.atUs) / 1000.0);
        out += head;
        switch (e.kind) {
        case fake::DrawEvent:
            out += e.line == UpperStatusLine ? "upper" : "lower";
            out += " \"" + Narrow(e.text) + "\" (" + std::to_string(e.text.size()) + ")";
            break;
        case fake::BoxEvent:
            out += std::string("box ") + KindName(e.boxKind) + " \"" + Narrow(e.text) + "\" caption \"" +
                   Narrow(e.caption) + "\" -> " + AnswerName(e.answer);
            break;
        case fake::CloseWindowEvent: out += "main window closed"; break;
        case fake::EndProcessEvent: out += "process ended, exit code " + std::to_string(e.exitCode); break;
        case fake::StdoutEvent: out += "stdout \"" + Escape(e.output) + "\""; break;
        }
        out += "\n";
    }
    return out;
}

std::string LogTail(size_t lines) {
    const std::vector<std::string>& log = sim::Log();
    size_t first = log.size() > lines ? log.size() - lines : 0;
    std::string out;
    if (first > 0) out += "  ... " + std::to_string(first) + " earlier lines\n";
    for (size_t i = first; i < log.size(); ++i) out += "  " + log[i] + "\n";
    return out;
}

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
            bool upper = e.line == UpperStatusLine;
            bool known = IsKnownText(upper ? rules.upper : rules.lower, e.text);
            if (!known && upper && rules.otherUpper) known = rules.otherUpper(e.text);
            if (!known)
                violations.push_back(std::string("unknown ") + (upper ? "upper" : "lower") + " text \"" +
                                     Narrow(e.text) + "\" drawn with " + std::to_string(e.text.size()) +
                                     " characters");
        } else if (e.kind == fake::BoxEvent) {
            bool known = false;
            for (const KnownBox& k : rules.boxes)
                if (k.text == e.text && k.caption == e.caption && k.kind == e.boxKind) known = true;
            if (!known)
                violations.push_back(std::string("unknown box \"") + Narrow(e.text) + "\" caption \"" +
                                     Narrow(e.caption) + "\" kind " + KindName(e.boxKind));
        } else if (e.kind == fake::StdoutEvent) {
            if (!rules.output || !rules.output(e.output))
                violations.push_back("unknown standard output \"" + Escape(e.output) + "\"");
        }
    }
}

// ---------------------------------------------------------------- the lock

void CheckLinkLock(std::vector<std::string>& violations) {
    for (const std::string& breach : TakeLinkLockBreaches()) violations.push_back("LinkLock: " + breach);
    if (LinkLockExists()) violations.push_back("LinkLock still exists after the run");
}

void ReleaseLockAfterDeadline() {
    if (LinkLockExists() && LinkLockHeldByThisThread()) LeaveLinkLock();
    if (LinkLockExists()) DestroyLinkLock();
}

uint8_t ReferenceRestore(uint8_t stored, uint8_t outsideTable) {
    for (const DescramblerPair& pair : DescramblerTable)
        if (pair.stored == stored) return pair.restored;
    return outsideTable;
}

WorkerRun RunWorkerUnderDeadline(uint32_t (*worker)(void*), uint64_t deadlineMs, uint32_t boxThinkMs,
                                 const TextRules& rules, std::vector<std::string>& violations) {
    WorkerRun run;
    const uint64_t startUs = sim::NowUs();
    fake::SetBoxThinkTimeMs(boxThinkMs);
    sim::SetVirtualDeadlineUs(startUs + (deadlineMs + 100ull * boxThinkMs) * 1000);
    try {
        run.result = fake::RunUntilEnd([worker] { return worker(nullptr); });
    } catch (const sim::DeadlineReached&) {
        run.hitDeadline = true;
    }
    sim::SetVirtualDeadlineUs(0);
    if (run.hitDeadline) ReleaseLockAfterDeadline();
    uint64_t boxMs = static_cast<uint64_t>(fake::EventsOf(fake::BoxEvent).size()) * boxThinkMs;
    uint64_t activeMs = (sim::NowUs() - startUs) / 1000 - boxMs;
    if (!run.hitDeadline && activeMs > deadlineMs)
        violations.push_back("the run took " + std::to_string(activeMs) + " ms of virtual time besides its boxes");
    CheckLinkLock(violations);
    CheckShellTexts(rules, violations);
    return run;
}

uint32_t FaultsFired() {
    uint32_t fired = 0;
    for (const sim::RecordEntry& entry : sim::Record())
        if (entry.what == sim::EntryFault) ++fired;
    return fired;
}

void CheckDeviceLog(size_t first, const std::vector<sim::PacketKind>& neverIgnored,
                    std::vector<std::string>& violations) {
    const std::vector<sim::RecordEntry>& record = sim::Record();
    for (size_t i = first; i < record.size(); ++i) {
        const sim::RecordEntry& entry = record[i];
        if (entry.what != sim::EntryPacket) continue;
        const char* what = 0;
        if (entry.fate == sim::PacketNotUnderstood) what = "a packet it does not understand";
        if (entry.fate == sim::PacketForeign) what = "a packet, as a foreign device";
        for (sim::PacketKind kind : neverIgnored)
            if (entry.fate == sim::PacketIgnored && entry.kind == kind) what = "a packet it ignored";
        if (what) {
            char text[160];
            snprintf(text, sizeof text, "device: dev%u got %s at %llu.%03u ms (h=%u, %s, %u bytes)", entry.device,
                     what, static_cast<unsigned long long>(entry.atUs / 1000), static_cast<unsigned>(entry.atUs % 1000),
                     entry.handle, sim::PacketKindName(entry.kind), entry.length);
            violations.push_back(text);
            return;
        }
    }
}

// ---------------------------------------------------------------- faults

uint32_t PacketPlan::totalPackets() const {
    uint32_t total = 0;
    for (uint32_t n : packets) total += n;
    return total;
}

uint32_t RandomTickStart(Rng& rng) {
    switch (rng.Below(4)) {
    case 0: return 0;
    case 1: return static_cast<uint32_t>(rng.Next());
    default: return 0xFFFFFFFFu - rng.Below(30000);  // wraps within the first 30 s
    }
}

uint32_t RandomThinkTimeMs(Rng& rng) {
    static const uint32_t times[] = {1, 10, 100, 700, 1500, 3000};
    return times[rng.Below(6)];
}

static uint32_t RandomDelayMs(Rng& rng) {
    static const uint32_t delays[] = {1, 20, 99, 100, 101, 150, 500, 1000, 1999, 2000, 2001, 2500, 5000};
    return delays[rng.Below(sizeof delays / sizeof delays[0])];
}

void AddRandomFault(Rng& rng, sim::Scenario& scenario, uint32_t device, const PacketPlan& plan,
                    const std::vector<sim::PacketKind>& kinds, uint32_t latencyUs, uint32_t callCostUs,
                    uint64_t durationMs) {
    uint32_t total = plan.totalPackets() + 2;
    uint32_t devices = static_cast<uint32_t>(scenario.devices.size());
    switch (rng.Weighted({30, 35, 10, 15})) {
    case 0: {  // a failed library call
        sim::CallFault fault{};
        fault.op = static_cast<sim::Operation>(
            rng.Weighted({6, 10, 6, 6, 14, 14, 6, 18}));  // count string open close read write flush queue
        uint32_t calls = 3;
        switch (fault.op) {
        case sim::OpCount: calls = 4; break;
        case sim::OpString: calls = 3 * devices + 3; break;
        case sim::OpOpen: case sim::OpClose: case sim::OpFlush: calls = 3; break;
        case sim::OpRead: case sim::OpWrite: calls = total; break;
        case sim::OpQueue: calls = total * (latencyUs / (callCostUs ? callCostUs : 1) + 1) + 10; break;
        default: break;
        }
        fault.nth = rng.Range(1, calls);
        switch (rng.Weighted({70, 15, 15})) {
        case 0: fault.times = 1; break;
        case 1: fault.times = rng.Range(2, 3); break;
        default:
            // A call that keeps failing. Every failed poll of the queue shows a
            // box, so those stay short.
            fault.times = fault.op == sim::OpQueue ? rng.Range(4, 20) : 1000000;
            break;
        }
        scenario.callFaults.push_back(fault);
        break;
    }
    case 1: {  // a wrong, late or missing reply
        sim::ReplyFault fault{};
        fault.kind = kinds[rng.Below(static_cast<uint32_t>(kinds.size()))];
        uint32_t expected = plan.packets[fault.kind];
        fault.nth = rng.Range(1, expected + expected / 10 + 1);
        std::vector<uint32_t> weights = {40, 30, 30, fault.kind == sim::PacketWriteHalf ? 30u : 0u};
        fault.fault = static_cast<sim::ReplyFaultKind>(rng.Weighted(weights));
        fault.delayMs = fault.fault == sim::ReplyLate ? RandomDelayMs(rng) : 0;
        scenario.replyFaults.push_back(fault);
        break;
    }
    case 2: {  // a read that brings nothing
        sim::ZeroReadFault fault{};
        fault.nth = rng.Range(1, total);
        scenario.zeroReads.push_back(fault);
        break;
    }
    default: {  // unplugged, and perhaps plugged in again
        sim::UnplugEvent unplug{};
        unplug.device = device;
        uint64_t atMs = 0;
        if (rng.Percent(60)) {
            unplug.atPacket = true;
            unplug.kind = kinds[rng.Below(static_cast<uint32_t>(kinds.size()))];
            uint32_t expected = plan.packets[unplug.kind];
            unplug.nth = rng.Range(1, expected + 1);
            atMs = rng.Range(0, static_cast<uint32_t>(durationMs));
        } else {
            unplug.atMs = rng.Range(0, static_cast<uint32_t>(durationMs));
            atMs = unplug.atMs;
        }
        scenario.unplugs.push_back(unplug);
        if (rng.Percent(50)) {
            sim::UnplugEvent plug{};
            plug.device = device;
            plug.plugBack = true;
            plug.atMs = atMs + rng.Range(1, 5000);
            scenario.unplugs.push_back(plug);
        }
        break;
    }
    }
}

// ---------------------------------------------------------------- runner

static void PrintFailure(uint64_t seed, const RunResult& result) {
    printf("---- seed %llu FAILED (%s)\n", static_cast<unsigned long long>(seed), result.outcome.c_str());
    for (const std::string& v : result.violations) printf("  violation: %s\n", v.c_str());
    printf("  case: %s\n", result.caseText.c_str());
    printf("  scenario:\n");
    size_t start = 0;
    const std::string& s = result.scenarioText;
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        printf("    %s\n", s.substr(start, end - start).c_str());
        start = end + 1;
    }
    printf("  shell events:\n%s", EventsText().c_str());
    printf("  device log (tail):\n%s", LogTail(40).c_str());
}

int CampaignMain(int argc, char** argv, const char* program,
                 const std::function<RunResult(uint64_t seed, bool verbose)>& runSeed) {
    uint64_t seeds = 2000;
    uint64_t first = 1;
    bool single = false;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--seeds" && hasValue) {
            seeds = strtoull(argv[++i], nullptr, 0);
        } else if (arg == "--first" && hasValue) {
            first = strtoull(argv[++i], nullptr, 0);
        } else if (arg == "--seed" && hasValue) {
            first = strtoull(argv[++i], nullptr, 0);
            seeds = 1;
            single = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            fprintf(stderr, "usage: %s [--seeds N] [--first S] [--seed S] [--quiet]\n", argv[0]);
            return 2;
        }
    }

    std::map<std::string, uint64_t> tally;
    uint64_t faultsFired = 0;
    uint64_t runsWithFaults = 0;
    std::vector<uint64_t> failed;
    const size_t shownFailures = 5;
    for (uint64_t seed = first; seed < first + seeds; ++seed) {
        RunResult result = runSeed(seed, single);
        ++tally[result.outcome];
        faultsFired += result.faultsFired;
        if (result.faultsFired) ++runsWithFaults;
        if (single) {
            printf("seed %llu: %s\n  case: %s\n  scenario:\n%s\n  shell events:\n%s  device log (tail):\n%s",
                   static_cast<unsigned long long>(seed), result.outcome.c_str(), result.caseText.c_str(),
                   result.scenarioText.c_str(), EventsText().c_str(), LogTail(60).c_str());
        }
        if (!result.violations.empty()) {
            if (failed.size() < shownFailures || single) PrintFailure(seed, result);
            failed.push_back(seed);
        }
        if (!quiet && !single && (seed - first + 1) % 1000 == 0) {
            printf("%s: %llu seeds run, %zu failed\n", program,
                   static_cast<unsigned long long>(seed - first + 1), failed.size());
            fflush(stdout);
        }
    }

    printf("%s: seeds %llu..%llu: %llu run, %llu held every invariant, %zu failed\n", program,
           static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + seeds - 1),
           static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(seeds - failed.size()),
           failed.size());
    printf("  injected fault events: %llu, in %llu of the seeds\n", static_cast<unsigned long long>(faultsFired),
           static_cast<unsigned long long>(runsWithFaults));
    printf("  outcomes:");
    for (const auto& entry : tally)
        printf(" %s=%llu", entry.first.c_str(), static_cast<unsigned long long>(entry.second));
    printf("\n");
    if (!failed.empty()) {
        printf("  failing seeds:");
        for (size_t i = 0; i < failed.size() && i < 50; ++i)
            printf(" %llu", static_cast<unsigned long long>(failed[i]));
        if (failed.size() > 50) printf(" ...");
        printf("\n  replay one with: %s --seed S\n", argv[0]);
    }
    fflush(stdout);
    return failed.empty() ? 0 : 1;
}

}  // namespace chaos

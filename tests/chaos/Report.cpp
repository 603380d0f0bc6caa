/*
 * Turns run results into text and totals. Count folds each seed's RunResult into a Tally, which
 * PrintProgress, PrintTally and Passed then read, while PrintSeed and PrintFailure write out one
 * seed in full. Those two take the case and scenario from the RunResult but the shell events and
 * device log from the live state of fake and sim, so call them before another run resets either.
 */
#include "Report.h"

#include <stdio.h>

#include "RecordingShell.h"
#include "Sim.h"

namespace chaos {

// Works byte by byte, so a tab becomes \x09 and a UTF-8 character one escape per byte. A backslash
// passes unchanged: the result is for reading, not for parsing back.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            char hex[8];
            // Without the cast, a byte such as 0xE9 in a signed char would widen to 0xFFFFFFE9 and
            // print eight digits.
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
            // Holds the two characters of the prefix, up to eight digits and the terminator, so a
            // 32-bit wchar_t fits too.
            char hex[12];
            snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

const char* BoxKindName(MessageBoxKind kind) {
    switch (kind) {
    case WarningOkBox: return "warning";
    case InformationOkBox: return "information";
    case QuestionYesNoBox: return "yes/no";
    }
    // Reached only by a value outside the named kinds; with no default label, a compiler can warn
    // when a new kind lacks its case.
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

// Every shell event, one line each.
static std::string EventsText() {
    std::string out;
    char head[64];
    for (const fake::ShellEvent& e : fake::Events()) {
        // Microseconds become milliseconds with three decimals: 2100500 prints as 2100.500, padded
        // to ten columns so that the events line up.
        snprintf(head, sizeof head, "  %10.3f ms  ", static_cast<double>(e.atUs) / 1000.0);
        out += head;
        switch (e.kind) {
        case fake::DrawEvent:
            out += e.line == UpperStatusLine ? "upper" : "lower";
            // The number in parentheses counts the characters before escaping, so a newline counts
            // as one although it prints as two.
            out += " \"" + Narrow(e.text) + "\" (" + std::to_string(e.text.size()) + ")";
            break;
        case fake::BoxEvent:
            out += std::string("box ") + BoxKindName(e.boxKind) + " \"" + Narrow(e.text) + "\" caption \"" +
                   Narrow(e.caption) + "\" -> " + AnswerName(e.answer);
            break;
        case fake::CloseWindowEvent: out += "main window closed"; break;
        case fake::EndProcessEvent: out += "process ended, exit code " + std::to_string(e.exitCode); break;
        case fake::StdoutEvent: out += "stdout \"" + Escape(e.output) + "\""; break;
        }
        // Added after the switch, so every event ends its line, whatever its kind.
        out += "\n";
    }
    return out;
}

// The last `lines` lines of the device log.
static std::string LogTail(size_t lines) {
    const std::vector<std::string>& log = sim::Log();
    // Comparing first keeps the unsigned subtraction from wrapping: with a limit of 40, a log of
    // 100 lines starts at 60 and one of 30 starts at 0.
    size_t first = log.size() > lines ? log.size() - lines : 0;
    std::string out;
    if (first > 0) out += "  ... " + std::to_string(first) + " earlier lines\n";
    for (size_t i = first; i < log.size(); ++i) out += "  " + log[i] + "\n";
    return out;
}

// Call once per seed. A seed of several runs counts once in outcomes, under the joined text of
// them all, whereas each of its power cuts counts in cutPhases, so those can add up to more than
// the seeds.
void Count(Tally& tally, uint64_t seed, const RunResult& result) {
    ++tally.run;
    ++tally.outcomes[OutcomesText(result.outcomes)];
    tally.faultsFired += result.faultsFired;
    if (result.faultsFired) ++tally.seedsWithFaults;
    if (!result.violations.empty()) tally.failed.push_back(seed);
    for (sim::CutPhase phase : result.cutPhases) ++tally.cutPhases[sim::CutPhaseName(phase)];
    ++tally.recoveries[RecoveryName(result.recovery)];
}

void PrintSeed(uint64_t seed, const RunResult& result) {
    printf("seed %llu: %s, recovery %s\n  case: %s\n  scenario:\n%s\n  shell events:\n%s  device log (tail):\n%s",
           static_cast<unsigned long long>(seed), OutcomesText(result.outcomes).c_str(), RecoveryName(result.recovery),
           result.caseText.c_str(),
           result.scenarioText.c_str(), EventsText().c_str(), LogTail(60).c_str());
}

void PrintFailure(uint64_t seed, const RunResult& result) {
    printf("---- seed %llu FAILED (%s, recovery %s)\n", static_cast<unsigned long long>(seed),
           OutcomesText(result.outcomes).c_str(), RecoveryName(result.recovery));
    for (const std::string& v : result.violations) printf("  violation: %s\n", v.c_str());
    printf("  case: %s\n", result.caseText.c_str());
    printf("  scenario:\n");
    size_t start = 0;
    const std::string& s = result.scenarioText;
    // Splits the scenario to indent each line. A final newline adds no blank line, and a last line
    // without one is still printed, since end then falls back to the text's size.
    while (start < s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        printf("    %s\n", s.substr(start, end - start).c_str());
        start = end + 1;
    }
    printf("  shell events:\n%s", EventsText().c_str());
    printf("  device log (tail):\n%s", LogTail(40).c_str());
}

void PrintProgress(const char* program, uint64_t seedsRun, const Tally& tally) {
    printf("%s: %llu seeds run, %zu failed\n", program, static_cast<unsigned long long>(seedsRun),
           tally.failed.size());
    // Output to a file or pipe is usually held in a buffer; flushing shows the progress while the
    // run goes on.
    fflush(stdout);
}

void PrintTally(const char* program, const char* command, uint64_t first, uint64_t seeds, const Tally& tally) {
    const std::vector<uint64_t>& failed = tally.failed;
    // Handled apart because the range below ends at first + run - 1, which would fall before
    // first.
    if (tally.run == 0) {
        printf("%s: no seed ran (%llu asked for): nothing was checked\n", program,
               static_cast<unsigned long long>(seeds));
        fflush(stdout);
        return;
    }
    // Takes the seeds as consecutive: first 1000 with 250 run prints 1000..1249. The count that
    // held cannot wrap, as Count adds at most one failure per seed run.
    printf("%s: seeds %llu..%llu: %llu run, %llu held every invariant, %zu failed\n", program,
           static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + tally.run - 1),
           static_cast<unsigned long long>(tally.run), static_cast<unsigned long long>(tally.run - failed.size()),
           failed.size());
    if (tally.run < seeds)
        printf("  interrupted: %llu of the %llu seeds asked for were run\n", static_cast<unsigned long long>(tally.run),
               static_cast<unsigned long long>(seeds));
    printf("  injected fault events: %llu, in %llu of the seeds\n",
           static_cast<unsigned long long>(tally.faultsFired), static_cast<unsigned long long>(tally.seedsWithFaults));
    printf("  outcomes:");
    for (const auto& entry : tally.outcomes)
        printf(" %s=%llu", entry.first.c_str(), static_cast<unsigned long long>(entry.second));
    printf("\n  power cuts that reached our device, by what it was doing:");
    for (const auto& entry : tally.cutPhases)
        printf(" %s=%llu", entry.first.c_str(), static_cast<unsigned long long>(entry.second));
    printf("\n  recovery after a power cycle:");
    for (const auto& entry : tally.recoveries)
        printf(" %s=%llu", entry.first.c_str(), static_cast<unsigned long long>(entry.second));
    printf("\n");
    if (!failed.empty()) {
        printf("  failing seeds:");
        // Lists at most 50 seeds, in the order they failed; the dots below mark that more exist.
        for (size_t i = 0; i < failed.size() && i < 50; ++i)
            printf(" %llu", static_cast<unsigned long long>(failed[i]));
        if (failed.size() > 50) printf(" ...");
        printf("\n  replay one with: %s --seed S\n", command);
    }
    fflush(stdout);
}

// With 0 seeds asked for, run equals seeds, so the first test is what makes that fail.
bool Passed(uint64_t seeds, const Tally& tally) {
    return tally.run > 0 && tally.run == seeds && tally.failed.empty();
}

}  // namespace chaos

/*
 * Turns the campaign's arguments into the options its seed loop runs on. The shared tool reader
 * takes the arguments apart by a list of known options; what it accepts is then checked for
 * repeats and for number ranges. One status carries the verdict throughout: 0 or more is an exit
 * code to hand back, a negative one means go on. Options are filled in as the checks pass, so
 * after a refusal they may be half set.
 */
#include "CommandLine.h"

#include <string>

#include "ToolCommon.h"

namespace chaos {
namespace {

// Reads the value of `name`, when given, as a decimal number from low to high.
bool ReadNumber(const tool::CommandLine& line, const char* name, uint64_t low, uint64_t high, uint64_t& value,
                int& status) {
    // An option that was not given leaves value alone, so the default in CampaignOptions stands.
    // status is written only on a refusal.
    const std::string* text = line.Value(name);
    if (!text || tool::ParseNumber(*text, false, low, high, value)) return true;
    status = tool::Refuse(std::string(name) + " takes a decimal number from " + std::to_string(low) + " to " +
                          std::to_string(high) + ", not " + tool::Quote(*text));
    return false;
}

}  // namespace

int ParseCampaignOptions(int argc, char** argv, const char* program, CampaignOptions& options) {
    tool::Begin(program);
    // The defaults and limits in this text are typed by hand and must change together with
    // CampaignOptions, MostSeeds and LastSeed.
    const std::string usage = "usage: " + std::string(program) +
                              " [--seeds N] [--first S] [--seed S] [--quiet]\n"
                              "  --seeds N  seeds to run, 1 to 100000000 (default 2000)\n"
                              "  --first S  the first seed, 0 to 999999999999999999 (default 1)\n"
                              "  --seed S   only seed S, with its whole story (goes before --seeds and --first)\n"
                              "  --quiet    no progress line every 1000 seeds\n"
                              "Numbers are decimal. Exit status: 0 every seed run held every invariant,\n"
                              "1 a seed failed or the run was interrupted, 2 a wrong argument.\n" +
                              std::string(std::string(program) == "chaos_brannic"
                                              ? "Time invariant: a case whose faults fired ends within the virtual time of\n"
                                                "the same case without them plus, per fault that fired, what\n"
                                                "fpga/BrannicPolicy.h lets a fault cost (its reply bound, the owed-reply\n"
                                                "wait, two retransmission pauses) and three reply latencies.\n"
                                              : "Time invariant: a case whose faults fired ends within the virtual time of\n"
                                                "the same case without them plus, per fault that fired, what\n"
                                                "mcu/ZelvanePolicy.h lets a fault cost (two run-out reply waits, two\n"
                                                "owed-reply waits), one reply latency and the longest late reply's delay.\n"
                                                "A case of two runs is held so when\n"
                                                "its runs ended as they did without faults, else its first run alone.\n");
    tool::CommandLine line;
    int status = tool::ReadCommandLine(argc, argv, usage.c_str(),
                                       {{"--seeds", true}, {"--first", true}, {"--seed", true}, {"--quiet", false}},
                                       0, line);
    if (status >= 0) return status;
    // Each option at most once: a second value is a mistake, not the one meant.
    for (size_t i = 0; i < line.given.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (line.given[i] == line.given[j]) return tool::Refuse(line.given[i] + " is given twice");
    // --seed goes into the same field as --first and is read after it, so it wins: --first 10
    // --seed 7 leaves first at 7, though a bad --first is still refused. The limits also keep
    // first + seeds far below the 64-bit maximum, so the campaign's loop bound cannot wrap.
    if (!ReadNumber(line, "--seeds", 1, MostSeeds, options.seeds, status) ||
        !ReadNumber(line, "--first", 0, LastSeed, options.first, status) ||
        !ReadNumber(line, "--seed", 0, LastSeed, options.first, status))
        return status;
    // This replaces a count from --seeds: --seeds 50 --seed 7 runs seed 7 alone.
    if (line.Has("--seed")) {
        options.seeds = 1;
        options.single = true;
    }
    options.quiet = line.Has("--quiet");
    return -1;
}

}  // namespace chaos

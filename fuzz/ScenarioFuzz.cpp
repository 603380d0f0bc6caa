// The simulator's scenario parser over arbitrary text: a rejection names its
// line; an accepted scenario serializes to text that parses again and
// serializes to the same text.
#include <string>

#include "FuzzSupport.h"
#include "Sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    sim::Scenario scenario;
    std::string error;
    if (!sim::ParseScenario(text, scenario, error)) {
        FUZZ_CHECK(error.compare(0, 5, "line ") == 0);
        return 0;
    }
    std::string once = sim::SerializeScenario(scenario);
    sim::Scenario again;
    std::string againError;
    if (!sim::ParseScenario(once, again, againError)) {
        fprintf(stderr, "serialized scenario does not parse: %s\n%s\n", againError.c_str(), once.c_str());
        abort();
    }
    std::string twice = sim::SerializeScenario(again);
    if (once != twice) {
        fprintf(stderr, "serialization is not stable:\n%s\n----\n%s\n", once.c_str(), twice.c_str());
        abort();
    }
    return 0;
}

// Numbers written as text: the one parser of the kit's C++ for the scenario
// format, the trace format, the build-time tools and the campaign runners.
// Header only and depending on nothing, so that the simulated device, the
// recorder and the tools all include it without linking one another.
#ifndef KIT_NUMBER_TEXT_H
#define KIT_NUMBER_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace numbers {

// A whole decimal number, or with `hexAllowed` also 0x and hex digits (either
// case), from `low` to `high`. No sign, no blank, no suffix; leading zeros are
// decimal (010 is ten, never octal); "0x" alone is no number. On failure
// `value` is left as it was.
inline bool ParseNumber(const char* text, size_t length, bool hexAllowed, uint64_t low, uint64_t high,
                        uint64_t& value) {
    const bool hex = hexAllowed && length > 2 && text[0] == '0' && text[1] == 'x';
    const uint64_t base = hex ? 16 : 10;
    if (length == 0) return false;
    uint64_t number = 0;
    for (size_t at = hex ? 2 : 0; at < length; ++at) {
        const char c = text[at];
        int digit = c >= '0' && c <= '9' ? c - '0' : -1;
        if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        // Beyond `high` already: every further digit only makes it larger.
        if (digit < 0 || static_cast<uint64_t>(digit) > high ||
            number > (high - static_cast<uint64_t>(digit)) / base)
            return false;
        number = number * base + static_cast<uint64_t>(digit);
    }
    if (number < low) return false;
    value = number;
    return true;
}

inline bool ParseNumber(const std::string& text, bool hexAllowed, uint64_t low, uint64_t high, uint64_t& value) {
    return ParseNumber(text.data(), text.size(), hexAllowed, low, high, value);
}

}  // namespace numbers

#endif

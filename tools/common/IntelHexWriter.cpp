/*
 * Builds Intel HEX text by appending records to a caller's string, with data bytes given or drawn
 * from a seeded generator. The generator's state lives in the caller's SampleRandom, so successive
 * calls continue one sequence.
 */
#include "IntelHexWriter.h"

namespace tool {

uint32_t NextState(SampleRandom& random) {
    // Unsigned arithmetic wraps modulo 2^32, the generator's modulus.
    random.state = random.state * 1664525u + 1013904223u;
    return random.state;
}

uint8_t NextByte(SampleRandom& random) { return static_cast<uint8_t>(NextState(random) >> random.byteShift); }

void AppendHexByte(std::string& text, uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    text += digits[value >> 4];
    text += digits[value & 15];
}

void AppendDataRecord(std::string& text, uint32_t address, const uint8_t* data, uint8_t count) {
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF));
    text += ':';
    AppendHexByte(text, count);
    AppendHexByte(text, static_cast<uint8_t>(address >> 8));
    AppendHexByte(text, static_cast<uint8_t>(address & 0xFF));
    AppendHexByte(text, 0x00);
    for (uint8_t i = 0; i < count; ++i) {
        AppendHexByte(text, data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    // Makes all record bytes add up to 0 modulo 256: 0xAB at 0xFBFF sums to 0x2A6, kept as 0xA6,
    // giving 0x5A.
    AppendHexByte(text, static_cast<uint8_t>(0x100 - sum));
    text += '\n';
}

void AppendRandomRecords(std::string& text, SampleRandom& random, uint32_t from, uint32_t to, uint8_t count) {
    // A zero step would never move the address on.
    if (count == 0) return;
    uint8_t data[255];
    for (uint32_t address = from; address + count <= to; address += count) {
        for (uint8_t i = 0; i < count; ++i) data[i] = NextByte(random);
        AppendDataRecord(text, address, data, count);
    }
}

void AppendEndRecord(std::string& text) { text += ":00000001FF\n"; }

}  // namespace tool

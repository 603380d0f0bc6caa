// Intel HEX text as the kit's sample firmwares are written: upper-case
// digits, one LF after each record. And the seeded pseudo-random source their
// code bytes come from, so that the same seed always gives the same text.
#ifndef KIT_TOOLS_INTEL_HEX_WRITER_H
#define KIT_TOOLS_INTEL_HEX_WRITER_H

#include <stdint.h>

#include <string>

namespace tool {

// A linear congruential generator (multiplier 1664525, increment
// 1013904223); each byte drawn is bits byteShift..byteShift+7 of the new state.
struct SampleRandom {
    uint32_t state;
    int byteShift;
};

// Steps the generator; returns its new state.
uint32_t NextState(SampleRandom& random);
uint8_t NextByte(SampleRandom& random);

// Two upper-case hex digits of `value`.
void AppendHexByte(std::string& text, uint8_t value);
// One data record (type 00) of `count` bytes at the 16-bit `address`, with its checksum.
void AppendDataRecord(std::string& text, uint32_t address, const uint8_t* data, uint8_t count);
// Records of `count` drawn bytes each, from `from` on for as long as a whole
// record ends at or before `to`.
void AppendRandomRecords(std::string& text, SampleRandom& random, uint32_t from, uint32_t to, uint8_t count);
// The end-of-file record.
void AppendEndRecord(std::string& text);

}  // namespace tool

#endif

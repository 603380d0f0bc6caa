/*
 * Steps a 64-bit state by a fixed odd constant and scrambles it into each output. Every drawing
 * helper uses exactly one step, whatever its arguments.
 */
#include "Random.h"

namespace chaos {

static uint64_t Mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Rng::Rng(uint64_t seed) : state_(Mix(Mix(seed) + 0x632BE59BD9B4E019ull)) {}

uint64_t Rng::Next() { return Mix(state_ += 0x9E3779B97F4A7C15ull); }

uint32_t Rng::Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

uint32_t Rng::Range(uint32_t lo, uint32_t hi) {
    // The width is computed in 64 bits, so the full range from 0 to 0xFFFFFFFF does not wrap to a
    // divisor of 0.
    return lo + static_cast<uint32_t>(Next() % (static_cast<uint64_t>(hi) - lo + 1));
}

bool Rng::Percent(uint32_t percent) { return Below(100) < percent; }

uint32_t Rng::Weighted(const std::vector<uint32_t>& weights) {
    uint32_t total = 0;
    for (uint32_t w : weights) total += w;
    // The sum must not be 0. With weights 30, 35, 10 and 15, a pick of 40 passes the first,
    // becomes 10 and lands on index 1.
    uint32_t pick = Below(total);
    for (uint32_t i = 0; i < weights.size(); ++i) {
        if (pick < weights[i]) return i;
        pick -= weights[i];
    }
    return static_cast<uint32_t>(weights.size() - 1);
}

}  // namespace chaos

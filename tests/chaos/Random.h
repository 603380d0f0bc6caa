// The campaign's random source: every case, fault and timing of a run is
// drawn from it, so that a seed stands for one run and replays it exactly.
#ifndef KIT_CHAOS_RANDOM_H
#define KIT_CHAOS_RANDOM_H

#include <stdint.h>

#include <vector>

namespace chaos {

// splitmix64: small, fast and the same on every platform.
class Rng {
public:
    // Seeds next to each other give unrelated streams.
    explicit Rng(uint64_t seed);
    uint64_t Next();
    // Uniform in [0, n); n > 0.
    uint32_t Below(uint32_t n);
    // Uniform in [lo, hi].
    uint32_t Range(uint32_t lo, uint32_t hi);
    bool Percent(uint32_t percent);
    // Index drawn by the weights.
    uint32_t Weighted(const std::vector<uint32_t>& weights);

private:
    uint64_t state_;
};

}  // namespace chaos

#endif

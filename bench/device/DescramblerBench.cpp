// The image substitution over one 1 MiB buffer, byte by byte as the programs
// restore their images (ImageDescrambler for Brannic's FPGA image,
// RestoreHexTextByte for Zelvane's firmware text), beside memcpy of the same
// buffer. The bytes-per-second figures give the ratio to memcpy.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "ImageDescrambler.h"

namespace {

const size_t BufferSize = 1 << 20;

// Half Intel HEX text values, half any byte, from a fixed seed.
const std::vector<uint8_t>& StoredBuffer() {
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> bytes(BufferSize);
        uint32_t state = 0x2545F491u;
        for (size_t i = 0; i < bytes.size(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            uint8_t b = static_cast<uint8_t>(state >> 9);
            bytes[i] = (state & 1) ? DescramblerTable[b % 19].stored : b;
        }
        return bytes;
    }();
    return buffer;
}

template <uint8_t (*Restore)(uint8_t)>
void Descramble(benchmark::State& state) {
    const std::vector<uint8_t>& stored = StoredBuffer();
    std::vector<uint8_t> restored(stored.size());
    const uint8_t* in = stored.data();
    uint8_t* out = restored.data();
    const size_t n = stored.size();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) out[i] = Restore(in[i]);
        benchmark::DoNotOptimize(restored.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stored.size()));
}

void Memcpy(benchmark::State& state) {
    const std::vector<uint8_t>& stored = StoredBuffer();
    std::vector<uint8_t> copy(stored.size());
    for (auto _ : state) {
        memcpy(copy.data(), stored.data(), stored.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stored.size()));
}

}  // namespace

BENCHMARK(Memcpy);
BENCHMARK_TEMPLATE(Descramble, ImageDescrambler)->Name("ImageDescrambler");
BENCHMARK_TEMPLATE(Descramble, RestoreHexTextByte)->Name("RestoreHexTextByte");

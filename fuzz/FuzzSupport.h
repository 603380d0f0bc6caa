// Helpers shared by the fuzz targets.
#ifndef KIT_FUZZ_SUPPORT_H
#define KIT_FUZZ_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stddef.h>
#include <stdint.h>

// A copy of the input in an allocation of exactly its size, so that reading
// one byte past the end lands in ASan's red zone. Free with free().
inline uint8_t* CopyToAllocationEnd(const uint8_t* data, size_t size) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (!copy) abort();
    // For an empty input hand out the end of a one-byte block: nothing may be read.
    if (size == 0) return copy + 1;
    memcpy(copy, data, size);
    return copy;
}

inline void FreeCopy(uint8_t* copy, size_t size) { free(size == 0 ? copy - 1 : copy); }

// A broken invariant: say which and stop, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                        \
    do {                                                                             \
        if (!(condition)) {                                                          \
            fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                 \
        }                                                                            \
    } while (0)

#endif

// XXH64, the 64-bit checksum that a Zstandard frame may end with (its low 32
// bits), fed in pieces of any length.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ombrex {

struct Xxh64 {
    uint64_t lanes[4];
    uint64_t total;       // bytes fed so far
    uint8_t pending[32];  // the bytes of an unfinished 32-byte stripe
    uint32_t pendingCount;

    explicit Xxh64(uint64_t seed = 0) { reset(seed); }
    void reset(uint64_t seed = 0);
    void update(const uint8_t* bytes, size_t count);
    // The checksum of everything fed; the state is left as it was.
    uint64_t digest() const;
};

}  // namespace ombrex

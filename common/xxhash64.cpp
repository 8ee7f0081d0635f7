#include "common/xxhash64.h"

#include <cstring>

namespace ombrex {

namespace {

constexpr uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t prime3 = 0x165667B19E3779F9ull;
constexpr uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t prime5 = 0x27D4EB2F165667C5ull;

inline uint64_t rotl(uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // the processors we build for are little-endian
}

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t round(uint64_t lane, uint64_t input) {
    lane += input * prime2;
    return rotl(lane, 31) * prime1;
}

inline uint64_t mergeLane(uint64_t h, uint64_t lane) {
    h ^= round(0, lane);
    return h * prime1 + prime4;
}

// One 32-byte stripe into the four lanes.
inline void stripe(uint64_t* lanes, const uint8_t* p) {
    for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], load64(p + 8 * i));
}

}  // namespace

void Xxh64::reset(uint64_t seed) {
    lanes[0] = seed + prime1 + prime2;
    lanes[1] = seed + prime2;
    lanes[2] = seed;
    lanes[3] = seed - prime1;
    total = 0;
    pendingCount = 0;
}

void Xxh64::update(const uint8_t* bytes, size_t count) {
    total += count;
    if (pendingCount != 0) {
        size_t take = 32 - pendingCount < count ? 32 - pendingCount : count;
        std::memcpy(pending + pendingCount, bytes, take);
        pendingCount += uint32_t(take);
        bytes += take;
        count -= take;
        if (pendingCount < 32) return;
        stripe(lanes, pending);
        pendingCount = 0;
    }
    uint64_t v[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
    for (; count >= 32; bytes += 32, count -= 32) stripe(v, bytes);
    for (int i = 0; i < 4; ++i) lanes[i] = v[i];
    std::memcpy(pending, bytes, count);
    pendingCount = uint32_t(count);
}

uint64_t Xxh64::digest() const {
    uint64_t h;
    if (total >= 32) {
        h = rotl(lanes[0], 1) + rotl(lanes[1], 7) + rotl(lanes[2], 12) + rotl(lanes[3], 18);
        for (uint64_t lane : lanes) h = mergeLane(h, lane);
    } else {
        h = lanes[2] + prime5;  // the seed
    }
    h += total;
    const uint8_t* p = pending;
    uint32_t left = pendingCount;
    for (; left >= 8; p += 8, left -= 8) {
        h ^= round(0, load64(p));
        h = rotl(h, 27) * prime1 + prime4;
    }
    if (left >= 4) {
        h ^= uint64_t(load32(p)) * prime1;
        h = rotl(h, 23) * prime2 + prime3;
        p += 4;
        left -= 4;
    }
    for (; left != 0; ++p, --left) {
        h ^= *p * prime5;
        h = rotl(h, 11) * prime1;
    }
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    h ^= h >> 32;
    return h;
}

}  // namespace ombrex

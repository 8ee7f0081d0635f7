// Little-endian fields in byte buffers: every multi-byte number in a ZIP or PE
// record is stored least significant byte first.
#pragma once
#include <cstdint>
#include <string>

namespace ombrex {

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

// Appends v to out, least significant byte first.
inline void put16(std::string* out, uint32_t v) {
    *out += char(v & 0xFF);
    *out += char((v >> 8) & 0xFF);
}
inline void put32(std::string* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put64(std::string* out, uint64_t v) {
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

}  // namespace ombrex

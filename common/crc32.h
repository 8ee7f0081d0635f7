// The ZIP CRC-32: reflected, polynomial 0xEDB88320.
#pragma once
#include <cstdint>

namespace ombrex {

// Entry i of the CRC table is (crcTableHigh[i] << 16) | crcTableLow[i].
extern const uint16_t crcTableLow[256];
extern const uint16_t crcTableHigh[256];

inline uint32_t crcTableEntry(uint8_t i) {
    return (uint32_t(crcTableHigh[i]) << 16) | crcTableLow[i];
}

// One CRC-32 step of the register with one byte.
inline uint32_t crcStep(uint32_t crc, uint8_t b) {
    return crcTableEntry(uint8_t(crc ^ b)) ^ (crc >> 8);
}

// Folds count bytes into the running CRC (no inversion inside).
uint32_t crc32Update(const uint8_t* bytes, uint16_t count, uint32_t crc);
// The same fold for any length; for callers outside the 16-bit block world.
uint32_t crc32UpdateLong(const uint8_t* bytes, uint64_t count, uint32_t crc);

}  // namespace ombrex

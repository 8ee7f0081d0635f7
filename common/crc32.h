// The ZIP CRC-32: reflected, polynomial 0xEDB88320.
#pragma once
#include <cstddef>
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

// Folds count bytes into the running CRC (no inversion inside), with the
// fastest kernel the processor offers.
uint32_t crc32Update(const uint8_t* bytes, uint32_t count, uint32_t crc);
// The same fold for any length.
uint32_t crc32UpdateLong(const uint8_t* bytes, uint64_t count, uint32_t crc);

// The kernels behind crc32Update, named for tests and benchmarks: eight table
// look-ups per 8 bytes, or carry-less multiplication (PCLMULQDQ), which
// crc32Update takes wherever CPUID reports it.
enum class CrcKernel { Tables, CarrylessMultiply };
bool crcKernelAvailable(CrcKernel kernel);
uint32_t crc32UpdateWith(CrcKernel kernel, const uint8_t* bytes, size_t count, uint32_t crc);

}  // namespace ombrex

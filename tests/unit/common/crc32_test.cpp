// The CRC-32 against its definition and zlib.
#include "common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/random_bytes.h"

namespace ombrex {
namespace {

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Crc32, CheckValuesAndTable) {
    EXPECT_EQ(crcTableEntry(1), 0x77073096u);
    EXPECT_EQ(crcTableEntry(255), 0x2D02EF8Du);
    // Entry i: the remainder of the byte i, bit by bit.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        EXPECT_EQ(crcTableEntry(uint8_t(i)), c) << i;
    }
    const std::string check = "123456789";
    EXPECT_EQ(crc32Update(bytesOf(check), 9, 0xFFFFFFFF) ^ 0xFFFFFFFF, 0xCBF43926u);
    // A count of 0 changes nothing; an empty entry's CRC-32 is 0.
    EXPECT_EQ(crc32Update(bytesOf(check), 0, 0x12345678), 0x12345678u);
    EXPECT_EQ(crc32Update(nullptr, 0, 0xFFFFFFFF) ^ 0xFFFFFFFF, 0u);
}

TEST(Crc32, AgreesWithZlibInBlocksAndWhole) {
    std::string data = test::randomBytes(100000, 1);
    uint32_t want = uint32_t(crc32(0, bytesOf(data), uInt(data.size())));
    uint32_t crc = 0xFFFFFFFF;
    for (size_t at = 0; at < data.size(); at += 8192) {
        size_t n = std::min<size_t>(8192, data.size() - at);
        crc = crc32Update(bytesOf(data) + at, uint16_t(n), crc);
    }
    EXPECT_EQ(crc ^ 0xFFFFFFFF, want);
    EXPECT_EQ(crc32UpdateLong(bytesOf(data), data.size(), 0xFFFFFFFF) ^ 0xFFFFFFFF, want);
}

// Every kernel on every length up to 300 and on random longer ones, from every
// alignment, starting from a register that is not the usual one.
TEST(Crc32, EveryKernelAgreesWithZlibOnLengthsAndAlignments) {
    const std::string data = test::randomBytes(70000, 2);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    const std::string picks = test::randomBytes(64, 3);
    for (size_t i = 0; i + 1 < picks.size(); i += 2)
        lengths.push_back(((uint8_t(picks[i]) << 8) | uint8_t(picks[i + 1])) % 65000 + 300);
    for (CrcKernel kernel : {CrcKernel::Tables, CrcKernel::CarrylessMultiply}) {
        if (!crcKernelAvailable(kernel)) continue;
        for (size_t offset = 0; offset < 16; ++offset) {
            for (size_t n : lengths) {
                const uint8_t* p = bytesOf(data) + offset;
                const uint32_t want = uint32_t(crc32(0x9E3779B9u, p, uInt(n)));
                EXPECT_EQ(crc32UpdateWith(kernel, p, n, ~0x9E3779B9u) ^ 0xFFFFFFFF, want)
                    << "kernel " << int(kernel) << " offset " << offset << " length " << n;
            }
        }
    }
}

}  // namespace
}  // namespace ombrex

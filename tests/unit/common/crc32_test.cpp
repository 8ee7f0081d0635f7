// The CRC-32 against its definition and zlib.
#include "common/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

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

}  // namespace
}  // namespace ombrex

// XXH64: the published values of short inputs, and the same checksum however
// the input is cut into pieces.
#include <gtest/gtest.h>

#include <string>

#include "common/xxhash64.h"

namespace ombrex {
namespace {

uint64_t xxh64Of(const std::string& s) {
    Xxh64 h;
    h.update(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    return h.digest();
}

TEST(Xxh64, KnownValues) {
    EXPECT_EQ(xxh64Of(""), 0xEF46DB3751D8E999ull);
    EXPECT_EQ(xxh64Of("a"), 0xD24EC4F1A98C6E5Bull);
    EXPECT_EQ(xxh64Of("abc"), 0x44BC2CF5AD770999ull);
}

TEST(Xxh64, PiecesOfAnyLengthGiveTheWholesChecksum) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += char(i * 7 + (i >> 3));
    const uint64_t whole = xxh64Of(data);
    for (size_t piece : {1, 3, 7, 8, 31, 32, 33, 100}) {
        SCOPED_TRACE(piece);
        Xxh64 h;
        for (size_t at = 0; at < data.size(); at += piece)
            h.update(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min(piece, data.size() - at));
        EXPECT_EQ(h.digest(), whole);
    }
}

}  // namespace
}  // namespace ombrex

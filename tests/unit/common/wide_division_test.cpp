// 64-bit division without the compiler's helpers: against the compiler's own
// '/' and '%' on the edges of both paths (divisors of 32 bits and wider) and
// on random operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "common/wide_division.h"

namespace ombrex {
namespace {

void expectDivision(uint64_t n, uint64_t d) {
    uint64_t r = 0;
    uint64_t q = divideWide(n, d, &r);
    EXPECT_EQ(q, n / d) << n << " / " << d;
    EXPECT_EQ(r, n % d) << n << " % " << d;
}

TEST(WideDivision, EdgesOfBothPaths) {
    const uint64_t values[] = {0, 1, 2, 3, 7, 10, 100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                               0x100000000ull, 0x100000001ull, 0x1FFFFFFFFull, 0x123456789ABCDEFull,
                               0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0x8000000000000001ull,
                               0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull};
    for (uint64_t n : values)
        for (uint64_t d : values)
            if (d != 0) expectDivision(n, d);
}

TEST(WideDivision, RandomOperandsOfEveryWidth) {
    std::mt19937_64 random(20270103);
    for (int i = 0; i < 20000; ++i) {
        uint64_t n = random() >> (random() % 64);
        uint64_t d = random() >> (random() % 64);
        if (d == 0) d = 1;
        expectDivision(n, d);
    }
}

}  // namespace
}  // namespace ombrex

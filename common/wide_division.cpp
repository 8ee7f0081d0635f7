#include "common/wide_division.h"

namespace ombrex {

namespace {

// (high:low) / d where high < d, so that the quotient fits 32 bits: one divl
// on x86, else the same in plain arithmetic.
uint32_t divideStep(uint32_t high, uint32_t low, uint32_t d, uint32_t* remainder) {
#if defined(__i386__) && defined(__GNUC__)
    uint32_t q, r;
    __asm__("divl %4" : "=a"(q), "=d"(r) : "a"(low), "d"(high), "rm"(d));
    *remainder = r;
    return q;
#else
    uint64_t n = (uint64_t(high) << 32) | low;
    *remainder = uint32_t(n % d);
    return uint32_t(n / d);
#endif
}

}  // namespace

uint64_t divideWide(uint64_t n, uint64_t d, uint64_t* remainder) {
    if ((d >> 32) == 0) {
        // A divisor of 32 bits: two steps of 64 by 32, the high half first.
        uint32_t d32 = uint32_t(d), r = 0;
        uint32_t highQuotient = divideStep(0, uint32_t(n >> 32), d32, &r);
        uint32_t lowQuotient = divideStep(r, uint32_t(n), d32, &r);
        *remainder = r;
        return (uint64_t(highQuotient) << 32) | lowQuotient;
    }
    // A divisor of more than 32 bits: the quotient has at most 32, found a bit
    // at a time from the top. The remainder stays below d; a bit shifted out
    // of it means the doubled value passed 2^64, so d goes into it.
    uint64_t q = 0, r = n >> 32;
    for (int bit = 31; bit >= 0; --bit) {
        bool carry = (r >> 63) != 0;
        r = (r << 1) | ((n >> bit) & 1);
        if (carry || r >= d) {
            r -= d;
            q |= uint64_t(1) << bit;
        }
    }
    *remainder = r;
    return q;
}

}  // namespace ombrex

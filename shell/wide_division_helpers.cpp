// The helpers that the compiler calls for 64-bit '/' and '%' on 32-bit x86,
// over common/wide_division: libgcc's own take 1.7 KiB of the program.
#include <cstdint>

#include "common/wide_division.h"

using ombrex::divideWide;

namespace {

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - uint64_t(v) : uint64_t(v); }

}  // namespace

extern "C" {

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder) {
    uint64_t r;
    uint64_t q = divideWide(n, d, &r);
    if (remainder) *remainder = r;
    return q;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) {
    uint64_t r;
    return divideWide(n, d, &r);
}

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    divideWide(n, d, &r);
    return r;
}

// Signed: the quotient truncated toward zero, the remainder with the sign of n.
int64_t __divdi3(int64_t n, int64_t d) {
    uint64_t r;
    uint64_t q = divideWide(magnitude(n), magnitude(d), &r);
    return (n < 0) != (d < 0) ? int64_t(0 - q) : int64_t(q);
}

int64_t __moddi3(int64_t n, int64_t d) {
    uint64_t r;
    divideWide(magnitude(n), magnitude(d), &r);
    return n < 0 ? int64_t(0 - r) : int64_t(r);
}

}  // extern "C"

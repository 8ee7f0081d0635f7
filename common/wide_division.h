// Division of 64-bit numbers without the compiler's run-time helpers. On a
// 32-bit x86 a 64-bit '/' or '%' is a call into libgcc, whose four helpers
// take 1.7 KiB of the Windows program; the program defines them over this one
// routine instead (shell/wide_division_helpers.cpp).
#pragma once
#include <cstdint>

namespace ombrex {

// n / d, with n % d in *remainder. d is not 0.
uint64_t divideWide(uint64_t n, uint64_t d, uint64_t* remainder);

}  // namespace ombrex

// Reproducible noise for tests: the same seed gives the same bytes everywhere.
#pragma once
#include <cstddef>
#include <string>

namespace ombrex::test {

// n bytes from a Mersenne Twister seeded with seed, one byte per draw.
std::string randomBytes(size_t n, unsigned seed);

}  // namespace ombrex::test

/*
 * Fills a string with the low byte of each draw from a seeded generator.
 */
#include "tests/support/random_bytes.h"

#include <random>

namespace ombrex::test {

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = char(gen());
    return out;
}

}  // namespace ombrex::test

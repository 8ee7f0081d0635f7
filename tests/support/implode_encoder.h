// An encoder of our own for the Imploding method (ZIP method 6), for tests:
// all four settings of flag bits 1 (8192-byte window) and 2 (literal tree),
// and the pieces that hand-built streams need (Shannon-Fano codes, tree
// descriptions).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bit_writer.h"

namespace ombrex::test {

struct ImplodeSettings {
    bool largeWindow = false;  // flag bit 1: 8192-byte window, 7 low distance bits
    bool literalTree = false;  // flag bit 2: literals coded with a third tree
    uint16_t flags() const { return uint16_t((largeWindow ? 2 : 0) | (literalTree ? 4 : 0)); }
};

// One code: its value, most significant bit first in the stream.
struct SfCode {
    uint16_t code = 0;
    uint8_t length = 0;
};

// The Shannon-Fano codes of the Imploding method for code lengths (1 to 16)
// of the symbols 0 .. lengths.size() - 1: sorted by length then symbol, the last
// gets 0 and each earlier one the previous plus one step of the previous length.
std::vector<SfCode> shannonFanoCodes(const std::vector<uint8_t>& lengths);

// Appends the stored description of a tree: a count of bytes, then for each
// run of up to 16 equal lengths the length less 1 (low half) and the run less 1.
void putTreeDescription(BitWriter& out, const std::vector<uint8_t>& lengths);

// Code lengths of at most 16 bits that give every one of frequencies.size()
// symbols a code and form a complete code.
std::vector<uint8_t> limitedCodeLengths(const std::vector<uint32_t>& frequencies);

// The compressed data of an imploded entry for data.
std::string implodeEncode(const std::string& data, const ImplodeSettings& settings);

}  // namespace ombrex::test

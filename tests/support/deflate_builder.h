// Builds deflate streams by hand, block by block and code by code, for tests
// that need streams no deflater would make.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bit_writer.h"

namespace ombrex::test {

// A prefix code given by its code lengths, with the canonical codes of RFC 1951.
struct PrefixCode {
    std::vector<uint8_t> lengths;
    std::vector<uint16_t> codes;
};
PrefixCode canonicalCode(const std::vector<uint8_t>& lengths);
// Lengths of a complete code over the symbols `used` (at least two) out of
// `alphabet` symbols; the others get 0.
std::vector<uint8_t> completeLengths(int alphabet, const std::vector<int>& used);
// The literals 'a' to 'h' and end of block, then `extra`: the symbols of the
// small dynamic blocks of the tests.
std::vector<int> literalsAnd(std::vector<int> extra);

// One step of a dynamic block's code-length sequence: a symbol 0 to 18 and
// the value of its extra bits (16: 2 bits, 17: 3 bits, 18: 7 bits).
struct CodeLengthStep {
    int symbol;
    int extra = 0;
};

class DeflateBuilder {
public:
    // Value in count bits, least significant first.
    void bits(uint32_t value, int count);
    // A Huffman code of length bits, most significant first.
    void code(uint16_t code, int length);
    // Zero bits up to the next byte boundary.
    void align();

    void storedBlock(bool final, const std::string& data);
    void storedHeader(bool final, uint16_t length, uint16_t complement);
    void rawBytes(const std::string& data);

    void fixedHeader(bool final);
    // A literal/length symbol (0 to 287) or a distance symbol (0 to 31) in the
    // fixed codes.
    void fixedSymbol(int symbol);
    void fixedDistanceSymbol(int symbol);
    void fixedLiteral(uint8_t byte) { fixedSymbol(byte); }
    void fixedEnd() { fixedSymbol(256); }
    void fixedMatch(int length, int distance);

    // A dynamic block header with these literal/length and distance lengths;
    // HLIT and HDIST are their counts. Without steps, each length is sent as
    // its own code-length symbol.
    void dynamicHeader(bool final, const std::vector<uint8_t>& literalLengths,
                       const std::vector<uint8_t>& distanceLengths,
                       const std::vector<CodeLengthStep>& steps = {});
    // Symbols and matches of the dynamic block last begun.
    void symbol(int symbol);
    void distanceSymbol(int symbol);
    void match(int length, int distance);
    void end() { symbol(256); }

    // The stream, padded with zero bits to a whole byte.
    std::string finish();

private:
    void lengthAndDistance(int length, int distance, bool fixed);

    BitWriter out_;
    PrefixCode literals_, distances_;
};

// The symbol and extra bits of a match length (3 to 258) or distance (1 to 32768).
void lengthSymbol(int length, int* symbol, int* extraBits, int* extra);
void distanceSymbolOf(int distance, int* symbol, int* extraBits, int* extra);

}  // namespace ombrex::test

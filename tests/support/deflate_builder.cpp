/*
 * Writes deflate blocks piece by piece into one bit writer, leaving it to the caller to make them
 * valid or not. A block header comes first, since it also sets the literal and distance codes that
 * later symbols and matches are written with. Matches are split into a symbol and extra bits by
 * table lookup. Nothing checks the order of calls, and the last block must be marked final by the
 * caller.
 */
#include "tests/support/deflate_builder.h"

namespace ombrex::test {

namespace {

const int lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int distanceBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                              33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                              1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int distanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

PrefixCode fixedLiterals() {
    std::vector<uint8_t> lengths(288);
    for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return canonicalCode(lengths);
}

PrefixCode fixedDistances() { return canonicalCode(std::vector<uint8_t>(32, 5)); }

}  // namespace

// Codes of one length are consecutive numbers handed out in symbol order, and each length starts
// where the shorter ones left off. Lengths 2, 1, 3, 3 give the codes 10, 0, 110 and 111. No length
// may be above 16, the end of the count tables.
PrefixCode canonicalCode(const std::vector<uint8_t>& lengths) {
    PrefixCode c;
    c.lengths = lengths;
    c.codes.assign(lengths.size(), 0);
    int count[17] = {};
    for (uint8_t l : lengths) count[l]++;
    // Length 0 marks an unused symbol. Counting those would shift the first code of every length.
    count[0] = 0;
    int next[17] = {};
    int code = 0;
    for (int bits = 1; bits <= 16; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (size_t i = 0; i < lengths.size(); i++)
        if (lengths[i]) c.codes[i] = uint16_t(next[lengths[i]]++);
    return c;
}

// Takes the smallest k with 2^k >= n and shortens just enough codes to fill the code space. For 9
// symbols k is 4, so 7 get 3 bits and 2 get 4 bits: 7/8 + 2/16 = 1. The symbols listed first in
// used get the shorter codes, and a symbol listed twice would spoil the sum.
std::vector<uint8_t> completeLengths(int alphabet, const std::vector<int>& used) {
    std::vector<uint8_t> lengths(alphabet, 0);
    const int n = int(used.size());
    int k = 0;
    while ((1 << k) < n) k++;
    // 2^k - n symbols one bit shorter, the rest k bits: the code is complete.
    const int shorter = (1 << k) - n;
    for (int i = 0; i < n; i++) lengths[used[i]] = uint8_t(i < shorter ? k - 1 : k);
    return lengths;
}

void DeflateBuilder::bits(uint32_t value, int count) { out_.put(value, count); }

void DeflateBuilder::code(uint16_t code, int length) { out_.putCode(code, length); }

void DeflateBuilder::align() { out_.alignToByte(); }

// The complement is a parameter of its own so that a test can send one that doesn't match the
// length.
void DeflateBuilder::storedHeader(bool final, uint16_t length, uint16_t complement) {
    bits(final ? 1 : 0, 1);
    bits(0, 2);
    align();
    bits(length, 16);
    bits(complement, 16);
}

void DeflateBuilder::rawBytes(const std::string& data) { out_.putBytes(data); }

void DeflateBuilder::storedBlock(bool final, const std::string& data) {
    // A length of 5 is sent with the complement 0xFFFA. The field has 16 bits, so data must not
    // exceed 65535 bytes.
    storedHeader(final, uint16_t(data.size()), uint16_t(~data.size()));
    rawBytes(data);
}

void DeflateBuilder::fixedHeader(bool final) {
    bits(final ? 1 : 0, 1);
    bits(1, 2);
    // Storing the fixed codes as the current ones lets symbol and match work in a fixed block too.
    literals_ = fixedLiterals();
    distances_ = fixedDistances();
}

void DeflateBuilder::fixedSymbol(int s) {
    // Kept apart from literals_, so fixed symbols can be written whatever block was begun last.
    static const PrefixCode fixed = fixedLiterals();
    code(fixed.codes[s], fixed.lengths[s]);
}

// All 32 fixed distance codes have 5 bits, which makes each code equal to its symbol number.
void DeflateBuilder::fixedDistanceSymbol(int s) { code(uint16_t(s), 5); }

void DeflateBuilder::fixedMatch(int length, int distance) { lengthAndDistance(length, distance, true); }

void DeflateBuilder::dynamicHeader(bool final, const std::vector<uint8_t>& literalLengths,
                                   const std::vector<uint8_t>& distanceLengths,
                                   const std::vector<CodeLengthStep>& steps) {
    bits(final ? 1 : 0, 1);
    bits(2, 2);
    // The vectors need at least 257 and 1 entries; with fewer, the unsigned subtraction would
    // wrap.
    bits(uint32_t(literalLengths.size() - 257), 5);
    bits(uint32_t(distanceLengths.size() - 1), 5);
    bits(19 - 4, 4);
    // A complete code over all 19 code-length symbols: 13 of 4 bits, 6 of 5.
    std::vector<uint8_t> clLengths(19);
    // The code is complete because 13/16 + 6/32 = 1, and each length fits the 3 bits it is sent
    // in.
    for (int i = 0; i < 19; i++) clLengths[i] = i < 13 ? 4 : 5;
    const PrefixCode cl = canonicalCode(clLengths);
    for (int i = 0; i < 19; i++) bits(clLengths[codeLengthOrder[i]], 3);

    std::vector<CodeLengthStep> sequence = steps;
    // Given steps are written as they are, even if they don't add up to the lengths above. That
    // allows repeat codes as well as faulty sequences.
    if (sequence.empty()) {
        for (uint8_t l : literalLengths) sequence.push_back({l});
        for (uint8_t l : distanceLengths) sequence.push_back({l});
    }
    for (const CodeLengthStep& step : sequence) {
        code(cl.codes[step.symbol], cl.lengths[step.symbol]);
        if (step.symbol == 16) bits(step.extra, 2);
        if (step.symbol == 17) bits(step.extra, 3);
        if (step.symbol == 18) bits(step.extra, 7);
    }
    literals_ = canonicalCode(literalLengths);
    distances_ = canonicalCode(distanceLengths);
}

void DeflateBuilder::symbol(int s) { code(literals_.codes[s], literals_.lengths[s]); }

void DeflateBuilder::distanceSymbol(int s) { code(distances_.codes[s], distances_.lengths[s]); }

void DeflateBuilder::match(int length, int distance) { lengthAndDistance(length, distance, false); }

// The order is fixed by the format: length symbol, its extra bits, distance symbol, its extra
// bits.
void DeflateBuilder::lengthAndDistance(int length, int distance, bool fixed) {
    int sym, extraBits, extra;
    lengthSymbol(length, &sym, &extraBits, &extra);
    if (fixed)
        fixedSymbol(sym);
    else
        symbol(sym);
    bits(uint32_t(extra), extraBits);
    distanceSymbolOf(distance, &sym, &extraBits, &extra);
    if (fixed)
        fixedDistanceSymbol(sym);
    else
        distanceSymbol(sym);
    bits(uint32_t(extra), extraBits);
}

std::string DeflateBuilder::finish() { return out_.bytes(); }

void lengthSymbol(int length, int* symbol, int* extraBits, int* extra) {
    // Searching down from the top finds the largest base not above length. Length 20 gives base
    // 19, symbol 269 and 2 extra bits holding 1, while 257 gives symbol 284 with 30 in its 5 bits.
    int i = 28;
    while (i > 0 && lengthBase[i] > length) i--;
    // 258 has a symbol of its own (285).
    *symbol = 257 + i;
    *extraBits = lengthExtra[i];
    *extra = length - lengthBase[i];
}

void distanceSymbolOf(int distance, int* symbol, int* extraBits, int* extra) {
    // Distance 100 gives base 97, so symbol 13 with 5 extra bits holding 3.
    int i = 29;
    while (i > 0 && distanceBase[i] > distance) i--;
    *symbol = i;
    *extraBits = distanceExtra[i];
    *extra = distance - distanceBase[i];
}

std::vector<int> literalsAnd(std::vector<int> extra) {
    std::vector<int> used;
    for (int c = 'a'; c <= 'h'; c++) used.push_back(c);
    used.push_back(256);
    for (int s : extra) used.push_back(s);
    return used;
}

}  // namespace ombrex::test

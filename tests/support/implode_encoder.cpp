/*
 * Compresses data in two passes, because the trees stand before the data they describe. The first
 * pass cuts the data into literals and matches and counts the symbols they will need; the counts
 * become code lengths, and the lengths become codes. The second pass writes the tree descriptions
 * and then the tokens. Both passes must map a length or distance to its symbol in the same way, or
 * the codes would no longer fit the counts.
 */
#include "tests/support/implode_encoder.h"

#include <algorithm>
#include <functional>
#include <queue>

#include "tests/support/match_finder.h"

namespace ombrex::test {

std::vector<SfCode> shannonFanoCodes(const std::vector<uint8_t>& lengths) {
    std::vector<uint32_t> order(lengths.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return lengths[a] < lengths[b]; });
    // Codes left-aligned in 16 bits, from the longest (last) record up.
    std::vector<SfCode> codes(lengths.size());
    // The step added is still that of the previously coded symbol, since increment changes only
    // after the addition. Lengths {1, 2, 2} run from the last symbol back: 0x0000 gives 00, 0x4000
    // gives 01 and 0x8000, cut to one bit, gives 1.
    uint32_t code = 0, increment = 0, lastLength = 0;
    for (size_t k = order.size(); k-- > 0;) {
        uint32_t symbol = order[k];
        code += increment;
        if (lengths[symbol] != lastLength) {
            lastLength = lengths[symbol];
            increment = 1u << (16 - lastLength);
        }
        codes[symbol] = SfCode{uint16_t((code & 0xFFFF) >> (16 - lengths[symbol])), lengths[symbol]};
    }
    return codes;
}

void putTreeDescription(BitWriter& out, const std::vector<uint8_t>& lengths) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 1;
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        // Both halves hold their value less 1, so lengths and runs of 1 to 16 fit four bits each.
        // Three lengths of 5 become 4 | (2 << 4), which is 0x24.
        bytes.push_back(uint8_t((lengths[i] - 1) | ((run - 1) << 4)));
        i += run;
    }
    // The count is also stored less 1, so there must be at least one length and at most 256 runs.
    out.put(uint32_t(bytes.size() - 1), 8);
    for (uint8_t b : bytes) out.put(b, 8);
}

namespace {

// Huffman code lengths over every symbol (each counted at least once).
std::vector<uint8_t> huffmanLengths(const std::vector<uint32_t>& frequencies) {
    const size_t n = frequencies.size();
    std::vector<uint64_t> weight(2 * n);
    std::vector<int> parent(2 * n, -1);
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    for (size_t i = 0; i < n; ++i) {
        // A symbol that does not occur still weighs 1, so it joins the tree and gets a code. Equal
        // weights are ordered by index, which keeps the result the same from run to run.
        weight[i] = std::max<uint32_t>(frequencies[i], 1);
        heap.push({weight[i], int(i)});
    }
    int next = int(n);
    while (heap.size() > 1) {
        Item a = heap.top();
        heap.pop();
        Item b = heap.top();
        heap.pop();
        weight[next] = a.first + b.first;
        parent[a.second] = parent[b.second] = next;
        heap.push({weight[next], next});
        ++next;
    }
    std::vector<uint8_t> lengths(n);
    for (size_t i = 0; i < n; ++i) {
        int depth = 0;
        // The root alone has parent -1, so the steps up to it are the code length. A lone symbol
        // is itself the root, and its depth of 0 is raised to 1.
        for (int p = parent[i]; p >= 0; p = parent[p]) ++depth;
        lengths[i] = uint8_t(std::max(depth, 1));
    }
    return lengths;
}

}  // namespace

std::vector<uint8_t> limitedCodeLengths(const std::vector<uint32_t>& frequencies) {
    std::vector<uint32_t> f = frequencies;
    for (;;) {
        std::vector<uint8_t> lengths = huffmanLengths(f);
        if (*std::max_element(lengths.begin(), lengths.end()) <= 16) return lengths;
        // Halving shrinks the large counts while the 1 added keeps every count above zero: 1000
        // and 10 become 501 and 6. Repeated rounds bring all counts down to 1 or 2, where the tree
        // is nearly level, so the loop ends.
        for (uint32_t& x : f) x = x / 2 + 1;  // flatter counts give shorter codes
    }
}

namespace {

struct Token {
    bool literal;
    uint8_t byte;       // literal
    uint32_t length;    // match
    uint32_t distance;  // match
};

}  // namespace

std::string implodeEncode(const std::string& data, const ImplodeSettings& settings) {
    const uint32_t windowSize = settings.largeWindow ? 8192 : 4096;
    const uint32_t lowBits = settings.largeWindow ? 7 : 6;
    const uint32_t minLength = settings.literalTree ? 3 : 2;
    // Length symbols 0 to 62 stand for themselves; 63 adds an extra byte of 0 to 255. This makes
    // the longest match 321 bytes with a literal tree and 320 without.
    const uint32_t maxLength = minLength + 63 + 255;

    MatchFinder finder(data, windowSize);
    std::vector<Token> tokens;
    std::vector<uint32_t> literalFreq(256), lengthFreq(64), distanceFreq(64);
    auto any = [](uint32_t, uint32_t) { return true; };
    for (uint32_t pos = 0; pos < finder.dataSize();) {
        Match m = finder.longest(pos, minLength, maxLength, any);
        if (m.length == 0) {
            tokens.push_back(Token{true, finder.at(pos), 0, 0});
            ++literalFreq[finder.at(pos)];
            finder.insertData(pos++);
            continue;
        }
        tokens.push_back(Token{false, 0, m.length, m.distance});
        ++lengthFreq[std::min<uint32_t>(m.length - minLength, 63)];
        ++distanceFreq[(m.distance - 1) >> lowBits];
        // Positions go in only after their own search, otherwise a position would find itself at
        // distance 0. Every byte of the match is added, so later matches can start inside it.
        for (uint32_t i = 0; i < m.length; ++i) finder.insertData(pos++);
    }

    const std::vector<uint8_t> literalLengths = limitedCodeLengths(literalFreq);
    const std::vector<uint8_t> lengthLengths = limitedCodeLengths(lengthFreq);
    const std::vector<uint8_t> distanceLengths = limitedCodeLengths(distanceFreq);
    const std::vector<SfCode> literalCodes = shannonFanoCodes(literalLengths);
    const std::vector<SfCode> lengthCodes = shannonFanoCodes(lengthLengths);
    const std::vector<SfCode> distanceCodes = shannonFanoCodes(distanceLengths);

    BitWriter out;
    if (settings.literalTree) putTreeDescription(out, literalLengths);
    putTreeDescription(out, lengthLengths);
    putTreeDescription(out, distanceLengths);
    for (const Token& t : tokens) {
        if (t.literal) {
            out.put(1, 1);
            if (settings.literalTree)
                out.putCode(literalCodes[t.byte].code, literalCodes[t.byte].length);
            else
                out.put(t.byte, 8);
            continue;
        }
        // Distances are coded less 1, split into plain low bits and a tree symbol below 64. With
        // the small window, distance 300 gives 299: low bits 43, symbol 4.
        uint32_t d = t.distance - 1;
        uint32_t lengthSymbol = std::min<uint32_t>(t.length - minLength, 63);
        out.put(0, 1);
        out.put(d & ((1u << lowBits) - 1), int(lowBits));
        out.putCode(distanceCodes[d >> lowBits].code, distanceCodes[d >> lowBits].length);
        out.putCode(lengthCodes[lengthSymbol].code, lengthCodes[lengthSymbol].length);
        // The extra byte follows symbol 63 even when it is 0. With a minimum of 3, length 100
        // leaves 97, so the byte is 34.
        if (lengthSymbol == 63) out.put(t.length - minLength - 63, 8);
    }
    return out.bytes();
}

}  // namespace ombrex::test

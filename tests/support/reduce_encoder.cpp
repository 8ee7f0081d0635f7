/*
 * Compresses in two stages: reduceExpand turns the data into literals and copy sequences, and
 * followerCode codes that stream by what tends to follow each byte. followerCode counts the pairs
 * and picks the sets, then leaves the bit output to followerCodeWith, which also takes sets made
 * by a caller.
 */
#include "tests/support/reduce_encoder.h"

#include <algorithm>
#include <array>

#include "tests/support/bit_writer.h"
#include "tests/support/match_finder.h"

namespace ombrex::test {

namespace {

constexpr uint8_t dle = 144;

// Bits of an index into a set of n: the smallest B of at least 1 with 2^B >= n.
int indexBits(size_t n) {
    // Starting at 1 makes a set of one still spend an index bit; 32 followers take 5 bits, 33 take
    // 6.
    int b = 1;
    while ((size_t(1) << b) < n) ++b;
    return b;
}

}  // namespace

std::string reduceExpand(const std::string& data, const ReduceSettings& settings) {
    const int factor = settings.factor;
    const uint32_t windowSize = 256u << factor;
    const uint32_t lengthMask = (1u << (8 - factor)) - 1;
    // The extra length byte L adds at most 255, and lengths are stored less 3: factor 1 reaches
    // 127 + 255 + 3 = 385.
    const uint32_t maxLength = lengthMask + 255 + 3;
    // 144 followed by 0 is a literal 144, so a copy of 3 bytes from 256 or
    // fewer back has no sequence.
    auto codable = [](uint32_t length, uint32_t distance) { return length > 3 || distance > 256; };

    MatchFinder finder(data, windowSize);
    std::string out;
    for (uint32_t pos = 0; pos < finder.dataSize();) {
        Match m;
        if (settings.matches) m = finder.longest(pos, 3, maxLength, codable);
        if (m.length == 0) {
            uint8_t b = finder.at(pos);
            out += char(b);
            if (b == dle) out += '\0';
            finder.insertData(pos++);
            continue;
        }
        uint32_t length = m.length - 3;
        uint32_t d = m.distance - 1;
        // The top factor bits of C hold the high part of the distance. With factor 1, length 10 at
        // distance 300 gives length 7 and d 0x12B, so the sequence is 144, 0x87, 0x2B.
        uint32_t high = (d >> 8) << (8 - factor);
        out += char(dle);
        if (length < lengthMask) {
            out += char(high | length);
        } else {
            // A full length field announces L: with factor 1, a copy of 200 bytes stores 127 here
            // and 197 - 127 = 70 next.
            out += char(high | lengthMask);
            out += char(length - lengthMask);
        }
        out += char(d & 0xFF);
        for (uint32_t i = 0; i < m.length; ++i) finder.insertData(pos++);
    }
    return out;
}

std::string followerCodeWith(const std::string& stream, const std::vector<std::string>& followers) {
    BitWriter out;
    // The sets go out from byte 255 down to 0, each count in 6 bits, so followers needs 256 sets
    // of at most 63 bytes.
    for (int b = 255; b >= 0; --b) {
        out.put(uint32_t(followers[b].size()), 6);
        for (char f : followers[b]) out.put(uint8_t(f), 8);
    }
    uint8_t last = 0;
    for (char ch : stream) {
        uint8_t c = uint8_t(ch);
        const std::string& set = followers[last];
        // An empty set costs no flag bit. Otherwise 0 leads an index and 1 a plain byte: with 32
        // followers a hit takes 6 bits, a miss 9.
        if (set.empty()) {
            out.put(c, 8);
        } else if (size_t at = set.find(char(c)); at != std::string::npos) {
            out.put(0, 1).put(uint32_t(at), indexBits(set.size()));
        } else {
            out.put(1, 1).put(c, 8);
        }
        last = c;
    }
    return out.bytes();
}

std::string followerCode(const std::string& stream, uint32_t maxFollowers,
                         std::vector<std::string>* followers) {
    std::vector<std::array<uint32_t, 256>> pairs(256);
    for (auto& row : pairs) row.fill(0);
    // Counting starts from byte 0 as the coding does, so the first byte counts towards the set
    // that will code it.
    uint8_t last = 0;
    for (char ch : stream) {
        ++pairs[last][uint8_t(ch)];
        last = uint8_t(ch);
    }
    std::vector<std::string> sets(256);
    for (int b = 0; b < 256; ++b) {
        std::vector<int> order;
        for (int f = 0; f < 256; ++f)
            if (pairs[b][f]) order.push_back(f);
        // Most frequent first, so the cut below drops the rarest; ties stay in ascending byte
        // order, which keeps the output repeatable.
        std::stable_sort(order.begin(), order.end(),
                         [&](int x, int y) { return pairs[b][x] > pairs[b][y]; });
        if (order.size() > maxFollowers) order.resize(maxFollowers);
        for (int f : order) sets[b] += char(f);
    }
    if (followers) *followers = sets;
    return followerCodeWith(stream, sets);
}

std::string reduceEncode(const std::string& data, const ReduceSettings& settings) {
    return followerCode(reduceExpand(data, settings), settings.maxFollowers);
}

}  // namespace ombrex::test

// Decoding trees: built from code lengths, walked over hand-built bit streams.
#include "methods/decoding_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "methods/lookup_table.h"
#include "methods/stream.h"
#include "tests/support/bit_writer.h"

namespace ombrex {
namespace {

using test::BitWriter;
using test::StreamFeed;
using test::feedContext;

// The canonical codes of RFC 1951 (section 3.2.2) for lengths[symbol]; a set
// that is incomplete gets its codes all the same, the highest values unused.
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths) {
    uint32_t count[40] = {};
    for (uint8_t l : lengths) count[l]++;
    count[0] = 0;
    uint32_t next[40] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 40; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) codes[s] = next[lengths[s]]++;
    return codes;
}

struct Tree {
    DecodingTree* tree = nullptr;
    explicit Tree(const std::vector<uint8_t>& lengths) {
        std::vector<LengthRecord> records;
        for (size_t s = 0; s < lengths.size(); ++s) records.push_back({uint16_t(s), lengths[s]});
        tree = buildDecodingTree(records.data(), uint16_t(records.size()));
    }
    ~Tree() { freeDecodingTree(tree); }
};

// Bits consumed so far, for a stream that the first fill took whole.
uint64_t bitsUsed() {
    return uint64_t(feedContext().stream.readPos - feedContext().stream.inputBuffer) * 8 + feedContext().stream.bitCount;
}

// Writes every symbol of the set twice (in symbol order, then backwards), with
// the code as inflate (bitSense 1: the canonical code) or explode (bitSense 0:
// its complement) reads it, and decodes them all.
void expectEverySymbolDecodes(const std::vector<uint8_t>& lengths, uint8_t bitSense) {
    std::vector<uint32_t> codes = canonicalCodes(lengths);
    std::vector<uint16_t> order;
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) order.push_back(uint16_t(s));
    for (size_t i = order.size(); i-- > 0;) order.push_back(order[i]);
    BitWriter w;
    for (uint16_t s : order) {
        uint32_t code = bitSense ? codes[s] : ~codes[s] & ((1u << lengths[s]) - 1);
        w.putCode(code, lengths[s]);
        w.put(0x5, 3);  // a plain read between two symbols
    }
    Tree t(lengths);
    ASSERT_NE(t.tree, nullptr);
    StreamFeed feed(w.bytes());
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), feedContext().stream.compressedSize), ResultCode::Ok);
    for (uint16_t s : order) {
        uint16_t got = 0xFFFF;
        ASSERT_EQ(decodeSymbol(feedContext(), t.tree, bitSense, &got), ResultCode::Ok) << "symbol " << s;
        ASSERT_EQ(got, s);
        uint16_t v;
        ASSERT_EQ(readShortBits(feedContext(), &v, 3), ResultCode::Ok);
        ASSERT_EQ(v, 5) << "after symbol " << s;
    }
}

std::vector<uint8_t> fixedLiteralLengths() {
    std::vector<uint8_t> l(288);
    for (int i = 0; i < 288; ++i) l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}

TEST(DecodingTree, FixedCodesOfDeflateDecodeEverySymbol) {
    // The fixed literal/length code makes a stream of several refills.
    expectEverySymbolDecodes(fixedLiteralLengths(), 1);
    expectEverySymbolDecodes(std::vector<uint8_t>(32, 5), 1);
}

TEST(DecodingTree, CompleteSetsDecodeAsInflateAndExplodeRead) {
    const std::vector<std::vector<uint8_t>> sets = {
        {1, 1},
        {2, 1, 3, 3},
        {3, 3, 3, 3, 3, 2, 4, 4},  // RFC 1951's example
        {0, 4, 4, 0, 3, 3, 3, 2, 2},
        // Explode's longest: 16 bits.
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(testing::PrintToString(set));
        expectEverySymbolDecodes(set, 1);
        expectEverySymbolDecodes(set, 0);
    }
}

TEST(DecodingTree, IncompleteSetsDecodeTheirCodes) {
    // The single distance code of deflate, and sets with unused codes at one
    // or several lengths, as old implode encoders leave them.
    const std::vector<std::vector<uint8_t>> sets = {
        {1},
        {0, 0, 1, 0},
        {1, 2},
        {2, 2},
        {3},
        {1, 3, 3},
        {2, 2, 3, 4, 5, 6, 7, 8},
        {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    };
    for (const auto& set : sets) {
        SCOPED_TRACE(testing::PrintToString(set));
        expectEverySymbolDecodes(set, 1);
        expectEverySymbolDecodes(set, 0);
    }
}

// Decodes one walk over `bits` (written with put, first bit first) and returns
// its result and how many bits it used.
std::pair<ResultCode, uint64_t> walk(const DecodingTree* tree, uint8_t bitSense, uint32_t bits,
                                     int width, uint16_t* symbol) {
    BitWriter w;
    w.put(bits, width);
    w.put(0, 32);
    StreamFeed feed(w.bytes());
    EXPECT_TRUE(feed.ok());
    EXPECT_EQ(initInput(feedContext(), feedContext().stream.compressedSize), ResultCode::Ok);
    ResultCode rc = decodeSymbol(feedContext(), tree, bitSense, symbol);
    return {rc, bitsUsed()};
}

TEST(DecodingTree, UnusedCodesAndEmptySetsEndWithCrcError) {
    uint16_t sym;
    {
        // One code of length 1: inflate reads it as bit 0, a bit 1 is invalid.
        Tree t({1});
        EXPECT_EQ(walk(t.tree, 1, 0, 1, &sym).first, ResultCode::Ok);
        EXPECT_EQ(sym, 0);
        EXPECT_EQ(walk(t.tree, 1, 1, 1, &sym).first, ResultCode::CrcError);
    }
    {
        // Codes 0 and 10; 11 is unused.
        Tree t({1, 2});
        auto [rc, used] = walk(t.tree, 1, 0x3, 2, &sym);
        EXPECT_EQ(rc, ResultCode::CrcError);
        EXPECT_LE(used, 2u);
    }
    // Over-full sets: every walk still ends within the longest length.
    for (const std::vector<uint8_t>& over :
         {std::vector<uint8_t>{1, 1, 1}, std::vector<uint8_t>{1, 1, 2, 2}, std::vector<uint8_t>(9, 3)}) {
        SCOPED_TRACE(testing::PrintToString(over));
        Tree t(over);
        ASSERT_NE(t.tree, nullptr);
        for (uint32_t bits = 0; bits < 8; ++bits) {
            auto [rc, used] = walk(t.tree, 1, bits, 3, &sym);
            EXPECT_LE(used, t.tree->maxLength);
            if (rc == ResultCode::Ok) {
                EXPECT_LT(sym, over.size());
            } else {
                EXPECT_EQ(rc, ResultCode::CrcError);
            }
        }
    }
    for (const std::vector<uint8_t>& none : {std::vector<uint8_t>{}, std::vector<uint8_t>{0, 0, 0}}) {
        Tree t(none);
        ASSERT_NE(t.tree, nullptr);
        auto [rc, used] = walk(t.tree, 1, 0, 16, &sym);
        EXPECT_EQ(rc, ResultCode::CrcError);
        EXPECT_LE(used, 1u);
    }
}

TEST(DecodingTree, WalksOverAnySetEndWithinTheLongestLength) {
    // Random sets, over-full ones included: every walk ends after at most
    // maxLength bits with a symbol of the set or CrcError, and never reads a
    // node outside the tree (the sanitizer build checks the reads). Each walk
    // starts afresh on 8 bytes of its own: 4 random, 4 zero.
    constexpr int rounds = 300, walksPerSet = 8;
    std::mt19937 gen(11);
    BitWriter w;
    for (int i = 0; i < rounds * walksPerSet; ++i) w.put(gen(), 32).put(0, 32);
    StreamFeed feed(w.bytes());
    ASSERT_TRUE(feed.ok());
    for (int round = 0; round < rounds; ++round) {
        size_t count = 1 + gen() % 40;
        std::vector<uint8_t> lengths(count);
        uint8_t top = uint8_t(1 + gen() % 16);
        for (uint8_t& l : lengths) l = uint8_t(gen() % (top + 1));
        Tree t(lengths);
        ASSERT_NE(t.tree, nullptr);
        uint8_t maxLen = 0;
        for (uint8_t l : lengths) maxLen = l > maxLen ? l : maxLen;
        EXPECT_EQ(t.tree->maxLength, maxLen);
        for (int i = 0; i < walksPerSet; ++i) {
            int at = 8 * (round * walksPerSet + i);
            feedContext().source.position = uint64_t(at);
            ASSERT_EQ(initInput(feedContext(), 8), ResultCode::Ok);
            uint16_t sym = 0xFFFF;
            ResultCode rc = decodeSymbol(feedContext(), t.tree, uint8_t(i & 1), &sym);
            EXPECT_LE(bitsUsed(), maxLen);
            if (rc == ResultCode::Ok) {
                ASSERT_LT(sym, count);
                EXPECT_NE(lengths[sym], 0);
            } else {
                EXPECT_EQ(rc, ResultCode::CrcError);
            }
        }
    }
}

TEST(DecodingTree, SortsTheRecordsByLengthThenSignedSymbol) {
    std::vector<LengthRecord> records = {
        {5, 2}, {0x8001, 2}, {3, 1}, {1, 0}, {0xFFFF, 2}, {2, 2},
    };
    DecodingTree* tree = buildDecodingTree(records.data(), uint16_t(records.size()));
    ASSERT_NE(tree, nullptr);
    freeDecodingTree(tree);
    const std::vector<std::pair<uint16_t, uint8_t>> want = {
        {1, 0}, {3, 1}, {0x8001, 2}, {0xFFFF, 2}, {2, 2}, {5, 2},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(records[i].symbol, want[i].first) << i;
        EXPECT_EQ(records[i].length, want[i].second) << i;
    }
}

TEST(DecodingTree, WalkContinuesAcrossRefills) {
    // Symbols of the fixed code back to back over several 4096-byte refills,
    // with odd plain reads in between: the walk and the reads share the state.
    std::vector<uint8_t> lengths = fixedLiteralLengths();
    std::vector<uint32_t> codes = canonicalCodes(lengths);
    std::mt19937 gen(13);
    std::vector<std::pair<uint16_t, uint16_t>> items;
    BitWriter w;
    while (w.bitCount() < 20000 * 8) {
        uint16_t s = uint16_t(gen() % 288);
        uint16_t extra = uint16_t(gen() % 32);
        items.push_back({s, extra});
        w.putCode(codes[s], lengths[s]);
        w.put(extra, 5);
    }
    Tree t(lengths);
    StreamFeed feed(w.bytes());
    ASSERT_TRUE(feed.ok());
    ASSERT_EQ(initInput(feedContext(), feedContext().stream.compressedSize), ResultCode::Ok);
    for (size_t i = 0; i < items.size(); ++i) {
        uint16_t s, v;
        ASSERT_EQ(decodeSymbol(feedContext(), t.tree, 1, &s), ResultCode::Ok) << i;
        ASSERT_EQ(s, items[i].first) << i;
        ASSERT_EQ(readShortBits(feedContext(), &v, 5), ResultCode::Ok);
        ASSERT_EQ(v, items[i].second) << i;
    }
}

// The bits of `code`, lowest first, for the reference walk.
struct CodeBits {
    uint32_t code;
    uint32_t used = 0;
    ResultCode takeBit(uint32_t* bit) {
        *bit = (code >> used++) & 1;
        return ResultCode::Ok;
    }
};

uint32_t symbolEntry(uint32_t symbol) { return entry::make(entry::Symbol, symbol, 0, 0); }

// The entry that `code` (its first bit lowest) reaches in a table, through a
// subtable where it leads to one, and the bits it takes in all.
uint32_t entryOf(const LookupTable& table, uint32_t code, uint32_t* used) {
    uint32_t e = table.entries[code & ((1u << table.bits) - 1)];
    *used = 0;
    if (entry::kind(e) == entry::Subtable) {
        *used = entry::used(e);
        e = table.entries[entry::value(e) + ((code >> *used) & ((1u << entry::extra(e)) - 1))];
    }
    *used += entry::used(e);
    return e;
}

// The lookup tables against the bit-by-bit walk, on random length sets
// (complete, incomplete and over-full), for both bit senses and main tables
// of several sizes: every value of the next maxLength bits gives the same
// symbol after the same bits, or a failure where the walk fails.
TEST(LookupTables, AgreeWithTheWalkOnEverySetAndEveryCode) {
    std::mt19937 gen(5);
    int complete = 0, incomplete = 0, overFull = 0;
    for (int round = 0; round < 300; ++round) {
        const uint32_t count = 2 + gen() % 39;
        const uint32_t longest = 1 + gen() % 12;
        std::vector<uint8_t> lengths(count);
        if (round % 2) {
            for (uint8_t& l : lengths) l = uint8_t(gen() % (longest + 1));
        } else {
            // A complete set, made by splitting a code in two until there
            // are `count` of them, the longest of 12 bits.
            lengths.assign(1, 0);
            while (lengths.size() < count) {
                const size_t at = gen() % lengths.size();
                if (lengths[at] == 12) continue;
                ++lengths[at];
                lengths.insert(lengths.begin() + long(gen() % (lengths.size() + 1)), lengths[at]);
            }
        }
        uint64_t kraft = 0;  // in units of 2^-12
        for (uint8_t l : lengths)
            if (l) kraft += uint64_t(1) << (12 - l);
        (kraft == 4096 ? complete : kraft < 4096 ? incomplete : overFull)++;
        Tree t(lengths);
        ASSERT_NE(t.tree, nullptr);
        const uint32_t maxLength = t.tree->maxLength;
        for (uint32_t firstBit : {0u, 1u}) {
            for (uint32_t mainBits : {3u, 6u, 10u}) {
                SCOPED_TRACE("round " + std::to_string(round) + " sense " + std::to_string(firstBit) + " bits " +
                             std::to_string(mainBits));
                std::vector<uint32_t> storage(LookupTable::capacity(count, maxLength, mainBits));
                LookupTable table;
                ASSERT_TRUE(table.build(t.tree, firstBit, mainBits, symbolEntry, storage.data(),
                                        uint32_t(storage.size())));
                // Inflate's tables come from the lengths alone wherever the
                // set is not over-full, and must decode as the tree's do.
                // The room starts as stale links to a subtable, as a context's
                // room holds what the last entry left.
                std::vector<uint32_t> canonicalStorage(storage.size(), entry::make(entry::Subtable, 0, 0, 0));
                LookupTable canonical;
                std::vector<LengthRecord> records(count);
                for (uint32_t i = 0; i < count; ++i) records[i] = LengthRecord{uint16_t(i), lengths[i]};
                const LookupTable::Canonical made =
                    canonical.buildCanonical(records.data(), count, mainBits, symbolEntry, canonicalStorage.data(),
                                             uint32_t(canonicalStorage.size()));
                ASSERT_EQ(made, kraft > 4096 ? LookupTable::Canonical::NotCanonical : LookupTable::Canonical::Built);
                for (uint32_t code = 0; code < (1u << maxLength); ++code) {
                    CodeBits walk{code};
                    uint32_t symbol = 0;
                    const ResultCode rc = walkTree(t.tree, 0, maxLength, firstBit, walk, &symbol);
                    uint32_t used = 0;
                    const uint32_t e = entryOf(table, code, &used);
                    if (rc == ResultCode::Ok) {
                        ASSERT_EQ(entry::kind(e), entry::Symbol) << code;
                        ASSERT_EQ(entry::value(e), symbol) << code;
                        ASSERT_EQ(used, walk.used) << code;
                    } else {
                        ASSERT_EQ(entry::kind(e), entry::Invalid) << code;
                    }
                    if (made != LookupTable::Canonical::Built || firstBit != 1) continue;
                    uint32_t canonicalUsed = 0;
                    const uint32_t c = entryOf(canonical, code, &canonicalUsed);
                    if (rc == ResultCode::Ok) {
                        ASSERT_EQ(c, e) << code;
                        ASSERT_EQ(canonicalUsed, used) << code;
                    } else {
                        ASSERT_EQ(entry::kind(c), entry::Invalid) << code;
                    }
                }
            }
        }
    }
    EXPECT_GT(complete, 0);
    EXPECT_GT(incomplete, 0);
    EXPECT_GT(overFull, 0);
}

}  // namespace
}  // namespace ombrex

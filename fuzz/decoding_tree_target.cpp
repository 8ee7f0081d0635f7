// buildDecodingTree and decodeSymbol over arbitrary length sets and bits. For
// every set that is not over-subscribed, each walk must give what a canonical
// decoder gives: the symbol of a used code, CrcError on a code the set leaves
// unused, after the same bits. Over-subscribed sets must still give symbols
// of the set, or CrcError, and every walk must end.
#include <algorithm>
#include <cstring>
#include <vector>

#include "files/file_io.h"
#include "fuzz/harness.h"
#include "methods/decoding_tree.h"
#include "methods/stream.h"

using namespace ombrex;
using namespace ombrex::fuzz;

namespace {

constexpr int maxRecords = 320;
constexpr int lengthLimit = 256;

// Canonical decoding, level by level, over the counts of each code length:
// at level L the values below count[L] are leaves, the next inner[L] values
// lead deeper, and anything above is a code the set leaves unused.
struct CanonicalCode {
    int maxLength = 0;
    int count[lengthLimit] = {};
    int nodes[lengthLimit] = {};
    std::vector<int16_t> symbols[lengthLimit];  // per length, ascending
    bool overSubscribed = false;

    explicit CanonicalCode(const std::vector<LengthRecord>& records) {
        for (const LengthRecord& r : records) {
            if (r.length == 0) continue;
            ++count[r.length];
            symbols[r.length].push_back(int16_t(r.symbol));
            maxLength = std::max(maxLength, int(r.length));
        }
        int inner = 0;
        for (int len = maxLength; len >= 1; --len) {
            std::sort(symbols[len].begin(), symbols[len].end());
            nodes[len] = count[len] + inner;
            inner = (nodes[len] + 1) / 2;
        }
        overSubscribed = maxLength > 0 && nodes[1] > 2;
    }

    // Decodes from bit position *at; false for an unused code.
    bool decode(const std::vector<uint8_t>& bits, uint8_t bitSense, size_t* at, uint16_t* symbol) const {
        int value = 0;
        for (int len = 1; len <= maxLength; ++len) {
            size_t i = (*at)++;
            int bit = i / 8 < bits.size() ? (bits[i / 8] >> (i % 8)) & 1 : 0;
            // With bitSense 1 the input bits are the canonical code; with 0, its complement.
            value = 2 * value + (bitSense ? bit : 1 - bit);
            if (value < count[len]) {
                *symbol = uint16_t(symbols[len][size_t(value)]);
                return true;
            }
            if (value >= nodes[len]) return false;
            value -= count[len];
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in{data, size};
    const uint8_t mode = in.u8();
    const uint8_t bitSense = mode & 1;
    const int count = 1 + in.u16() % maxRecords;
    std::vector<LengthRecord> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        uint8_t b = in.u8();
        switch ((mode >> 1) & 3) {
        case 0: break;                        // any length up to 255
        case 1: b &= 15; break;               // deflate's lengths
        case 2: b = uint8_t(b % 17); break;   // explode's lengths
        case 3: b &= 7; break;                // short codes
        }
        records[size_t(i)] = LengthRecord{uint16_t(i), b};
    }
    if (mode & 8)
        for (LengthRecord& r : records) r.symbol = in.u16();
    std::vector<uint8_t> bits(in.rest(), in.rest() + in.restSize());

    const CanonicalCode code(records);
    std::vector<bool> inSet(65536);
    for (const LengthRecord& r : records)
        if (r.length != 0) inSet[r.symbol] = true;
    std::vector<LengthRecord> sorted = records;
    DecodingTree* tree = buildDecodingTree(sorted.data(), uint16_t(count));
    FUZZ_EXPECT(tree != nullptr, "no tree for %d records", count);
    FUZZ_EXPECT(tree->maxLength == code.maxLength, "tree's longest code %u, the set's %d",
                unsigned(tree->maxLength), code.maxLength);
    FUZZ_EXPECT(tree->nodeCount <= 2 * (count + 1) + code.maxLength,
                "tree of %u nodes for %d records", unsigned(tree->nodeCount), count);

    // The bits come through the bit reader, from a file as a routine's input.
    const std::string path = pathIn(workFolder(), "bits.bin");
    writeWhole(path, bits.data(), bits.size());
    static DecodeContext* const context = newDecodeContext();
    DecodeContext& c = *context;
    FileHandle file = noFile;
    FUZZ_EXPECT(fileOpenRead(&file, path.c_str()) == ResultCode::Ok, "cannot open %s", path.c_str());
    prepareDecode(c, file, 0, 0, bits.size(), 0);
    FUZZ_EXPECT(initInput(c, uint32_t(bits.size())) == ResultCode::Ok, "initInput failed");

    size_t at = 0;
    for (int n = 0; n < 2048 && at + size_t(code.maxLength) <= bits.size() * 8; ++n) {
        uint16_t got = 0;
        ResultCode rc = decodeSymbol(c, tree, bitSense, &got);
        FUZZ_EXPECT(rc == ResultCode::Ok || rc == ResultCode::CrcError,
                    "decodeSymbol gave %s", resultName(rc));
        if (code.overSubscribed) {
            if (rc == ResultCode::Ok)
                FUZZ_EXPECT(inSet[got], "decoded symbol %u is not in the set", unsigned(got));
            if (code.maxLength == 0) break;
            continue;
        }
        uint16_t want = 0;
        bool valid = code.decode(bits, bitSense, &at, &want);
        FUZZ_EXPECT(valid == (rc == ResultCode::Ok),
                    "walk %d: decodeSymbol gave %s, the canonical code %s", n, resultName(rc),
                    valid ? "a symbol" : "an unused code");
        FUZZ_EXPECT(!valid || got == want, "walk %d: symbol %u, the canonical code gives %u", n,
                    unsigned(got), unsigned(want));
        if (code.maxLength == 0) break;
    }
    freeDecodingTree(tree);
    ignore(fileClose(file));
    return 0;
}

// Decoding tables: for each value of the next `bits` input bits, what the walk
// of a decoding tree from its root does with them, worked out in advance from
// the tree itself (so that complete, incomplete and over-full code sets decode
// exactly as the walk decodes them). A code longer than `bits` leads to a
// second-level table indexed by the bits after them.
//
// An entry is 32 bits:
//   bits 0-7    the input bits it consumes (its code's length within its table)
//   bits 8-12   for Length and Distance: the extra bits that follow the code;
//               for Subtable: the index bits of the subtable
//   bits 13-15  the kind
//   bits 16-31  the value: a symbol, a base, or the subtable's offset
#pragma once
#include <cstdint>

#include "methods/bit_buffer.h"
#include "methods/decoding_tree.h"
#include "methods/inline_step.h"

namespace ombrex {

namespace entry {
enum Kind : uint32_t {
    Symbol = 0,    // value: the symbol (a literal byte, for inflate's literal/length table)
    Length = 1,    // value: the match length's base
    Distance = 2,  // value: the match distance's base
    End = 3,       // end of block
    Invalid = 4,   // a code the set leaves unused, or a symbol without meaning: CrcError
    Subtable = 5,  // value: where the subtable starts in the same array
};

constexpr uint32_t make(uint32_t kind, uint32_t value, uint32_t extra, uint32_t used) {
    return (value << 16) | (kind << 13) | (extra << 8) | used;
}
inline uint32_t used(uint32_t e) { return e & 0xFF; }
inline uint32_t extra(uint32_t e) { return (e >> 8) & 0x1F; }
inline uint32_t kind(uint32_t e) { return (e >> 13) & 0x7; }
inline uint32_t value(uint32_t e) { return e >> 16; }
}  // namespace entry

// What a symbol stands for, as an entry without its length: entry::make(kind,
// value, extra, 0).
using SymbolMeaning = uint32_t (*)(uint32_t symbol);

struct LookupTable {
    uint32_t* entries;  // the main table, then the subtables
    uint32_t bits;      // index bits of the main table

    // Entries a table needs at most for a tree of up to `symbols` symbols
    // whose codes are at most maxLength bits, with a main table of mainBits.
    static uint32_t capacity(uint32_t symbols, uint32_t maxLength, uint32_t mainBits);

    // Fills `room` entries at `storage` for the walk of `tree` in which a bit
    // equal to firstBit follows a node's first field, with a main table of
    // min(mainBits, tree->maxLength) bits. False when the room is too small.
    bool build(const DecodingTree* tree, uint32_t firstBit, uint32_t mainBits, SymbolMeaning meaning,
               uint32_t* storage, uint32_t room);

    // What build() makes for the tree of the same records read with firstBit
    // 1 (inflate's sense), made from the code lengths alone: a set that is
    // complete, incomplete or empty decodes as canonical codes (lengths of at
    // most 15 bits, the records' symbols ascending). NotCanonical for an
    // over-full set, whose decoding the tree's walk defines.
    enum class Canonical { Built, NotCanonical, NoRoom };
    Canonical buildCanonical(const LengthRecord* records, uint32_t count, uint32_t mainBits, SymbolMeaning meaning,
                             uint32_t* storage, uint32_t room);
};

// The entry for the next code, consumed: one look-up, or two for a code longer
// than the main table. With at least the longest code's bits in the buffer.
OMBREX_STEP uint32_t lookUp(BitBuffer& in, const LookupTable& table) {
    uint32_t e = table.entries[in.peek(table.bits)];
    if (entry::kind(e) == entry::Subtable) {
        in.drop(entry::used(e));
        e = table.entries[entry::value(e) + in.peek(entry::extra(e))];
    }
    in.drop(entry::used(e));
    return e;
}

}  // namespace ombrex

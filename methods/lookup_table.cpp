#include "methods/lookup_table.h"

namespace ombrex {

namespace {

struct Filler {
    const DecodingTree* tree;
    uint32_t firstBit;
    SymbolMeaning meaning;
    uint32_t* storage;
    uint32_t room;
    uint32_t used;  // entries taken so far

    // Fills the table at `table` of `bits` index bits for the walk that has
    // reached node `at`, with `stepsLeft` steps of the walk left at its root.
    bool fillTable(uint32_t table, uint32_t bits, uint32_t at, uint32_t stepsLeft) {
        if (bits == 0) {
            storage[table] = entry::make(entry::Invalid, 0, 0, 0);
            return true;
        }
        return fill(table, bits, at, 0, 0, stepsLeft);
    }

    // Fills the entries whose low `depth` bits are `path`, the walk having
    // reached node `at` after them.
    bool fill(uint32_t table, uint32_t bits, uint32_t at, uint32_t depth, uint32_t path, uint32_t stepsLeft) {
        for (uint32_t bit = 0; bit < 2; ++bit) {
            const uint32_t child = childOf(tree, at, bit, firstBit);
            const uint32_t code = path | (bit << depth);
            const uint32_t length = depth + 1;
            uint32_t e;
            if (child == 0) {
                e = entry::make(entry::Invalid, 0, 0, length);
            } else if (isLeaf(tree, child)) {
                e = meaning(tree->nodes[child].second) | length;
            } else if (length == stepsLeft) {
                // The walk has taken every step the longest code allows.
                e = entry::make(entry::Invalid, 0, 0, length);
            } else if (length < bits) {
                if (!fill(table, bits, child, length, code, stepsLeft)) return false;
                continue;
            } else {
                const uint32_t subBits = stepsLeft - length;
                const uint32_t sub = used;
                if (sub + (1u << subBits) > room || sub > 0xFFFF) return false;
                used += 1u << subBits;
                if (!fillTable(sub, subBits, child, subBits)) return false;
                e = entry::make(entry::Subtable, sub, subBits, length);
            }
            for (uint32_t i = code; i < (1u << bits); i += 1u << length) storage[table + i] = e;
        }
        return true;
    }
};

}  // namespace

uint32_t LookupTable::capacity(uint32_t symbols, uint32_t maxLength, uint32_t mainBits) {
    if (maxLength <= mainBits) return 1u << maxLength;
    // A subtable hangs from each inner node at depth mainBits; there are no
    // more of them than nodes in the tree.
    const uint32_t nodes = 2 * (symbols + 1) + maxLength;
    return (1u << mainBits) + nodes * (1u << (maxLength - mainBits));
}

bool LookupTable::build(const DecodingTree* tree, uint32_t firstBit, uint32_t mainBits, SymbolMeaning meaning,
                        uint32_t* storage, uint32_t room) {
    entries = storage;
    bits = tree->maxLength < mainBits ? tree->maxLength : mainBits;
    if ((1u << bits) > room) return false;
    Filler filler{tree, firstBit, meaning, storage, room, 1u << bits};
    return filler.fillTable(0, bits, 0, tree->maxLength);
}

// Codes are given in order of length, then of symbol, each the one after the
// last, shifted left at each longer length; the table is indexed by a code's
// bits in the order they arrive, the first lowest, so by the code reversed.
LookupTable::Canonical LookupTable::buildCanonical(const LengthRecord* records, uint32_t count, uint32_t mainBits,
                                                   SymbolMeaning meaning, uint32_t* storage, uint32_t room) {
    constexpr uint32_t longest = 15;
    uint32_t counts[longest + 1] = {};
    uint32_t maxLength = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = records[i].length;
        if (length > longest) return Canonical::NotCanonical;
        ++counts[length];
        if (length > maxLength) maxLength = length;
    }
    counts[0] = 0;
    // Codes left at each length: none may be wanting.
    int32_t left = 1;
    for (uint32_t length = 1; length <= maxLength; ++length) {
        left = 2 * left - int32_t(counts[length]);
        if (left < 0) return Canonical::NotCanonical;
    }
    entries = storage;
    bits = maxLength < mainBits ? maxLength : mainBits;
    const uint32_t size = 1u << bits;
    if (size > room) return Canonical::NoRoom;
    const uint32_t invalid = entry::make(entry::Invalid, 0, 0, 0);
    for (uint32_t i = 0; i < size; ++i) storage[i] = invalid;
    // A complete set fills every entry of its subtables; an incomplete one
    // leaves its unused codes invalid.
    const bool complete = left == 0;

    uint32_t nextCode[longest + 1];
    uint32_t code = 0;
    for (uint32_t length = 1; length <= maxLength; ++length) {
        code = (code + counts[length - 1]) << 1;
        nextCode[length] = code;
    }
    const uint32_t subBits = maxLength - bits;
    uint32_t used = size;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t length = records[i].length;
        if (length == 0) continue;
        const uint32_t c = nextCode[length]++;
        // The 16 bits reversed, halves, then quarters, then pairs, then bits
        // swapped; then the code's own length of them.
        uint32_t reversed = c;
        reversed = ((reversed & 0x00FF) << 8) | ((reversed >> 8) & 0x00FF);
        reversed = ((reversed & 0x0F0F) << 4) | ((reversed >> 4) & 0x0F0F);
        reversed = ((reversed & 0x3333) << 2) | ((reversed >> 2) & 0x3333);
        reversed = ((reversed & 0x5555) << 1) | ((reversed >> 1) & 0x5555);
        reversed >>= 16 - length;
        const uint32_t meant = meaning(records[i].symbol);
        if (length <= bits) {
            for (uint32_t at = reversed; at < size; at += 1u << length) storage[at] = meant | length;
            continue;
        }
        uint32_t& head = storage[reversed & (size - 1)];
        if (entry::kind(head) != entry::Subtable) {
            if (used + (1u << subBits) > room || used > 0xFFFF) return Canonical::NoRoom;
            head = entry::make(entry::Subtable, used, subBits, bits);
            if (!complete)
                for (uint32_t at = 0; at < (1u << subBits); ++at) storage[used + at] = invalid;
            used += 1u << subBits;
        }
        uint32_t* const sub = storage + entry::value(head);
        const uint32_t tail = length - bits;
        for (uint32_t at = reversed >> bits; at < (1u << subBits); at += 1u << tail) sub[at] = meant | tail;
    }
    return Canonical::Built;
}

}  // namespace ombrex

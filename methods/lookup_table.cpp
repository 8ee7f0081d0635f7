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

}  // namespace ombrex

// The first steps of every walk over one decoding tree, worked out in advance.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "methods/bit_cursor.h"
#include "methods/decoding_tree.h"

namespace ombrex {

// For each value of the next `bits` input bits, where the walk from the root
// ends within them (a symbol, or a failure) or the node it has reached after
// them; a 1 bit follows a node's second field. Decoding through it takes the
// same bits and gives the same results as the bit-by-bit walk.
struct WalkTable {
    static constexpr uint32_t maxBits = 9;
    enum Kind : uint8_t { Symbol, Failure, Inner };
    struct Step {
        uint16_t value;  // the symbol, or the node reached
        uint8_t used;    // bits the walk took
        uint8_t kind;
    };
    const DecodingTree* tree;
    uint32_t bits;
    Step steps[1u << maxBits];

    void build(const DecodingTree* t) {
        tree = t;
        bits = t->maxLength < maxBits ? t->maxLength : maxBits;
        if (bits == 0) {
            steps[0] = Step{0, 0, Inner};
            return;
        }
        fill(0, 0, 0);
    }

    // Fills the entries whose low `depth` bits are `path`, the walk having
    // reached node `at` after them.
    void fill(uint32_t at, uint32_t depth, uint32_t path) {
        for (uint32_t bit = 0; bit < 2; ++bit) {
            const uint32_t child = childOf(tree, at, bit, 0);
            const uint32_t code = path | (bit << depth);
            const uint8_t used = uint8_t(depth + 1);
            Step step;
            if (child == 0)
                step = Step{0, used, Failure};
            else if (isLeaf(tree, child))
                step = Step{tree->nodes[child].second, used, Symbol};
            else if (used < bits) {
                fill(child, used, code);
                continue;
            } else
                step = Step{uint16_t(child), used, Inner};
            for (uint32_t i = code; i < (1u << bits); i += 1u << used) steps[i] = step;
        }
    }

    // One symbol: through the table while the next `bits` bits can be seen
    // without a refill, bit by bit otherwise and past the table's depth.
    OMBREX_STEP ResultCode decode(BitCursor& in, uint32_t* symbol) const {
        const uint32_t avail = 16 - in.bitCount;
        uint32_t ahead;
        if (avail >= bits)
            ahead = in.bitBuffer;
        else if (in.readPos + 2 < in.inputLimit)
            ahead = in.bitBuffer | (uint32_t(wordAt(in.readPos + 2)) << avail);
        else
            return walkTree(tree, 0, tree->maxLength, 0, in, symbol);
        const Step step = steps[ahead & bitMask[bits]];
        in.skip(step.used);
        if (step.kind == Symbol) {
            *symbol = step.value;
            return ResultCode::Ok;
        }
        if (step.kind == Failure) return ResultCode::CrcError;
        return walkTree(tree, step.value, tree->maxLength - bits, 0, in, symbol);
    }
};

}  // namespace ombrex

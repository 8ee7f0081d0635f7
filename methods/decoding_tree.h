// Binary decoding trees built from (symbol, code length) records, shared by
// inflate and explode.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "methods/inline_step.h"

namespace ombrex {

struct LengthRecord {
    uint16_t symbol;
    uint8_t length;  // 0: the symbol takes no part in the code
};

// Inner node: first refers to the child for path bit 0, second to the child
// for path bit 1 (as node indexes). Leaf: first is empty (0), second holds the
// symbol. Index 0 is the root, which is never a child, so 0 can mean empty.
// An inner node's field may also hold noNode: a code that the set leaves
// unused. A walk that meets 0 or an index of nodeCount or above (noNode among
// them) has met invalid data.
constexpr uint16_t noNode = 0xFFFF;
struct TreeNode {
    uint16_t first;
    uint16_t second;
};

// One zero-filled block of 2 * (count + 1) + maxLength nodes; node 0 is the root.
struct DecodingTree {
    uint16_t nodeCount;   // nodes made, the root included; every valid field is below it
    uint8_t maxLength;    // the longest code length placed: no walk takes more steps
    TreeNode nodes[1];    // nodeCount nodes
};

// Builds the tree for count records (sorting them in place); null when memory
// is short.
DecodingTree* buildDecodingTree(LengthRecord* records, uint16_t count);
void freeDecodingTree(DecodingTree* tree);

// The one rule of a walk's step: the child of node `at` on the side of `bit`
// (bit equal to firstBit: the first field), or 0 when the field is empty,
// noNode or outside the block, which a walk over valid data never meets.
OMBREX_STEP uint32_t childOf(const DecodingTree* tree, uint32_t at, uint32_t bit,
                                               uint32_t firstBit) {
    const TreeNode& node = tree->nodes[at];
    const uint32_t child = bit == firstBit ? node.first : node.second;
    return child < tree->nodeCount ? child : 0;
}

inline bool isLeaf(const DecodingTree* tree, uint32_t at) { return tree->nodes[at].first == 0; }

// Walks from node `at` for at most `steps` steps, one bit from
// bits.takeBit(&bit) each: a walk that meets no child or takes every step
// without reaching a leaf ends with CrcError, a failed bit read with its code.
template <class Bits>
OMBREX_STEP ResultCode walkTree(const DecodingTree* tree, uint32_t at, uint32_t steps,
                                                  uint32_t firstBit, Bits& bits, uint32_t* symbol) {
    for (; steps != 0; --steps) {
        uint32_t bit;
        ResultCode rc = bits.takeBit(&bit);
        if (rc != ResultCode::Ok) return rc;
        at = childOf(tree, at, bit, firstBit);
        if (at == 0) return ResultCode::CrcError;
        if (isLeaf(tree, at)) {
            *symbol = tree->nodes[at].second;
            return ResultCode::Ok;
        }
    }
    return ResultCode::CrcError;
}

// Decodes one symbol from the bit reader, one bit a step: each input bit
// equal to bitSense follows the first field; the results of walkTree. The
// routines decode through lookup tables (lookup_table.h); this walk is the
// reference that the tests and the fuzz target check them against.
struct DecodeContext;
ResultCode decodeSymbol(DecodeContext& c, const DecodingTree* tree, uint8_t bitSense, uint16_t* symbol);

}  // namespace ombrex

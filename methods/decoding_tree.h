// Binary decoding trees built from (symbol, code length) records, shared by
// inflate and explode.
#pragma once
#include <cstdint>

#include "common/result_code.h"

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

// Decodes one symbol: each input bit equal to bitSense follows the first field.
// A walk that meets an empty field, a node outside the block or more steps than
// the longest code ends with CrcError; a refill failure ends it with its code.
ResultCode decodeSymbol(const DecodingTree* tree, uint8_t bitSense, uint16_t* symbol);

}  // namespace ombrex

// Decoding trees: built bottom-up from (symbol, code length) records, walked
// one input bit at a time.
#include "methods/decoding_tree.h"

#include <algorithm>
#include <cstddef>

#include "common/heap_sort.h"
#include "methods/bit_cursor.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

bool lengthThenSymbol(const LengthRecord& a, const LengthRecord& b) {
    if (a.length != b.length) return a.length < b.length;
    return int16_t(a.symbol) < int16_t(b.symbol);
}

// The records in (length, signed symbol) order. Records whose symbols already
// ascend (the routines' always do) go through a counting sort by length, which
// keeps that order within each length; any other order through a heap sort,
// which is small and needs no room of its own.
void sortRecords(LengthRecord* records, uint16_t count) {
    constexpr uint16_t countingRoom = 512;
    bool ascending = count <= countingRoom;
    for (uint16_t i = 1; ascending && i < count; ++i)
        ascending = int16_t(records[i - 1].symbol) <= int16_t(records[i].symbol);
    if (!ascending) {
        // A total order: no two records share a symbol.
        heapSort(records, count, lengthThenSymbol);
        return;
    }
    uint16_t next[257] = {};
    for (uint16_t i = 0; i < count; ++i) ++next[records[i].length + 1];
    for (int l = 1; l <= 256; ++l) next[l] = uint16_t(next[l] + next[l - 1]);
    LengthRecord sorted[countingRoom];
    for (uint16_t i = 0; i < count; ++i) sorted[next[records[i].length]++] = records[i];
    std::copy(sorted, sorted + count, records);
}

}  // namespace

// The records are placed from the longest length up. The nodes of one level
// are the inner nodes made one level deeper, in the order they were made,
// followed by that level's leaves, the higher symbol first; they are paired in
// order, the first of a pair becoming the first field of their parent. For a
// complete set every level has an even number of nodes, and the path to each
// symbol, first field read as 0, is the complement of its canonical code.
//
// A level with an odd number of nodes lacks the one node that the code leaves
// unused there. It belongs at the start of the level, since a canonical code
// leaves its highest values unused, so the level's first node is paired with
// noNode. The codes of an incomplete set then decode as canonical codes and an
// unused code ends its walk at noNode. Level 1 belongs to the root: its last
// two nodes become the root's fields (a lone node the second, as for the single
// distance code of deflate).
DecodingTree* buildDecodingTree(LengthRecord* records, uint16_t count) {
    sortRecords(records, count);
    uint8_t maxLen = count ? records[count - 1].length : 0;

    // Room for the root, the leaves, one inner node per leaf and one padded
    // inner node per level.
    size_t room = 2 * (size_t(count) + 1) + maxLen;
    if (room >= noNode) return nullptr;
    auto* tree = static_cast<DecodingTree*>(
        platform::allocZeroed(offsetof(DecodingTree, nodes) + room * sizeof(TreeNode)));
    if (!tree) return nullptr;
    tree->maxLength = maxLen;
    TreeNode* node = tree->nodes;

    uint16_t next = 1;        // where the next node is appended
    uint16_t levelStart = 1;  // the first inner node made at the previous step
    int rec = int(count) - 1;
    for (int len = maxLen; len >= 1; --len) {
        for (; rec >= 0 && records[rec].length == len; --rec)
            node[next++] = TreeNode{0, records[rec].symbol};
        uint16_t levelEnd = next;
        if (len == 1) {
            if (levelEnd - levelStart >= 2) node[0].first = uint16_t(levelEnd - 2);
            if (levelEnd - levelStart >= 1) node[0].second = uint16_t(levelEnd - 1);
            break;
        }
        uint16_t at = levelStart;
        levelStart = next;
        if ((levelEnd - at) & 1) node[next++] = TreeNode{noNode, at++};
        for (; at < levelEnd; at = uint16_t(at + 2)) node[next++] = TreeNode{at, uint16_t(at + 1)};
    }
    tree->nodeCount = next;
    return tree;
}

void freeDecodingTree(DecodingTree* tree) {
    if (tree) platform::freeMemory(tree);
}

ResultCode decodeSymbol(DecodeContext& c, const DecodingTree* tree, uint8_t bitSense, uint16_t* symbol) {
    BitCursor in(c);
    in.load();
    uint32_t found = 0;
    ResultCode rc = walkTree(tree, 0, tree->maxLength, bitSense, in, &found);
    in.store();
    if (rc == ResultCode::Ok) *symbol = uint16_t(found);
    return rc;
}

}  // namespace ombrex

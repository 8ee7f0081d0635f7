/*
 * Checks a pool that hands out fixed-size, zeroed elements from a chain of blocks. The pool
 * pointer is itself the first block, and each block spends one slot on its own header, so slot
 * counts run one above element counts. Creation yields null for sizes it refuses, and both
 * allocation and freeing accept that null.
 */
#include "catalogue/entry_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "catalogue/catalogue.h"

namespace ombrex {
namespace {

TEST(EntryPool, RefusesSizesOutOfRange) {
    struct Case {
        const char* name;
        uint32_t elementSize;
        uint32_t perBlock;
        bool made;
    };
    // The huge values probe 32-bit wrap-around: 0xFFFFFFFF elements plus the header slot would
    // come to 0, and 0xFFFFFFF8 + 2 rounded up to 8 would too, so a limit tested after the sum
    // would pass them. 4096 * 20 is 81920, over 65536 even without the header.
    const std::vector<Case> cases = {
        {"no element per block", 32, 0, false},
        {"one element per block", 32, 1, true},
        {"254 elements per block (255 slots)", 32, 254, true},
        {"255 elements per block (256 slots)", 32, 255, false},
        {"a huge element count", 32, 0xFFFFFFFF, false},
        {"a block beyond 64 KiB", 4096, 20, false},
        {"a huge element", 0xFFFFFFF8, 2, false},
        {"the catalogue's entries", uint32_t(sizeof(EntryRecord)), 49, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryPool* pool = entryPoolCreate(c.elementSize, c.perBlock);
        EXPECT_EQ(pool != nullptr, c.made);
        entryPoolFree(pool);
    }
}

TEST(EntryPool, HeaderOfTheFirstBlock) {
    EntryPool* pool = entryPoolCreate(30, 9);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->mark, 3);
    EXPECT_EQ(pool->next, nullptr);
    EXPECT_EQ(pool->slotSize % 8, 0);
    EXPECT_GE(pool->slotSize, 30 + 2);
    EXPECT_EQ(pool->slotsPerBlock, 10);
    // The header's slot counts as used before any element is taken.
    EXPECT_EQ(pool->slotsInUse, 1);
    EXPECT_EQ(pool->blockSize, pool->slotSize * 10);
    entryPoolFree(pool);
}

TEST(EntryPool, ElementsAreZeroedAlignedDistinctAndChained) {
    const uint32_t size = uint32_t(sizeof(EntryRecord));
    EntryPool* pool = entryPoolCreate(size, 3);
    ASSERT_NE(pool, nullptr);
    std::set<void*> seen;
    std::vector<EntryRecord*> taken;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        auto* e = static_cast<EntryRecord*>(entryPoolAlloc(pool));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % alignof(EntryRecord), 0u);
        const auto* bytes = reinterpret_cast<const uint8_t*>(e);
        for (uint32_t b = 0; b < size; ++b) ASSERT_EQ(bytes[b], 0) << "byte " << b;
        EXPECT_TRUE(seen.insert(e).second);
        taken.push_back(e);
        std::memset(e, 0xFF, size);  // a neighbour's element or mark must not suffer
    }
    // Ten elements in blocks of three: four blocks, each a copy of the first's
    // header, the last with one element taken.
    int blocks = 0;
    // Walked after every element was filled with 0xFF, so an overrun into a later header would
    // show here.
    for (EntryPoolBlock* b = pool; b; b = b->next) {
        ++blocks;
        EXPECT_EQ(b->mark, 3);
        EXPECT_EQ(b->slotSize, pool->slotSize);
        EXPECT_EQ(b->blockSize, pool->blockSize);
        EXPECT_EQ(b->slotsPerBlock, 4);
        // A full block counts its header and three elements; the last counts its header and the
        // tenth element.
        EXPECT_EQ(b->slotsInUse, b->next ? 4 : 2);
    }
    EXPECT_EQ(blocks, 4);
    entryPoolFree(pool);
}

TEST(EntryPool, NullPoolGivesNothing) {
    EXPECT_EQ(entryPoolAlloc(nullptr), nullptr);
    entryPoolFree(nullptr);
}

}  // namespace
}  // namespace ombrex

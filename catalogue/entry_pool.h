// A block allocator of fixed-size, zero-filled elements, freed all at once.
#pragma once
#include <cstdint>

namespace ombrex {

// The header that fills the first slot of every block.
struct EntryPoolBlock {
    uint16_t mark;            // 3: in use, and a header
    EntryPoolBlock* next;     // the next block of the chain
    uint16_t slotSize;        // element size + 8 (mark word and alignment room),
                              // rounded up to a multiple of 8
    uint16_t blockSize;       // bytes in the block
    uint8_t slotsPerBlock;    // counting the header's slot
    uint8_t slotsInUse;       // counting the header's slot
    // In the first block: the last block of the chain, the only one that can
    // have a free slot, since elements are never given back one by one. Taking
    // an element therefore costs the same however long the chain.
    EntryPoolBlock* last;
};

using EntryPool = EntryPoolBlock;

// A pool with one block, or null (no memory, or a slot size or count out of range).
EntryPool* entryPoolCreate(uint32_t elementSize, uint32_t elementsPerBlock);
// A zeroed element, or null when memory is exhausted.
void* entryPoolAlloc(EntryPool* pool);
// Frees every block of the pool.
void entryPoolFree(EntryPool* pool);

}  // namespace ombrex

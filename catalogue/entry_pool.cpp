#include "catalogue/entry_pool.h"

#include <cstring>

#include "platform/platform.h"

namespace ombrex {

namespace {

// A slot is its 16-bit mark word followed by the element. The element starts
// at markRoom, so that every element of a block keeps the alignment that its
// pointers and 32-bit fields need; slots are whole multiples of it.
constexpr uint32_t markRoom = 8;
constexpr uint16_t slotInUse = 1;
constexpr uint16_t headerMark = 3;

uint8_t* slotAt(EntryPoolBlock* block, uint32_t index) {
    return reinterpret_cast<uint8_t*>(block) + size_t(index) * block->slotSize;
}

// Takes the first free slot from the second on; null when there is none.
void* takeSlot(EntryPoolBlock* block) {
    for (uint32_t i = 1; i < block->slotsPerBlock; ++i) {
        uint8_t* slot = slotAt(block, i);
        uint16_t mark;
        std::memcpy(&mark, slot, sizeof mark);
        if (mark & slotInUse) continue;
        mark |= slotInUse;
        std::memcpy(slot, &mark, sizeof mark);
        std::memset(slot + markRoom, 0, block->slotSize - markRoom);
        ++block->slotsInUse;
        return slot + markRoom;
    }
    return nullptr;
}

}  // namespace

EntryPool* entryPoolCreate(uint32_t elementSize, uint32_t elementsPerBlock) {
    uint64_t slotSize = (uint64_t(elementSize) + markRoom + markRoom - 1) / markRoom * markRoom;
    uint64_t slots = uint64_t(elementsPerBlock) + 1;
    if (slots < 2 || slots > 255) return nullptr;
    // The header fills the first slot; the sizes fit the header's 16-bit fields.
    if (slotSize < 16 || slotSize < sizeof(EntryPoolBlock)) return nullptr;
    uint64_t blockSize = slotSize * slots;
    if (blockSize > 0xFFFF) return nullptr;
    auto* block = static_cast<EntryPoolBlock*>(platform::allocZeroed(size_t(blockSize)));
    if (!block) return nullptr;
    block->mark = headerMark;
    block->next = nullptr;
    block->slotSize = uint16_t(slotSize);
    block->blockSize = uint16_t(blockSize);
    block->slotsPerBlock = uint8_t(slots);
    block->slotsInUse = 1;
    block->last = nullptr;
    return block;
}

void* entryPoolAlloc(EntryPool* pool) {
    if (!pool) return nullptr;
    EntryPoolBlock* last = pool->last ? pool->last : pool;
    if (last->slotsInUse < last->slotsPerBlock) {
        if (void* element = takeSlot(last)) return element;
    }
    auto* block = static_cast<EntryPoolBlock*>(platform::allocZeroed(last->blockSize));
    if (!block) return nullptr;
    *block = *last;
    block->next = nullptr;
    block->last = nullptr;
    block->slotsInUse = 1;
    last->next = block;
    pool->last = block;
    return takeSlot(block);
}

void entryPoolFree(EntryPool* pool) {
    while (pool) {
        EntryPoolBlock* next = pool->next;
        platform::freeMemory(pool);
        pool = next;
    }
}

}  // namespace ombrex

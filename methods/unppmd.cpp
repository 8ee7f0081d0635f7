// PPMd: ZIP method 98, the model of PPMd variant I revision 1. The entry's
// data begins with a 16-bit little-endian word: bits 0-3 the model order less
// one (2 to 16), bits 4-11 the model memory in MiB less one, bits 12-15 what
// the model does when its memory is full (0 restart, 1 cut off; 2, freeze, is
// not read). Then the range-coded stream of the entry's size in bytes and the
// end mark, an escape past the order-0 context.
//
// Memory: the model's block, the declared size (1 to 256 MiB, refused over
// maxModelBytes) and 16 bytes; the model record (8 KiB); a 32 KiB output
// block; a 32 KiB input block.
//
// The model lives in one block. Its records are addressed by offsets from the
// block's start; offset 0 stands for none (the block starts with a pad that
// holds no record). From the pad on come the text (the symbols seen, which
// contexts under construction point into), then the units: 12-byte pieces
// that hold contexts and their symbol lists, handed out from both ends of the
// free area between loUnit and hiUnit and kept on free lists by size.
#include <cstring>

#include "methods/byte_stream.h"
#include "methods/method_refusal.h"
#include "methods/methods.h"
#include "methods/decode_context.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint32_t unitSize = 12;
constexpr uint32_t indexCount = 38;  // sizes of free lists: 1, 2, 3, 4, 6, 8 ... 128 units
constexpr uint32_t maxFreq = 124;
constexpr uint32_t maxOrder = 16;
constexpr uint32_t periodBits = 7;
constexpr uint32_t binScale = 1u << 14;
constexpr uint32_t rangeTop = 1u << 24;
constexpr uint32_t rangeBottom = 1u << 15;
constexpr uint32_t emptyStamp = 0xFFFFFFFF;
// The block starts with this many bytes that hold no record.
constexpr uint32_t blockPad = 4;
constexpr uint32_t outputBlockSize = 32768;

constexpr uint8_t expEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t initBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// The records of the block may overlay one another (a context with one symbol
// holds it in place of its count and list), hence may_alias.

// One symbol of a context: its frequency and the context that follows it (or
// a text offset while that context is not built yet).
struct [[gnu::may_alias]] State {
    uint8_t symbol;
    uint8_t freq;
    uint16_t successorLow;
    uint16_t successorHigh;

    uint32_t successor() const { return successorLow | (uint32_t(successorHigh) << 16); }
    void setSuccessor(uint32_t v) {
        successorLow = uint16_t(v);
        successorHigh = uint16_t(v >> 16);
    }
};

// A context: numStats is its symbol count less one. With one symbol, the
// State sits at summFreq (the bytes of summFreq and stats).
struct [[gnu::may_alias]] Context {
    uint8_t numStats;
    uint8_t flags;  // 0x04 rescaled, 0x08 a symbol >= 0x40, 0x10 the symbol before >= 0x40
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;

    State* oneState() { return reinterpret_cast<State*>(&summFreq); }
};

// A free piece of the units: stamp emptyStamp, its size in units, the next
// of its list.
struct [[gnu::may_alias]] FreeNode {
    uint32_t stamp;
    uint32_t next;
    uint32_t units;
};

static_assert(sizeof(State) == 6 && sizeof(Context) == unitSize && sizeof(FreeNode) == unitSize, "unit layout");

// Secondary escape estimation for contexts whose symbols were partly masked.
struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;

    void update() {
        if (shift < periodBits && --count == 0) {
            summ = uint16_t(summ << 1);
            count = uint8_t(3 << shift++);
        }
    }
};

// The carry-less range decoder, 32-bit low, range and code.
struct RangeDecoder {
    ByteInput* in;
    uint32_t low;
    uint32_t range;
    uint32_t code;

    // A code of all ones cannot be reached by any encoder.
    bool init() {
        low = 0;
        range = 0xFFFFFFFF;
        code = 0;
        for (int i = 0; i < 4; ++i) code = (code << 8) | in->take();
        return code != 0xFFFFFFFF;
    }
    // The count in [0, total) that the code stands for; false when the range
    // is too small to split into total parts (never so in a valid stream).
    bool threshold(uint32_t total, uint32_t* count) {
        range /= total;
        if (range == 0) return false;
        *count = code / range;
        return true;
    }
    void decode(uint32_t start, uint32_t size) {
        start *= range;
        low += start;
        code -= start;
        range *= size;
        for (;;) {
            if ((low ^ (low + range)) >= rangeTop) {
                if (range >= rangeBottom) break;
                range = (0 - low) & (rangeBottom - 1);
            }
            code = (code << 8) | in->take();
            range <<= 8;
            low <<= 8;
        }
    }
};

constexpr int symbolEnd = -1;   // escape past the order-0 context
constexpr int symbolBad = -2;   // a count no symbol stands for

struct Model {
    uint8_t* base;         // the block; offsets count from here
    uint32_t size;         // the declared memory
    uint32_t order;        // the model's order
    uint32_t restoreMethod;
    RangeDecoder rc;

    Context* minContext;
    Context* maxContext;
    State* foundState;
    uint32_t orderFall;
    uint32_t initEsc;
    uint32_t prevSuccess;
    int32_t runLength;
    int32_t initRunLength;

    uint8_t* text;         // the next symbol of the text goes here
    uint8_t* unitsStart;   // the text ends before the units
    uint8_t* loUnit;       // the free area runs from loUnit to hiUnit
    uint8_t* hiUnit;
    uint32_t glueCount;
    uint32_t freeList[indexCount];
    uint32_t stamps[indexCount];  // pieces on each free list

    uint8_t indexToUnits[indexCount];
    uint8_t unitsToIndex[128];
    uint8_t ns2BinIndex[256];
    uint8_t ns2Index[260];
    See dummySee;
    See see[24][32];
    uint16_t binSumm[25][64];

    // --- offsets and records
    uint32_t ref(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - base); }
    uint8_t* at(uint32_t offset) const { return base + offset; }
    Context* context(uint32_t offset) const { return reinterpret_cast<Context*>(base + offset); }
    State* stats(const Context* c) const { return reinterpret_cast<State*>(base + c->stats); }
    Context* suffix(const Context* c) const { return context(c->suffix); }
    FreeNode* node(uint32_t offset) const { return reinterpret_cast<FreeNode*>(base + offset); }
    uint32_t unitsOf(uint32_t index) const { return indexToUnits[index]; }
    uint32_t indexOf(uint32_t units) const { return unitsToIndex[units - 1]; }
    // The state of c for symbol, which the model guarantees is there; the
    // search stops at the last state all the same.
    State* find(Context* c, uint8_t symbol) const {
        State* s = stats(c);
        for (uint32_t n = c->numStats; s->symbol != symbol && n != 0; --n) ++s;
        return s;
    }

    void setUp();
    void restart();

    // --- the suballocator
    void insertNode(void* p, uint32_t index);
    void* removeNode(uint32_t index);
    void splitBlock(void* p, uint32_t oldIndex, uint32_t newIndex);
    void glueFreeBlocks();
    void* allocUnitsRare(uint32_t index);
    void* allocUnits(uint32_t index);
    void* allocContext();
    void* shrinkUnits(void* p, uint32_t oldUnits, uint32_t newUnits);
    void specialFreeUnit(void* p);
    void* moveUnitsUp(void* p, uint32_t units);
    void expandTextArea();
    uint32_t usedMemory() const;

    // --- the model
    void refresh(Context* c, uint32_t oldUnits, uint32_t scale);
    uint32_t cutOff(Context* c, uint32_t depth);
    void restoreModel(Context* c1);
    Context* createSuccessors(bool skip, State* s1, Context* c);
    Context* reduceOrder(State* s1, Context* c);
    void updateModel();
    void rescale();
    See* makeEscFreq(uint32_t numMasked, uint32_t* escFreq);
    void nextContext();
    void update1();
    void update1First();
    void updateBin();
    void update2();
    int decodeSymbol();
};

void copyUnits(void* to, const void* from, uint32_t units) { std::memmove(to, from, units * unitSize); }

// The fixed tables.
void Model::setUp() {
    uint32_t k = 0;
    for (uint32_t i = 0; i < indexCount; ++i) {
        uint32_t step = i >= 12 ? 4 : (i >> 2) + 1;
        do unitsToIndex[k++] = uint8_t(i);
        while (--step);
        indexToUnits[i] = uint8_t(k);
    }
    ns2BinIndex[0] = 0;
    ns2BinIndex[1] = 2;
    std::memset(ns2BinIndex + 2, 4, 9);
    std::memset(ns2BinIndex + 11, 6, 256 - 11);
    uint32_t i = 0;
    for (; i < 5; ++i) ns2Index[i] = uint8_t(i);
    for (uint32_t m = i, left = 1; i < 260; ++i) {
        ns2Index[i] = uint8_t(m);
        if (--left == 0) left = ++m - 4;
    }
    dummySee.shift = periodBits;
    dummySee.summ = 0;
    dummySee.count = 64;
}

// The model as at the start: one context of order 0 with every byte once.
void Model::restart() {
    std::memset(freeList, 0, sizeof freeList);
    std::memset(stamps, 0, sizeof stamps);
    text = base + blockPad;
    hiUnit = text + size;
    loUnit = unitsStart = hiUnit - size / 8 / unitSize * 7 * unitSize;
    glueCount = 0;

    orderFall = order;
    runLength = initRunLength = -int32_t(order < 12 ? order : 12) - 1;
    prevSuccess = 0;

    hiUnit -= unitSize;
    minContext = maxContext = reinterpret_cast<Context*>(hiUnit);
    minContext->suffix = 0;
    minContext->numStats = 255;
    minContext->flags = 0;
    minContext->summFreq = 256 + 1;
    foundState = reinterpret_cast<State*>(loUnit);
    loUnit += 256 / 2 * unitSize;
    minContext->stats = ref(foundState);
    for (uint32_t i = 0; i < 256; ++i) {
        State* s = foundState + i;
        s->symbol = uint8_t(i);
        s->freq = 1;
        s->setSuccessor(0);
    }

    for (uint32_t i = 0, m = 0; m < 25; ++m) {
        while (ns2Index[i] == m) ++i;
        for (uint32_t k = 0; k < 8; ++k) {
            uint16_t value = uint16_t(binScale - initBinEscape[k] / (i + 1));
            for (uint32_t r = 0; r < 64; r += 8) binSumm[m][k + r] = value;
        }
    }
    for (uint32_t i = 0, m = 0; m < 24; ++m) {
        while (ns2Index[i + 3] == m + 3) ++i;
        for (See& s : see[m]) {
            s.shift = periodBits - 4;
            s.summ = uint16_t((2 * i + 5) << s.shift);
            s.count = 7;
        }
    }
}

// --- the suballocator ---------------------------------------------------------

void Model::insertNode(void* p, uint32_t index) {
    FreeNode* n = static_cast<FreeNode*>(p);
    n->stamp = emptyStamp;
    n->next = freeList[index];
    n->units = unitsOf(index);
    freeList[index] = ref(p);
    ++stamps[index];
}

void* Model::removeNode(uint32_t index) {
    FreeNode* n = node(freeList[index]);
    freeList[index] = n->next;
    --stamps[index];
    return n;
}

// Frees what lies past the first unitsOf(newIndex) units of a piece of oldIndex.
void Model::splitBlock(void* p, uint32_t oldIndex, uint32_t newIndex) {
    uint32_t rest = unitsOf(oldIndex) - unitsOf(newIndex);
    uint8_t* q = static_cast<uint8_t*>(p) + unitsOf(newIndex) * unitSize;
    uint32_t i = indexOf(rest);
    if (unitsOf(i) != rest) {
        uint32_t k = unitsOf(--i);
        insertNode(q + k * unitSize, rest - k - 1);
    }
    insertNode(q, i);
}

// Joins free pieces that lie next to each other and sorts them onto the lists again.
void Model::glueFreeBlocks() {
    uint32_t head = 0;
    uint32_t* prev = &head;
    glueCount = 1 << 13;
    std::memset(stamps, 0, sizeof stamps);
    // The order-0 context holds the last unit, so a run of free pieces ends
    // before the end of the block; one that reaches loUnit ends there.
    if (loUnit != hiUnit) reinterpret_cast<FreeNode*>(loUnit)->stamp = 0;

    for (uint32_t i = 0; i < indexCount; ++i) {
        uint32_t next = freeList[i];
        freeList[i] = 0;
        while (next != 0) {
            FreeNode* n = node(next);
            if (n->units != 0) {
                *prev = next;
                prev = &n->next;
                for (;;) {
                    FreeNode* after = n + n->units;
                    if (after->stamp != emptyStamp || after->units == 0) break;
                    n->units += after->units;
                    after->units = 0;
                }
            }
            next = n->next;
        }
    }
    *prev = 0;

    while (head != 0) {
        FreeNode* n = node(head);
        head = n->next;
        uint32_t units = n->units;
        if (units == 0) continue;
        for (; units > 128; units -= 128, n += 128) insertNode(n, indexCount - 1);
        uint32_t i = indexOf(units);
        if (unitsOf(i) != units) {
            uint32_t k = unitsOf(--i);
            insertNode(n + k, units - k - 1);
        }
        insertNode(n, i);
    }
}

void* Model::allocUnitsRare(uint32_t index) {
    if (glueCount == 0) {
        glueFreeBlocks();
        if (freeList[index] != 0) return removeNode(index);
    }
    uint32_t i = index;
    do {
        if (++i == indexCount) {
            // No larger piece is free: take the units from the end of the text.
            uint32_t bytes = unitsOf(index) * unitSize;
            --glueCount;
            if (uint32_t(unitsStart - text) <= bytes) return nullptr;
            unitsStart -= bytes;
            return unitsStart;
        }
    } while (freeList[i] == 0);
    void* p = removeNode(i);
    splitBlock(p, i, index);
    return p;
}

void* Model::allocUnits(uint32_t index) {
    if (freeList[index] != 0) return removeNode(index);
    uint32_t bytes = unitsOf(index) * unitSize;
    if (bytes <= uint32_t(hiUnit - loUnit)) {
        void* p = loUnit;
        loUnit += bytes;
        return p;
    }
    return allocUnitsRare(index);
}

// A unit for a new context, taken from the top of the free area first.
void* Model::allocContext() {
    if (hiUnit != loUnit) return hiUnit -= unitSize;
    if (freeList[0] != 0) return removeNode(0);
    return allocUnitsRare(0);
}

void* Model::shrinkUnits(void* p, uint32_t oldUnits, uint32_t newUnits) {
    uint32_t i0 = indexOf(oldUnits);
    uint32_t i1 = indexOf(newUnits);
    if (i0 == i1) return p;
    if (freeList[i1] != 0) {
        void* q = removeNode(i1);
        copyUnits(q, p, newUnits);
        insertNode(p, i0);
        return q;
    }
    splitBlock(p, i0, i1);
    return p;
}

// Frees one unit; the one at the start of the units goes to the text instead.
void Model::specialFreeUnit(void* p) {
    if (p != unitsStart) insertNode(p, 0);
    else unitsStart += unitSize;
}

// Moves a piece near the start of the units to a free one further up, so that
// the text can grow over where it was.
void* Model::moveUnitsUp(void* p, uint32_t units) {
    uint32_t index = indexOf(units);
    if (static_cast<uint8_t*>(p) > unitsStart + 16 * 1024 || ref(p) > freeList[index]) return p;
    void* q = removeNode(index);
    copyUnits(q, p, units);
    if (p != unitsStart) insertNode(p, index);
    else unitsStart += unitsOf(index) * unitSize;
    return q;
}

// Gives the free pieces at the start of the units to the text.
void Model::expandTextArea() {
    uint32_t count[indexCount] = {};
    if (loUnit != hiUnit) reinterpret_cast<FreeNode*>(loUnit)->stamp = 0;
    FreeNode* n = reinterpret_cast<FreeNode*>(unitsStart);
    for (; n->stamp == emptyStamp && n->units != 0; n += n->units) {
        n->stamp = 0;
        ++count[indexOf(n->units)];
    }
    unitsStart = reinterpret_cast<uint8_t*>(n);

    for (uint32_t i = 0; i < indexCount; ++i) {
        uint32_t* next = &freeList[i];
        while (count[i] != 0) {
            FreeNode* f = node(*next);
            while (f->stamp == 0) {
                *next = f->next;
                f = node(*next);
                --stamps[i];
                if (--count[i] == 0) break;
            }
            next = &f->next;
        }
    }
}

uint32_t Model::usedMemory() const {
    uint32_t units = 0;
    for (uint32_t i = 0; i < indexCount; ++i) units += stamps[i] * unitsOf(i);
    return size - uint32_t(hiUnit - loUnit) - uint32_t(unitsStart - text) - units * unitSize;
}

// --- the model ------------------------------------------------------------------

// Rebuilds the list of c (numStats states) after symbols left it: smaller
// piece, frequencies halved when scale is 1, the flags recounted.
void Model::refresh(Context* c, uint32_t oldUnits, uint32_t scale) {
    uint32_t i = c->numStats;
    State* s = static_cast<State*>(shrinkUnits(stats(c), oldUnits, (i + 2) >> 1));
    c->stats = ref(s);
    uint32_t flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
    uint32_t escFreq = c->summFreq - s->freq;
    uint32_t sumFreq = s->freq = uint8_t((s->freq + scale) >> scale);
    do {
        ++s;
        escFreq -= s->freq;
        sumFreq += s->freq = uint8_t((s->freq + scale) >> scale);
        flags |= 0x08 * (s->symbol >= 0x40);
    } while (--i);
    c->summFreq = uint16_t(sumFreq + ((escFreq + scale) >> scale));
    c->flags = uint8_t(flags);
}

void swapStates(State* a, State* b) {
    State t = *a;
    *a = *b;
    *b = t;
}

// Drops from the tree under c (at the given depth) the successors that point
// into the text and the contexts left without any; returns c's offset, or 0
// when c itself went.
uint32_t Model::cutOff(Context* c, uint32_t depth) {
    if (c->numStats == 0) {
        State* s = c->oneState();
        if (at(s->successor()) >= unitsStart) {
            if (depth < order) s->setSuccessor(cutOff(context(s->successor()), depth + 1));
            else s->setSuccessor(0);
            if (s->successor() != 0 || depth <= 9) return ref(c);
        }
        specialFreeUnit(c);
        return 0;
    }
    const uint32_t units = (uint32_t(c->numStats) + 2) >> 1;
    c->stats = ref(moveUnitsUp(stats(c), units));
    State* first = stats(c);
    int32_t last = c->numStats;
    for (int32_t k = c->numStats; k >= 0; --k) {
        State* s = first + k;
        if (at(s->successor()) < unitsStart) {
            s->setSuccessor(0);
            swapStates(s, first + last--);
        } else if (depth < order) {
            s->setSuccessor(cutOff(context(s->successor()), depth + 1));
        } else {
            s->setSuccessor(0);
        }
    }
    if (last != c->numStats && depth != 0) {
        c->numStats = uint8_t(last);
        if (last < 0) {
            insertNode(first, indexOf(units));
            specialFreeUnit(c);
            return 0;
        }
        if (last == 0) {
            c->flags = uint8_t((c->flags & 0x10) + 0x08 * (first->symbol >= 0x40));
            *c->oneState() = *first;
            insertNode(first, indexOf(units));
            c->oneState()->freq = uint8_t((uint32_t(c->oneState()->freq) + 11) >> 3);
        } else {
            refresh(c, units, c->summFreq > 16 * uint32_t(last));
        }
    }
    return ref(c);
}

// The memory ran out while the contexts from maxContext down to c1 took a new
// symbol: takes it back from them, then restarts the model or cuts it down.
void Model::restoreModel(Context* c1) {
    text = base + blockPad;
    Context* c = maxContext;
    for (; c != c1; c = suffix(c)) {
        if (--c->numStats == 0) {
            State* s = stats(c);
            c->flags = uint8_t((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *c->oneState() = *s;
            specialFreeUnit(s);
            c->oneState()->freq = uint8_t((uint32_t(c->oneState()->freq) + 11) >> 3);
        } else {
            refresh(c, (uint32_t(c->numStats) + 3) >> 1, 0);
        }
    }
    for (; c != minContext; c = suffix(c)) {
        if (c->numStats == 0) {
            State* s = c->oneState();
            s->freq = uint8_t(s->freq - (s->freq >> 1));
        } else if ((c->summFreq = uint16_t(c->summFreq + 4)) > 128 + 4 * uint32_t(c->numStats)) {
            refresh(c, (uint32_t(c->numStats) + 2) >> 1, 1);
        }
    }
    if (restoreMethod == 0 || usedMemory() < (size >> 1)) {
        restart();
        return;
    }
    while (maxContext->suffix != 0) maxContext = suffix(maxContext);
    do {
        cutOff(maxContext, 0);
        expandTextArea();
    } while (usedMemory() > 3 * (size >> 2));
    glueCount = 0;
    orderFall = order;
}

// Builds the chain of one-symbol contexts that the found state's successor
// (a text offset) stands for, under c; s1, when given, is the state of c's
// suffix already updated. Null when the memory ran out.
Context* Model::createSuccessors(bool skip, State* s1, Context* c) {
    const uint32_t upBranch = foundState->successor();
    State* ps[maxOrder + 1];
    uint32_t count = 0;
    if (!skip) ps[count++] = foundState;
    while (c->suffix != 0) {
        c = suffix(c);
        State* s;
        if (s1) {
            s = s1;
            s1 = nullptr;
        } else if (c->numStats != 0) {
            s = find(c, foundState->symbol);
            if (s->freq < maxFreq - 9) {
                ++s->freq;
                ++c->summFreq;
            }
        } else {
            s = c->oneState();
            s->freq = uint8_t(s->freq + ((suffix(c)->numStats == 0) & (s->freq < 24)));
        }
        const uint32_t successor = s->successor();
        if (successor != upBranch) {
            c = context(successor);
            if (count == 0) return c;
            break;
        }
        if (count == maxOrder + 1) return nullptr;  // deeper than any order
        ps[count++] = s;
    }

    State up;
    up.symbol = *at(upBranch);
    up.setSuccessor(upBranch + 1);
    const uint8_t flags = uint8_t(0x10 * (foundState->symbol >= 0x40) + 0x08 * (up.symbol >= 0x40));
    if (c->numStats == 0) {
        up.freq = c->oneState()->freq;
    } else {
        State* s = find(c, up.symbol);
        uint32_t cf = s->freq - 1u;
        uint32_t s0 = c->summFreq - c->numStats - cf;
        // s0 is never 0 in a model that a stream can build; the test keeps
        // the division safe all the same.
        up.freq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / (s0 != 0 ? s0 : 1))));
    }
    while (count != 0) {
        Context* c1 = static_cast<Context*>(allocContext());
        if (!c1) return nullptr;
        c1->numStats = 0;
        c1->flags = flags;
        *c1->oneState() = up;
        c1->suffix = ref(c);
        ps[--count]->setSuccessor(ref(c1));
        c = c1;
    }
    return c;
}

// The found state had no successor: points it and the suffixes' states
// without one at the text, down to a suffix state that has one, and returns
// the context that stands for (null when the memory ran out).
Context* Model::reduceOrder(State* s1, Context* c) {
    State* s = nullptr;
    Context* c1 = c;
    const uint32_t upBranch = ref(text);
    foundState->setSuccessor(upBranch);
    ++orderFall;
    for (;;) {
        if (s1) {
            c = suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (c->suffix == 0) return c;
            c = suffix(c);
            if (c->numStats != 0) {
                s = find(c, foundState->symbol);
                if (s->freq < maxFreq - 9) {
                    s->freq = uint8_t(s->freq + 2);
                    c->summFreq = uint16_t(c->summFreq + 2);
                }
            } else {
                s = c->oneState();
                s->freq = uint8_t(s->freq + (s->freq < 32));
            }
        }
        if (s->successor() != 0) break;
        s->setSuccessor(upBranch);
        ++orderFall;
    }
    if (s->successor() <= upBranch) {
        State* kept = foundState;
        foundState = s;
        Context* successor = createSuccessors(false, nullptr, c);
        s->setSuccessor(successor ? ref(successor) : 0);
        foundState = kept;
    }
    if (orderFall == 1 && c1 == maxContext) {
        foundState->setSuccessor(s->successor());
        --text;
    }
    if (s->successor() == 0) return nullptr;
    return context(s->successor());
}

// After a symbol: adds it to the contexts from maxContext down to minContext
// (where it was found) and moves to the context that follows.
void Model::updateModel() {
    uint32_t fSuccessor = foundState->successor();
    const uint32_t fFreq = foundState->freq;
    const uint8_t fSymbol = foundState->symbol;
    State* s = nullptr;

    if (fFreq < maxFreq / 4 && minContext->suffix != 0) {
        Context* c = suffix(minContext);
        if (c->numStats == 0) {
            s = c->oneState();
            if (s->freq < 32) ++s->freq;
        } else {
            s = stats(c);
            if (s->symbol != fSymbol) {
                s = find(c, fSymbol);
                if (s[0].freq >= s[-1].freq) {
                    swapStates(&s[0], &s[-1]);
                    --s;
                }
            }
            if (s->freq < maxFreq - 9) {
                s->freq = uint8_t(s->freq + 2);
                c->summFreq = uint16_t(c->summFreq + 2);
            }
        }
    }

    Context* c = maxContext;
    if (orderFall == 0 && fSuccessor != 0) {
        Context* cs = createSuccessors(true, s, minContext);
        if (!cs) {
            foundState->setSuccessor(0);
            restoreModel(c);
        } else {
            foundState->setSuccessor(ref(cs));
            maxContext = cs;
        }
        return;
    }

    *text++ = fSymbol;
    uint32_t successor = ref(text);
    if (text >= unitsStart) {
        restoreModel(c);
        return;
    }
    if (fSuccessor == 0) {
        Context* cs = reduceOrder(s, minContext);
        if (!cs) {
            restoreModel(c);
            return;
        }
        fSuccessor = ref(cs);
    } else if (at(fSuccessor) < unitsStart) {
        Context* cs = createSuccessors(false, s, minContext);
        if (!cs) {
            restoreModel(c);
            return;
        }
        fSuccessor = ref(cs);
    }
    if (--orderFall == 0) {
        successor = fSuccessor;
        text -= (maxContext != minContext);
    }

    const uint32_t ns = minContext->numStats;
    const uint32_t s0 = minContext->summFreq - ns - fFreq;
    const uint8_t flag = uint8_t(0x08 * (fSymbol >= 0x40));
    for (; c != minContext; c = suffix(c)) {
        const uint32_t ns1 = c->numStats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The list fills its last unit: it may need a larger piece.
                const uint32_t oldUnits = (ns1 + 1) >> 1;
                const uint32_t i = indexOf(oldUnits);
                if (i != indexOf(oldUnits + 1)) {
                    void* p = allocUnits(i + 1);
                    if (!p) {
                        restoreModel(c);
                        return;
                    }
                    void* old = stats(c);
                    copyUnits(p, old, oldUnits);
                    insertNode(old, i);
                    c->stats = ref(p);
                }
            }
            c->summFreq = uint16_t(c->summFreq + (3 * ns1 + 1 < ns));
        } else {
            State* s2 = static_cast<State*>(allocUnits(0));
            if (!s2) {
                restoreModel(c);
                return;
            }
            *s2 = *c->oneState();
            c->stats = ref(s2);
            if (s2->freq < maxFreq / 4 - 1) s2->freq = uint8_t(s2->freq << 1);
            else s2->freq = maxFreq - 4;
            c->summFreq = uint16_t(s2->freq + initEsc + (ns > 2));
        }
        uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
        const uint32_t sf = s0 + c->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summFreq = uint16_t(c->summFreq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summFreq = uint16_t(c->summFreq + cf);
        }
        State* added = stats(c) + ns1 + 1;
        added->setSuccessor(successor);
        added->symbol = fSymbol;
        added->freq = uint8_t(cf);
        c->flags |= flag;
        c->numStats = uint8_t(ns1 + 1);
    }
    maxContext = minContext = context(fSuccessor);
}

// Halves the frequencies of minContext (the found state first), drops the
// symbols that fall to 0 and keeps the list sorted.
void Model::rescale() {
    Context* mc = minContext;
    State* first = stats(mc);
    State* s = foundState;
    {
        State t = *s;
        for (; s != first; --s) s[0] = s[-1];
        *s = t;
    }
    uint32_t escFreq = mc->summFreq - s->freq;
    s->freq = uint8_t(s->freq + 4);
    const uint32_t adder = orderFall != 0;
    s->freq = uint8_t((s->freq + adder) >> 1);
    uint32_t sumFreq = s->freq;
    uint32_t i = mc->numStats;
    do {
        ++s;
        escFreq -= s->freq;
        s->freq = uint8_t((s->freq + adder) >> 1);
        sumFreq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* t = s;
            State moved = *t;
            do t[0] = t[-1];
            while (--t != first && moved.freq > t[-1].freq);
            *t = moved;
        }
    } while (--i);

    if (s->freq == 0) {
        const uint32_t numStats = mc->numStats;
        do ++i;
        while ((--s)->freq == 0);
        escFreq += i;
        mc->numStats = uint8_t(mc->numStats - i);
        if (mc->numStats == 0) {
            State t = *first;
            t.freq = uint8_t((2 * t.freq + escFreq - 1) / (escFreq != 0 ? escFreq : 1));
            if (t.freq > maxFreq / 3) t.freq = maxFreq / 3;
            insertNode(first, indexOf((numStats + 2) >> 1));
            mc->flags = uint8_t((mc->flags & 0x10) + 0x08 * (t.symbol >= 0x40));
            *(foundState = mc->oneState()) = t;
            return;
        }
        const uint32_t n0 = (numStats + 2) >> 1;
        const uint32_t n1 = (uint32_t(mc->numStats) + 2) >> 1;
        if (n0 != n1) mc->stats = ref(shrinkUnits(first, n0, n1));
        State* t = stats(mc);
        uint8_t flags = uint8_t((mc->flags & ~0x08) | 0x08 * (t->symbol >= 0x40));
        for (uint32_t k = mc->numStats; k != 0; --k) flags |= uint8_t(0x08 * ((++t)->symbol >= 0x40));
        mc->flags = flags;
    }
    mc->summFreq = uint16_t(sumFreq + escFreq - (escFreq >> 1));
    mc->flags |= 0x04;
    foundState = stats(mc);
}

// The escape frequency of minContext after numMasked + 1 symbols were masked
// in the context before it.
See* Model::makeEscFreq(uint32_t numMasked, uint32_t* escFreq) {
    Context* mc = minContext;
    const uint32_t ns = mc->numStats;
    if (ns == 0xFF) {
        *escFreq = 1;
        return &dummySee;
    }
    See* s = see[ns2Index[ns + 2] - 3] + (mc->summFreq > 11 * (ns + 1)) +
             2 * (2 * ns < uint32_t(suffix(mc)->numStats) + numMasked) + mc->flags;
    uint32_t r = s->summ >> s->shift;
    s->summ = uint16_t(s->summ - r);
    *escFreq = r + (r == 0);
    return s;
}

void Model::nextContext() {
    Context* c = context(foundState->successor());
    if (orderFall == 0 && reinterpret_cast<uint8_t*>(c) >= unitsStart) {
        minContext = maxContext = c;
    } else {
        updateModel();
        minContext = maxContext;
    }
}

// The symbol was found in minContext, not as its first.
void Model::update1() {
    State* s = foundState;
    s->freq = uint8_t(s->freq + 4);
    minContext->summFreq = uint16_t(minContext->summFreq + 4);
    if (s[0].freq > s[-1].freq) {
        swapStates(&s[0], &s[-1]);
        foundState = --s;
        if (s->freq > maxFreq) rescale();
    }
    nextContext();
}

// The symbol was the first of minContext.
void Model::update1First() {
    prevSuccess = 2 * uint32_t(foundState->freq) >= minContext->summFreq;
    runLength += int32_t(prevSuccess);
    minContext->summFreq = uint16_t(minContext->summFreq + 4);
    if ((foundState->freq = uint8_t(foundState->freq + 4)) > maxFreq) rescale();
    nextContext();
}

// The symbol was the one of a one-symbol context.
void Model::updateBin() {
    foundState->freq = uint8_t(foundState->freq + (foundState->freq < 196));
    prevSuccess = 1;
    ++runLength;
    nextContext();
}

// The symbol was found after an escape.
void Model::update2() {
    minContext->summFreq = uint16_t(minContext->summFreq + 4);
    if ((foundState->freq = uint8_t(foundState->freq + 4)) > maxFreq) rescale();
    runLength = initRunLength;
    updateModel();
    minContext = maxContext;
}

// The next byte, symbolEnd or symbolBad.
int Model::decodeSymbol() {
    // 0 for the symbols of the contexts escaped from, 0xFF for the others.
    uint8_t open[256];
    uint32_t count;
    if (minContext->numStats != 0) {
        State* s = stats(minContext);
        const uint32_t total = minContext->summFreq;
        if (!rc.threshold(total, &count)) return symbolBad;
        uint32_t hiCnt = s->freq;
        if (count < hiCnt) {
            rc.decode(0, s->freq);
            foundState = s;
            const uint8_t symbol = s->symbol;
            update1First();
            return symbol;
        }
        prevSuccess = 0;
        for (uint32_t i = minContext->numStats; i != 0; --i) {
            ++s;
            hiCnt += s->freq;
            if (hiCnt > count) {
                rc.decode(hiCnt - s->freq, s->freq);
                foundState = s;
                const uint8_t symbol = s->symbol;
                update1();
                return symbol;
            }
        }
        if (count >= total) return symbolBad;
        rc.decode(hiCnt, total - hiCnt);
        std::memset(open, 0xFF, sizeof open);
        State* list = stats(minContext);
        for (uint32_t i = 0; i <= minContext->numStats; ++i) open[list[i].symbol] = 0;
    } else {
        State* one = minContext->oneState();
        uint16_t* prob = &binSumm[ns2Index[one->freq - 1]]
                                 [ns2BinIndex[suffix(minContext)->numStats] + prevSuccess + minContext->flags +
                                  ((runLength >> 26) & 0x20)];
        rc.range >>= 14;
        if (rc.code / rc.range < *prob) {
            rc.decode(0, *prob);
            *prob = uint16_t(*prob + (1 << 7) - ((*prob + 32) >> 7));
            foundState = one;
            const uint8_t symbol = one->symbol;
            updateBin();
            return symbol;
        }
        rc.decode(*prob, binScale - *prob);
        *prob = uint16_t(*prob - ((*prob + 32) >> 7));
        initEsc = expEscape[*prob >> 10];
        std::memset(open, 0xFF, sizeof open);
        open[one->symbol] = 0;
        prevSuccess = 0;
    }
    for (;;) {
        State* ps[256];
        const uint32_t numMasked = minContext->numStats;
        do {
            ++orderFall;
            if (minContext->suffix == 0) return symbolEnd;
            minContext = suffix(minContext);
        } while (minContext->numStats == numMasked);
        // A suffix holds every symbol of its longer contexts, and more.
        if (minContext->numStats < numMasked) return symbolBad;
        const uint32_t unmasked = minContext->numStats - numMasked;
        uint32_t hiCnt = 0;
        uint32_t n = 0;
        State* s = stats(minContext);
        const State* const end = s + minContext->numStats + 1;
        // Without branches on the mask: a masked state is written and then
        // overwritten by the next.
        for (; n != unmasked && s != end; ++s) {
            const uint32_t keep = uint32_t(int32_t(int8_t(open[s->symbol])));
            hiCnt += s->freq & keep;
            ps[n] = s;
            n -= keep;
        }
        if (n != unmasked) return symbolBad;

        uint32_t freqSum;
        See* see = makeEscFreq(numMasked, &freqSum);
        freqSum += hiCnt;
        if (!rc.threshold(freqSum, &count)) return symbolBad;
        if (count < hiCnt) {
            State** pps = ps;
            for (hiCnt = 0; (hiCnt += (*pps)->freq) <= count; ++pps) {}
            s = *pps;
            rc.decode(hiCnt - s->freq, s->freq);
            see->update();
            foundState = s;
            const uint8_t symbol = s->symbol;
            update2();
            return symbol;
        }
        if (count >= freqSum) return symbolBad;
        rc.decode(hiCnt, freqSum - hiCnt);
        see->summ = uint16_t(see->summ + freqSum);
        for (uint32_t k = 0; k < n; ++k) open[ps[k]->symbol] = 0;
    }
}

// Decodes the entry's size in bytes into the output; the end mark must follow.
ResultCode decodeEntry(Model& m, ByteRoutine& routine, uint8_t* out, uint64_t size) {
    while (size != 0) {
        const uint32_t n = size < outputBlockSize ? uint32_t(size) : outputBlockSize;
        uint32_t done = 0;
        int symbol = 0;
        for (; done < n; ++done) {
            symbol = m.decodeSymbol();
            if (symbol < 0) break;
            out[done] = uint8_t(symbol);
        }
        // Past the data the input reads zeros: the data ran out. An end mark
        // before the entry's size is short of it.
        if (symbol < 0 || routine.in.overrun != 0) return ResultCode::CrcError;
        ResultCode r = routine.out.write(out, done);
        if (r != ResultCode::Ok) return r;
        size -= done;
    }
    // The encoder ends every stream with the escape past order 0: a stream
    // that goes on is not the entry's.
    if (m.decodeSymbol() != symbolEnd || routine.in.overrun != 0) return ResultCode::CrcError;
    return ResultCode::Ok;
}

// The 16-bit header word: order - 1, memory in MiB - 1, restore method.
struct Header {
    uint32_t order;
    uint64_t memory;
    uint32_t restoreMethod;
    bool valid() const { return order >= 2 && restoreMethod <= 2; }
};

Header headerOf(uint32_t word) { return Header{(word & 0xF) + 1, uint64_t(((word >> 4) & 0xFF) + 1) << 20, word >> 12}; }

}  // namespace

uint64_t unppmdMemory(const uint8_t* head, uint32_t got, uint64_t) {
    if (got < 2) return 0;
    const Header h = headerOf(head[0] | (uint32_t(head[1]) << 8));
    return h.valid() && h.restoreMethod != 2 && h.memory <= maxModelBytes ? h.memory + sizeof(Model) : 0;
}

ResultCode unppmd(DecodeContext& c) {
    const StreamState& s = c.stream;
    ByteRoutine routine(c);
    ResultCode rc = routine.open();
    if (rc != ResultCode::Ok) return routine.finish(rc);
    uint32_t word = routine.in.take();
    word |= uint32_t(routine.in.take()) << 8;
    if (routine.in.overrun != 0) return routine.finish(ResultCode::CrcError);
    const Header header = headerOf(word);
    if (!header.valid()) return routine.finish(ResultCode::CrcError);
    if (header.restoreMethod == 2) {
        noteRefusal(c, Refusal::UnknownVersion);
        return routine.refuse();
    }
    if (header.memory > maxModelBytes) {
        noteRefusal(c, Refusal::ModelTooLarge, header.memory, maxModelBytes);
        return routine.refuse();
    }

    rc = routine.start();
    Model* m = nullptr;
    uint8_t* out = nullptr;
    if (rc == ResultCode::Ok) {
        m = static_cast<Model*>(platform::allocZeroed(sizeof(Model)));
        out = static_cast<uint8_t*>(platform::allocZeroed(outputBlockSize));
        // The pad before the text, and a unit after the last for the glue's
        // look past a piece.
        if (m) m->base = static_cast<uint8_t*>(platform::allocZeroed(size_t(header.memory) + blockPad + unitSize));
        if (!m || !out || !m->base) rc = ResultCode::NoMemory;
    }
    if (rc == ResultCode::Ok) {
        m->size = uint32_t(header.memory);
        m->order = header.order;
        m->restoreMethod = header.restoreMethod;
        m->rc.in = &routine.in;
        m->setUp();
        if (!m->rc.init()) rc = ResultCode::CrcError;
    }
    if (rc == ResultCode::Ok) {
        m->restart();
        rc = decodeEntry(*m, routine, out, s.uncompressedSize);
    }
    if (m) platform::freeMemory(m->base);
    platform::freeMemory(m);
    platform::freeMemory(out);
    return routine.finish(rc);
}

}  // namespace ombrex

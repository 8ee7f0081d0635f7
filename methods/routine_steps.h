// Steps that explode, unshrink and unreduce share: the bit reader's one-piece
// and one-bit steps and the explode tree walk with the reader's state held in
// locals (the walk's first steps looked up in a table), the copy of a match out of a ring-shaped sliding window, and the
// bookkeeping of results and progress at the end of a routine.
#pragma once
#include <cstdint>
#include <cstring>

#include "common/result_code.h"
#include "methods/decoding_tree.h"
#include "methods/progress.h"
#include "methods/stream.h"

namespace ombrex {

// The steps below are small and hot; inlined, the cursor stays in registers.
#define OMBREX_STEP [[gnu::always_inline]] inline

// The first failure wins: `next` counts only when nothing failed before.
inline ResultCode keepFirst(ResultCode sofar, ResultCode next) {
    return sofar != ResultCode::Ok ? sofar : next;
}

// The last step of every routine, whatever happened before: the 100 percent
// report, whose cancel turns any result into Aborted.
inline ResultCode finishEntry(ResultCode rc) {
    return reportProgress(0) == progressCancel ? ResultCode::Aborted : rc;
}

// The bit reader's position, bit buffer and count held in locals for a
// routine's inner loop. Loaded from streamState before the loop and stored back
// after it; a refill stores, refills and loads again. Every step has exactly
// the semantics of the bit reader's own.
struct BitCursor {
    uint8_t* readPos;
    uint8_t* inputLimit;
    uint32_t bitBuffer;  // always below 65536
    uint32_t bitCount;   // 0 to 16

    OMBREX_STEP void load() {
        const StreamState& s = streamState;
        readPos = s.readPos;
        inputLimit = s.inputLimit;
        bitBuffer = s.bitBuffer;
        bitCount = s.bitCount;
    }
    OMBREX_STEP void store() const {
        StreamState& s = streamState;
        s.readPos = readPos;
        s.bitBuffer = uint16_t(bitBuffer);
        s.bitCount = uint8_t(bitCount);
    }

    // Moves the unconsumed word to the start of the buffer and reads more.
    OMBREX_STEP ResultCode refill() {
        store();
        ResultCode rc = refillInput();
        load();
        return rc;
    }

    // One piece of k bits, 1 to 16.
    OMBREX_STEP ResultCode take(uint32_t k, uint32_t* value) {
        uint32_t old = bitCount;
        bitCount = old + k;
        if (bitCount <= 16) {
            *value = bitBuffer & bitMask[k];
            bitBuffer >>= k;
            return ResultCode::Ok;
        }
        readPos += 2;
        bitCount -= 16;
        *value = ((uint32_t(wordAt(readPos)) << (16 - old)) | bitBuffer) & bitMask[k];
        if (readPos >= inputLimit) return refill();
        bitBuffer = uint32_t(wordAt(readPos)) >> bitCount;
        return ResultCode::Ok;
    }

    // One bit.
    OMBREX_STEP ResultCode takeBit(uint32_t* bit) {
        if (bitCount < 16) {
            ++bitCount;
            *bit = bitBuffer & 1;
            bitBuffer >>= 1;
            return ResultCode::Ok;
        }
        bitCount = 1;
        readPos += 2;
        if (readPos >= inputLimit) {
            ResultCode rc = refill();
            if (rc != ResultCode::Ok) return rc;
        }
        uint32_t word = wordAt(readPos);
        *bit = word & 1;
        bitBuffer = word >> 1;
        return ResultCode::Ok;
    }

    // decodeSymbol(tree, 0) from node `at` with at most `steps` steps left: a
    // 0 bit follows a node's first field, a 1 bit its second. A walk that
    // meets an empty field, a node outside the block or takes more steps than
    // the longest code ends with CrcError.
    OMBREX_STEP ResultCode walk(const DecodingTree* tree, uint32_t at, uint32_t steps, uint32_t* symbol) {
        const TreeNode* nodes = tree->nodes;
        const uint32_t nodeCount = tree->nodeCount;
        for (; steps != 0; --steps) {
            uint32_t bit;
            ResultCode rc = takeBit(&bit);
            if (rc != ResultCode::Ok) return rc;
            uint32_t child = bit ? nodes[at].second : nodes[at].first;
            if (child == 0 || child >= nodeCount) return ResultCode::CrcError;
            at = child;
            if (nodes[at].first == 0) {
                *symbol = nodes[at].second;
                return ResultCode::Ok;
            }
        }
        return ResultCode::CrcError;
    }

    // Consumes n bits (at most 16) known to lie in the current word and the
    // next one, with the next word not the last of the buffer.
    OMBREX_STEP void skip(uint32_t n) {
        bitCount += n;
        if (bitCount <= 16) {
            bitBuffer >>= n;
            return;
        }
        readPos += 2;
        bitCount -= 16;
        bitBuffer = uint32_t(wordAt(readPos)) >> bitCount;
    }
};

// Counts `produced` bytes of output against the bytes still to produce and the
// progress countdown; when the countdown runs out, stores the cursor (so that
// the stream state is current at the event), reports and takes the next
// countdown. False when the report asked to stop.
OMBREX_STEP bool countOutput(const BitCursor& in, int64_t* remaining, int32_t* budget,
                             uint32_t produced) {
    *remaining -= produced;
    *budget -= int32_t(produced);
    if (*budget > 0) return true;
    in.store();
    int64_t left = *remaining;
    uint16_t next = reportProgress(left > INT32_MAX ? INT32_MAX : int32_t(left));
    if (next == progressCancel) return false;
    *budget = next;
    return true;
}

// The first steps of every walk over one tree, worked out in advance: for
// each value of the next `bits` input bits, where the walk from the root ends
// within them (a symbol, or a failure) or the node it has reached after them.
// Decoding through it takes the same bits and gives the same results as the
// bit-by-bit walk.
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
        const TreeNode& node = tree->nodes[at];
        for (uint32_t bit = 0; bit < 2; ++bit) {
            const uint32_t child = bit ? node.second : node.first;
            const uint32_t code = path | (bit << depth);
            const uint8_t used = uint8_t(depth + 1);
            Step step;
            if (child == 0 || child >= tree->nodeCount)
                step = Step{0, used, Failure};
            else if (tree->nodes[child].first == 0)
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
            return in.walk(tree, 0, tree->maxLength, symbol);
        const Step step = steps[ahead & bitMask[bits]];
        in.skip(step.used);
        if (step.kind == Symbol) {
            *symbol = step.value;
            return ResultCode::Ok;
        }
        if (step.kind == Failure) return ResultCode::CrcError;
        return in.walk(tree, step.value, tree->maxLength - bits, symbol);
    }
};

// Copies `length` bytes from `distance` (1 to the window's size) behind
// *writePos in the ring window of mask + 1 bytes (a power of two) to the output
// window and to *writePos, one byte at a time in effect: a byte written earlier
// in the same copy is read again when the source reaches it. When neither run
// wraps and the two do not overlap, the bytes move in blocks.
OMBREX_STEP ResultCode copyMatch(uint8_t* window, uint32_t mask, uint32_t* writePos,
                            uint32_t distance, uint32_t length) {
    StreamState& s = streamState;
    const uint32_t size = mask + 1;
    uint32_t to = *writePos;
    uint32_t from = (to - distance) & mask;
    bool block = from >= to ? size - from >= length && to + length <= from
                            : size - to > length && from + length <= to;
    if (block && length <= 16 && uint32_t(s.outLimit - s.outPos) > length) {
        // Short runs are the common case; a call would cost more than the copy.
        const uint8_t* src = window + from;
        uint8_t* dst = window + to;
        uint8_t* out = s.outPos;
        for (uint32_t i = 0; i < length; ++i) out[i] = dst[i] = src[i];
        s.outPos = out + length;
        *writePos = (to + length) & mask;
        return ResultCode::Ok;
    }
    if (block) {
        if (uint32_t(s.outLimit - s.outPos) > length) {
            std::memcpy(s.outPos, window + from, length);
            s.outPos += length;
        } else {
            ResultCode rc = putBytes(window + from, uint16_t(length));
            if (rc != ResultCode::Ok) return rc;
        }
        std::memcpy(window + to, window + from, length);
        *writePos = (to + length) & mask;
        return ResultCode::Ok;
    }
    if (from < to && to + length <= size) {
        // Neither run wraps but they overlap: the window is written forwards,
        // each byte after the one it may repeat, then the run goes out whole.
        uint8_t* dst = window + to;
        const uint8_t* src = window + from;
        if (distance == 1)
            std::memset(dst, *src, length);
        else
            for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
        *writePos = (to + length) & mask;
        if (uint32_t(s.outLimit - s.outPos) > length) {
            std::memcpy(s.outPos, dst, length);
            s.outPos += length;
            return ResultCode::Ok;
        }
        return putBytes(dst, uint16_t(length));
    }
    uint8_t* out = s.outPos;
    uint8_t* const outEnd = s.outLimit;
    while (length-- != 0) {
        uint8_t b = window[from];
        from = (from + 1) & mask;
        window[to] = b;
        to = (to + 1) & mask;
        *out++ = b;
        if (out == outEnd) {
            s.outPos = out;
            ResultCode rc = flushOutput();
            out = s.outPos;
            if (rc != ResultCode::Ok) {
                *writePos = to;
                return rc;
            }
        }
    }
    s.outPos = out;
    *writePos = to;
    return ResultCode::Ok;
}

// Stores one byte of output in the ring window and the output window.
OMBREX_STEP ResultCode putWindowByte(uint8_t* window, uint32_t mask, uint32_t* writePos, uint8_t b) {
    window[*writePos] = b;
    *writePos = (*writePos + 1) & mask;
    return putByte(b);
}

#undef OMBREX_STEP

}  // namespace ombrex

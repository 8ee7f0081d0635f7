// Steps that explode, unshrink and unreduce share: the bit reader's one-piece
// and one-bit steps and the explode tree walk with the reader's state held in
// locals, the copy of a match out of a ring-shaped sliding window, and the
// bookkeeping of results and progress at the end of a routine.
#pragma once
#include <cstdint>
#include <cstring>

#include "catalogue/result_code.h"
#include "engine/progress.h"
#include "methods/decoding_tree.h"
#include "methods/stream.h"

namespace ombrex {

// The first failure wins: `next` counts only when nothing failed before.
inline ResultCode keepFirst(ResultCode sofar, ResultCode next) {
    return sofar != ResultCode::Ok ? sofar : next;
}

// The last step of every routine, whatever happened before: the 100 percent
// report, whose cancel turns any result into Aborted.
inline ResultCode finishEntry(ResultCode rc) {
    return reportProgress(0) == progressCancel ? ResultCode::Aborted : rc;
}

// Counts `produced` bytes of output against the bytes still to produce and the
// progress countdown; when the countdown runs out, reports and takes the next
// one. False when the report asked to stop.
inline bool countOutput(int64_t* remaining, int32_t* budget, uint32_t produced) {
    *remaining -= produced;
    *budget -= int32_t(produced);
    if (*budget > 0) return true;
    int64_t left = *remaining;
    uint16_t next = reportProgress(left > INT32_MAX ? INT32_MAX : int32_t(left));
    if (next == progressCancel) return false;
    *budget = next;
    return true;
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

    void load() {
        const StreamState& s = streamState;
        readPos = s.readPos;
        inputLimit = s.inputLimit;
        bitBuffer = s.bitBuffer;
        bitCount = s.bitCount;
    }
    void store() const {
        StreamState& s = streamState;
        s.readPos = readPos;
        s.bitBuffer = uint16_t(bitBuffer);
        s.bitCount = uint8_t(bitCount);
    }

    // Moves the unconsumed word to the start of the buffer and reads more.
    ResultCode refill() {
        store();
        ResultCode rc = refillInput();
        load();
        return rc;
    }

    // One piece of k bits, 1 to 16.
    ResultCode take(uint32_t k, uint32_t* value) {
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
    ResultCode takeBit(uint32_t* bit) {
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

    // decodeSymbol(tree, 0): a 0 bit follows a node's first field, a 1 bit its
    // second. A walk that meets an empty field, a node outside the block or
    // takes more steps than the longest code ends with CrcError.
    ResultCode walk(const DecodingTree* tree, uint32_t* symbol) {
        const TreeNode* nodes = tree->nodes;
        const uint32_t nodeCount = tree->nodeCount;
        uint32_t at = 0;
        for (uint32_t step = tree->maxLength; step != 0; --step) {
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
};

// Copies `length` bytes from `distance` (1 to the window's size) behind
// *writePos in the ring window of mask + 1 bytes (a power of two) to the output
// window and to *writePos, one byte at a time in effect: a byte written earlier
// in the same copy is read again when the source reaches it. When neither run
// wraps and the two do not overlap, the bytes move in blocks.
inline ResultCode copyMatch(uint8_t* window, uint32_t mask, uint32_t* writePos,
                            uint32_t distance, uint32_t length) {
    StreamState& s = streamState;
    const uint32_t size = mask + 1;
    uint32_t to = *writePos;
    uint32_t from = (to - distance) & mask;
    bool block = from >= to ? size - from >= length && to + length <= from
                            : size - to > length && from + length <= to;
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
inline ResultCode putWindowByte(uint8_t* window, uint32_t mask, uint32_t* writePos, uint8_t b) {
    window[*writePos] = b;
    *writePos = (*writePos + 1) & mask;
    return putByte(b);
}

}  // namespace ombrex

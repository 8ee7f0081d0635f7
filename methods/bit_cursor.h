// The bit reader's state held in locals for a routine's inner loop.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "methods/inline_step.h"
#include "methods/stream.h"

namespace ombrex {

// The bit reader's position, bit buffer and count, loaded from the context's
// stream before a loop and stored back after it; a refill stores, refills and
// loads again. Every step has exactly the semantics of the bit reader's own.
struct BitCursor {
    DecodeContext& ctx;
    uint8_t* readPos = nullptr;
    uint8_t* inputLimit = nullptr;
    uint32_t bitBuffer = 0;  // always below 65536
    uint32_t bitCount = 0;   // 0 to 16

    explicit BitCursor(DecodeContext& c) : ctx(c) {}

    OMBREX_STEP void load() {
        const StreamState& s = ctx.stream;
        readPos = s.readPos;
        inputLimit = s.inputLimit;
        bitBuffer = s.bitBuffer;
        bitCount = s.bitCount;
    }
    OMBREX_STEP void store() const {
        StreamState& s = ctx.stream;
        s.readPos = readPos;
        s.bitBuffer = uint16_t(bitBuffer);
        s.bitCount = uint8_t(bitCount);
    }

    // Moves the unconsumed word to the start of the buffer and reads more.
    OMBREX_STEP ResultCode refill() {
        store();
        ResultCode rc = refillInput(ctx);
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

}  // namespace ombrex

// The sliding window of the LZ77-style methods: the last bytes of output, in a
// ring, from which a match is copied.
#pragma once
#include <cstdint>
#include <cstring>

#include "common/result_code.h"
#include "methods/bit_cursor.h"
#include "methods/stream.h"

namespace ombrex {

// Invariant: the ring has mask + 1 bytes, a power of two; pos (below mask + 1)
// is where the next byte of output goes; the bytes behind pos are the latest
// output, and a byte never written since the ring was zero-filled reads as
// 0, so that a match reaching back before the first byte of the entry copies
// zeros. Every byte stored in the ring goes to the output window as well, in
// the same order.
struct RingWindow {
    uint8_t* bytes;
    uint32_t mask;
    uint32_t pos;

    uint32_t size() const { return mask + 1; }

    // Stores one byte of output.
    OMBREX_STEP ResultCode put(uint8_t b) {
        bytes[pos] = b;
        pos = (pos + 1) & mask;
        return putByte(b);
    }

    // The run of the ring from pos to its end, for output that a caller writes
    // into it directly (then passes to advance and to the output window).
    uint8_t* run() const { return bytes + pos; }
    uint32_t runRoom() const { return size() - pos; }
    void advance(uint32_t n) { pos = (pos + n) & mask; }

    // Copies `length` bytes from `distance` (1 to the ring's size) behind pos,
    // one byte at a time in effect: a byte written earlier in the same copy is
    // read again when the source reaches it. When neither run wraps and the two
    // do not overlap, the bytes move in blocks.
    OMBREX_STEP ResultCode copyMatch(uint32_t distance, uint32_t length) {
        StreamState& s = streamState;
        const uint32_t to = pos;
        uint32_t from = (to - distance) & mask;
        const uint32_t ringSize = size();
        bool block = from >= to ? ringSize - from >= length && to + length <= from
                                : ringSize - to > length && from + length <= to;
        if (block && length <= 16 && uint32_t(s.outLimit - s.outPos) > length) {
            // Short runs are the common case; a call would cost more than the copy.
            const uint8_t* src = bytes + from;
            uint8_t* dst = bytes + to;
            uint8_t* out = s.outPos;
            for (uint32_t i = 0; i < length; ++i) out[i] = dst[i] = src[i];
            s.outPos = out + length;
            pos = (to + length) & mask;
            return ResultCode::Ok;
        }
        if (block) {
            if (uint32_t(s.outLimit - s.outPos) > length) {
                std::memcpy(s.outPos, bytes + from, length);
                s.outPos += length;
            } else {
                ResultCode rc = putBytes(bytes + from, uint16_t(length));
                if (rc != ResultCode::Ok) return rc;
            }
            std::memcpy(bytes + to, bytes + from, length);
            pos = (to + length) & mask;
            return ResultCode::Ok;
        }
        if (from < to && to + length <= ringSize) {
            // Neither run wraps but they overlap: the ring is written forwards,
            // each byte after the one it may repeat, then the run goes out whole.
            uint8_t* dst = bytes + to;
            const uint8_t* src = bytes + from;
            if (distance == 1)
                std::memset(dst, *src, length);
            else
                for (uint32_t i = 0; i < length; ++i) dst[i] = src[i];
            pos = (to + length) & mask;
            if (uint32_t(s.outLimit - s.outPos) > length) {
                std::memcpy(s.outPos, dst, length);
                s.outPos += length;
                return ResultCode::Ok;
            }
            return putBytes(dst, uint16_t(length));
        }
        uint32_t at = to;
        uint8_t* out = s.outPos;
        uint8_t* const outEnd = s.outLimit;
        while (length-- != 0) {
            uint8_t b = bytes[from];
            from = (from + 1) & mask;
            bytes[at] = b;
            at = (at + 1) & mask;
            *out++ = b;
            if (out == outEnd) {
                s.outPos = out;
                ResultCode rc = flushOutput();
                out = s.outPos;
                if (rc != ResultCode::Ok) {
                    pos = at;
                    return rc;
                }
            }
        }
        s.outPos = out;
        pos = at;
        return ResultCode::Ok;
    }
};

}  // namespace ombrex

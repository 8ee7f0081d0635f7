// A bit reader for table-driven decoding: a 64-bit buffer of input bits
// refilled several bytes at a time, over the same input buffer and the same
// position as the stream's bit reader, to which it hands back when it stops.
//
// Bits come least significant first, as everywhere in ZIP. Use:
//     BitBuffer in(c);
//     in.load();                  // from the stream's reader
//     ... in.refill(); look at in.bits; in.drop(n); ...
//     in.store();                 // back, before any call that reads the stream
// After a refill at least 56 bits are in `bits`: real input, or zeros once the
// entry's data has run out. startsPastData() tells whether the next bit to
// consume lies beyond the data; a decoder ends with CrcError there.
#pragma once
#include <cstdint>
#include <cstring>

#include "common/result_code.h"
#include "methods/inline_step.h"
#include "methods/stream.h"

namespace ombrex {

struct BitBuffer {
    DecodeContext& ctx;
    const uint8_t* next = nullptr;  // the next input byte to enter `bits`
    const uint8_t* end = nullptr;   // the end of the valid bytes in the input buffer
    uint64_t bits = 0;        // unconsumed bits, the next one lowest
    uint32_t count = 0;       // how many of them are valid: 0 to 63
    uint32_t zeros = 0;       // zero bytes entered after the data ran out

    explicit BitBuffer(DecodeContext& c) : ctx(c) {}

    // Takes over the stream reader's position: readPos, bitCount.
    void load() {
        const StreamState& s = ctx.stream;
        end = s.inputLimit + 2;
        const uint8_t* at = s.readPos + (s.bitCount >> 3);
        bits = 0;
        count = 0;
        zeros = 0;
        if (at > end) {
            zeros = uint32_t(at - end);
            at = end;
        }
        next = at;
        const uint32_t partial = s.bitCount & 7;
        if (partial != 0) {
            enterByte();
            drop(partial);
        }
    }

    // Hands the position back: readPos at the even offset of the word that
    // holds the next bit, bitCount the bits of it consumed (16 for a word used
    // up, so that readPos stays within the valid bytes). A position past the
    // data is handed back as the end of the data.
    void store() const {
        StreamState& s = ctx.stream;
        uint64_t consumed = uint64_t(next - s.inputBuffer + zeros) * 8 - count;
        const uint64_t last = uint64_t(end - s.inputBuffer) * 8;
        if (consumed > last) consumed = last;
        uint64_t word = consumed / 16;
        uint32_t used = uint32_t(consumed % 16);
        if (used == 0 && word > 0) {
            --word;
            used = 16;
        }
        s.readPos = s.inputBuffer + 2 * word;
        s.bitCount = uint8_t(used);
        s.bitBuffer = used == 16 ? 0 : uint16_t(wordAt(s.readPos) >> used);
    }

    // True when 8 bytes can enter at once.
    OMBREX_STEP bool roomForFastRefill() const { return end - next >= 8; }

    // With roomForFastRefill(): fills `bits` to 56 bits or more.
    OMBREX_STEP void refillFast() {
        uint64_t word;
        std::memcpy(&word, next, 8);
        bits |= littleEndian(word) << count;
        next += (63 - count) >> 3;
        count |= 56;
    }

    // Fills `bits` to 56 bits or more, reading the next block of the input
    // when the buffer is used up and entering zeros after the end of the data.
    OMBREX_STEP ResultCode refill() {
        if (roomForFastRefill()) {
            refillFast();
            return ResultCode::Ok;
        }
        return refillCarefully();
    }

    OMBREX_STEP void drop(uint32_t n) {
        bits >>= n;
        count -= n;
    }

    // The next n bits (n at most 32), not consumed.
    OMBREX_STEP uint32_t peek(uint32_t n) const { return uint32_t(bits & ((uint64_t(1) << n) - 1)); }

    // True when the next bit to consume lies beyond the entry's data.
    bool startsPastData() const { return zeros * 8 > count; }

    ResultCode refillCarefully() {
        while (count <= 56) {
            if (next < end) {
                enterByte();
                continue;
            }
            if (ctx.stream.compressedLeft == 0) {
                ++zeros;
                count += 8;
                continue;
            }
            // Every valid byte has entered `bits`. The bytes that hold its
            // unconsumed bits move to the start of the buffer, so that the
            // position stays one in the buffer, and the next block follows them.
            const uint32_t keep = (count + 7) / 8;
            ResultCode rc = refillKeeping(ctx, keep);
            if (rc != ResultCode::Ok) return rc;
            const StreamState& s = ctx.stream;
            next = s.inputBuffer + keep;
            end = s.inputLimit + 2;
            if (end < next) end = next;
        }
        return ResultCode::Ok;
    }

private:
    void enterByte() {
        bits |= uint64_t(*next++) << count;
        count += 8;
    }
    static uint64_t littleEndian(uint64_t word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        return __builtin_bswap64(word);
#else
        return word;
#endif
    }
};

}  // namespace ombrex

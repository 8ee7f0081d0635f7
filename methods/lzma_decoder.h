// The LZMA decoder: the range decoder, the probabilities and the window,
// shared by method 14 (unlzma.cpp) and the LZMA2 chunks of XZ (unxz.cpp).
// decode() is the one loop; a caller sets the window, the properties and the
// point where it stops, and says where the output goes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/result_code.h"
#include "methods/byte_stream.h"
#include "methods/inline_step.h"

namespace ombrex::lzma {

constexpr uint32_t probabilityBits = 11;
constexpr uint32_t probabilityHalf = 1u << (probabilityBits - 1);
constexpr uint32_t moveBits = 5;
constexpr uint32_t topValue = 1u << 24;
constexpr uint32_t states = 12;
constexpr uint32_t maxPosStates = 16;
constexpr uint32_t literalCoderSize = 0x300;
constexpr uint32_t minDictionary = 4096;
// Zero bytes past the end of the data that the range decoder may take: its
// last normalisations can reach beyond what an encoder flushed.
constexpr uint32_t overrunSlack = 4;
// Bytes after the window's ring that a match copy may write into.
constexpr uint32_t windowSlack = 16;
// Output reaches the output window, and progress its callback, at least this often.
constexpr uint32_t writeInterval = 65536;

struct LengthProbabilities {
    uint16_t choice;
    uint16_t choice2;
    uint16_t low[maxPosStates][8];
    uint16_t mid[maxPosStates][8];
    uint16_t high[256];
};

// Every probability but the literal coders', which follow this record in the
// same block.
struct Probabilities {
    uint16_t isMatch[states][maxPosStates];
    uint16_t isRep[states];
    uint16_t isRepG0[states];
    uint16_t isRepG1[states];
    uint16_t isRepG2[states];
    uint16_t isRep0Long[states][maxPosStates];
    uint16_t slot[4][64];
    uint16_t special[115];  // reverse trees of the distances of slots 4 to 13
    uint16_t align[16];
    LengthProbabilities length;
    LengthProbabilities repLength;
};

// The range decoder. Its input position is its own copy of the byte input's,
// so that in a round's locals it stays in registers. It takes bytes without
// testing for the end: before each symbol (which takes far fewer than
// ByteInput::topUpReach bytes), topUp makes enough of them readable.
struct RangeDecoder {
    ByteInput* in;
    const uint8_t* next;
    const uint8_t* end;
    uint32_t range;
    uint32_t code;

    OMBREX_STEP uint32_t take() { return *next++; }
    // False when the data ran out: more than overrunSlack zeros taken past its end.
    OMBREX_STEP bool topUp() {
        if (end - next >= ptrdiff_t(ByteInput::topUpReach)) return true;
        in->next = next;
        bool more = in->topUp(overrunSlack);
        next = in->next;
        end = in->end;
        return more;
    }
    void sync() const { in->next = next; }

    // Starts on the next bytes of `input`: false when they cannot begin a stream.
    bool start(ByteInput* input) {
        in = input;
        next = input->next;
        end = input->end;
        bool started = topUp() && init();
        sync();
        return started;
    }

    // The first byte of the stream is always 0; a code equal to the range
    // cannot be reached by any encoder.
    bool init() {
        range = 0xFFFFFFFF;
        code = 0;
        bool zero = take() == 0;
        for (int i = 0; i < 4; ++i) code = (code << 8) | take();
        return zero && code != range;
    }
    OMBREX_STEP void normalize() {
        if (range < topValue) {
            range <<= 8;
            code = (code << 8) | take();
        }
    }
    OMBREX_STEP uint32_t bit(uint16_t* p) {
        normalize();
        uint32_t prob = *p;
        uint32_t bound = (range >> probabilityBits) * prob;
        if (code < bound) {
            range = bound;
            *p = uint16_t(prob + (((1u << probabilityBits) - prob) >> moveBits));
            return 0;
        }
        range -= bound;
        code -= bound;
        *p = uint16_t(prob - (prob >> moveBits));
        return 1;
    }
    // A tree of `bits` levels, most significant bit first.
    OMBREX_STEP uint32_t tree(uint16_t* probs, uint32_t bits) {
        uint32_t m = 1;
        for (uint32_t i = 0; i < bits; ++i) m = (m << 1) | bit(probs + m);
        return m - (1u << bits);
    }
    // A tree of `bits` levels, least significant bit first.
    OMBREX_STEP uint32_t reverseTree(uint16_t* probs, uint32_t bits) {
        uint32_t m = 1, value = 0;
        for (uint32_t i = 0; i < bits; ++i) {
            uint32_t b = bit(probs + m);
            m = (m << 1) | b;
            value |= b << i;
        }
        return value;
    }
    // Bits of even probability.
    OMBREX_STEP uint32_t direct(uint32_t bits) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < bits; ++i) {
            normalize();
            range >>= 1;
            uint32_t b = code >= range;
            if (b) code -= range;
            value = (value << 1) | b;
        }
        return value;
    }
};

OMBREX_STEP uint32_t decodeLength(RangeDecoder& rc, LengthProbabilities& p, uint32_t posState) {
    if (rc.bit(&p.choice) == 0) return rc.tree(p.low[posState], 3);
    if (rc.bit(&p.choice2) == 0) return 8 + rc.tree(p.mid[posState], 3);
    return 16 + rc.tree(p.high, 8);
}

constexpr uint32_t endMarker = 0xFFFFFFFF;

// The distance of a match less one, from its length less two.
OMBREX_STEP uint32_t decodeDistance(RangeDecoder& rc, Probabilities& p, uint32_t length) {
    uint32_t slot = rc.tree(p.slot[length < 3 ? length : 3], 6);
    if (slot < 4) return slot;
    uint32_t directBits = (slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << directBits;
    if (slot < 14) return distance + rc.reverseTree(p.special + distance - slot, directBits);
    distance += rc.direct(directBits - 4) << 4;
    return distance + rc.reverseTree(p.align, 4);
}

// What one symbol of the stream was.
enum class Symbol { Byte, Match, EndMarker };

// What stays the same for the whole entry.
struct Setup {
    Probabilities* p;
    uint16_t* literals;
    uint8_t* window;      // windowSize bytes of ring and windowSlack more
    uint32_t windowSize;
    uint32_t lc;
    uint32_t lpMask;
    uint32_t pbMask;
    uint32_t dictionary;
};

// The decoding state. A round works on a copy in locals and stores it back.
struct Cursor {
    RangeDecoder rc;
    uint32_t state;
    uint32_t rep0, rep1, rep2, rep3;  // the last four distances, less one
    uint32_t pos;                     // where the next byte goes in the window
    uint64_t total;                   // bytes decoded so far
    uint32_t prev;                    // the last byte decoded (0 before the first)

    // The byte distance + 1 behind pos (distance below the window's size).
    OMBREX_STEP uint8_t back(const Setup& f, uint32_t distance) const {
        uint32_t at = pos > distance ? pos - distance - 1 : pos + f.windowSize - distance - 1;
        return f.window[at];
    }

    // Decodes one symbol. A literal goes into the window (pos below its
    // size); a match, a one-byte repeat included, gives its length and leaves
    // its distance in rep0, unchecked.
    OMBREX_STEP Symbol symbol(const Setup& f, uint32_t* length) {
        Probabilities& p = *f.p;
        const uint32_t posState = uint32_t(total) & f.pbMask;
        if (rc.bit(&p.isMatch[state][posState]) == 0) {
            uint32_t context = ((uint32_t(total) & f.lpMask) << f.lc) + (prev >> (8 - f.lc));
            uint16_t* probs = f.literals + literalCoderSize * context;
            uint32_t sym = 1;
            if (state >= 7) {
                // After a match the byte at the last distance guides the bits
                // up to the first that differs from its own; the rest take the
                // plain coder. `guide` is 0x100 while they agree and 0 after,
                // so that one loop without a break serves both.
                uint32_t match = back(f, rep0);
                uint32_t guide = 0x100;
                do {
                    match <<= 1;
                    const uint32_t matchBit = match & guide;
                    const uint32_t b = rc.bit(probs + guide + matchBit + sym);
                    sym = (sym << 1) | b;
                    guide &= b ? matchBit : ~matchBit;
                } while (sym < 0x100);
            } else {
                while (sym < 0x100) sym = (sym << 1) | rc.bit(probs + sym);
            }
            f.window[pos++] = uint8_t(sym);
            prev = sym & 0xFF;
            ++total;
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            return Symbol::Byte;
        }
        if (rc.bit(&p.isRep[state]) == 0) {
            uint32_t encoded = decodeLength(rc, p.length, posState);
            *length = encoded + 2;
            state = state < 7 ? 7 : 10;
            uint32_t distance = decodeDistance(rc, p, encoded);
            if (distance == endMarker) return Symbol::EndMarker;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance;
            return Symbol::Match;
        }
        if (rc.bit(&p.isRepG0[state]) == 0) {
            if (rc.bit(&p.isRep0Long[state][posState]) == 0) {
                // One byte from the last distance.
                state = state < 7 ? 9 : 11;
                *length = 1;
                return Symbol::Match;
            }
        } else {
            uint32_t distance;
            if (rc.bit(&p.isRepG1[state]) == 0) {
                distance = rep1;
            } else {
                if (rc.bit(&p.isRepG2[state]) == 0) {
                    distance = rep2;
                } else {
                    distance = rep3;
                    rep3 = rep2;
                }
                rep2 = rep1;
            }
            rep1 = rep0;
            rep0 = distance;
        }
        *length = decodeLength(rc, p.repLength, posState) + 2;
        state = state < 7 ? 8 : 11;
        return Symbol::Match;
    }

    // Copies `length` bytes from rep0 + 1 behind, up to the end of the
    // window; returns what is left for after the wrap.
    OMBREX_STEP uint32_t copy(const Setup& f, uint32_t length) {
        uint32_t room = f.windowSize - pos;
        uint32_t n = length < room ? length : room;
        total += n;
        const uint32_t distance = rep0 + 1;
        uint8_t* to = f.window + pos;
        if (pos >= distance) {
            const uint8_t* from = to - distance;
            if (distance >= 16) {
                // Sixteen bytes at a time: each piece read lies wholly behind
                // the one written. The last may write up to 15 bytes past the
                // match, into the window's slack, never over a byte still in reach.
                for (uint32_t i = 0; i < n; i += 16) std::memcpy(to + i, from + i, 16);
            } else if (distance >= 8) {
                for (uint32_t i = 0; i < n; i += 8) std::memcpy(to + i, from + i, 8);
            } else {
                for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
            }
        } else {
            uint32_t from = pos + f.windowSize - distance;
            for (uint32_t i = 0; i < n; ++i) {
                to[i] = f.window[from];
                if (++from == f.windowSize) from = 0;
            }
        }
        pos += n;
        prev = to[n - 1];
        return length - n;
    }
};

// Where the decoded bytes go, in order: the entry's output for method 14,
// the filters and the check of a block for XZ.
struct Sink {
    ResultCode (*write)(void* context, const uint8_t* bytes, size_t count);
    void* context;
};

// The decoder of one stream or, for LZMA2, of one chunk after another: decode
// runs until `size` bytes have been decoded since the window was last
// emptied (and, with endMarked, the end marker after them).
struct Decoder {
    Sink sink;
    Setup f{};
    Cursor c{};
    bool endMarked = false;  // flag bit 1: the stream ends with the end marker
    uint32_t written = 0;    // window bytes before pos that went out already
    uint64_t size = 0;       // where decoding stops, counted as c.total is
    uint32_t pendingLength = 0;  // bytes of a match still to copy after a wrap

    ResultCode decode();
    ResultCode flush();
};


// The ring for a dictionary of `dictionary` bytes and `size` bytes of output
// at most. Distances never reach beyond the bytes decoded, so a window larger
// than the output is never needed; a ring a little larger than the dictionary
// keeps the bytes that a match copy may write past its end out of every
// distance's reach.
inline uint64_t windowFor(uint32_t dictionary, uint64_t size) {
    const uint64_t d = dictionary < minDictionary ? minDictionary : dictionary;
    const uint64_t window = d + windowSlack < size ? d + windowSlack : size;
    return window == 0 ? 1 : window;
}

// The probabilities' block for lc and lp: the record and the literal coders.
constexpr size_t probabilityBytes(uint32_t lc, uint32_t lp) {
    return sizeof(Probabilities) + (size_t(literalCoderSize) << (lc + lp)) * sizeof(uint16_t);
}

// Sets every probability of the block for lc and lp to one half.
inline void resetProbabilities(Probabilities* p, uint32_t lc, uint32_t lp) {
    uint16_t* all = reinterpret_cast<uint16_t*>(p);
    const size_t count = probabilityBytes(lc, lp) / sizeof(uint16_t);
    for (size_t i = 0; i < count; ++i) all[i] = probabilityHalf;
}

}  // namespace ombrex::lzma

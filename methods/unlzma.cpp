// LZMA: ZIP method 14. The entry's data begins with a 4-byte header (the
// encoder's version, major and minor, and the size of the properties, 5), the
// properties (lc, lp and pb in one byte, the dictionary size in four) and then
// the range-coded stream. With flag bit 1 the stream ends with an end marker;
// without it, the entry's size says where it ends.
//
// Memory: the window, the smaller of the dictionary size (at least 4 KiB) and
// the entry's size, refused over maxWindowBytes; 2 * (1846 + 768 * 2^(lc + lp))
// bytes of probabilities (at most 6.3 MB); a 32 KiB input block.
#include <cstring>

#include "methods/byte_stream.h"
#include "methods/method_refusal.h"
#include "methods/methods.h"
#include "methods/stream_state.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint32_t probabilityBits = 11;
constexpr uint32_t probabilityHalf = 1u << (probabilityBits - 1);
constexpr uint32_t moveBits = 5;
constexpr uint32_t topValue = 1u << 24;
constexpr uint32_t states = 12;
constexpr uint32_t maxPosStates = 16;
constexpr uint32_t literalCoderSize = 0x300;
constexpr uint32_t minDictionary = 4096;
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

struct RangeDecoder {
    ByteInput& in;
    uint32_t range = 0xFFFFFFFF;
    uint32_t code = 0;

    explicit RangeDecoder(ByteInput& input) : in(input) {}

    // The first byte of the stream is always 0; a code equal to the range
    // cannot be reached by any encoder.
    bool init() {
        bool zero = in.take() == 0;
        for (int i = 0; i < 4; ++i) code = (code << 8) | in.take();
        return zero && code != range;
    }
    [[gnu::always_inline]] inline void normalize() {
        if (range < topValue) {
            range <<= 8;
            code = (code << 8) | in.take();
        }
    }
    [[gnu::always_inline]] inline uint32_t bit(uint16_t* p) {
        normalize();
        uint32_t bound = (range >> probabilityBits) * *p;
        if (code < bound) {
            range = bound;
            *p = uint16_t(*p + (((1u << probabilityBits) - *p) >> moveBits));
            return 0;
        }
        range -= bound;
        code -= bound;
        *p = uint16_t(*p - (*p >> moveBits));
        return 1;
    }
    // A tree of `bits` levels, most significant bit first.
    [[gnu::always_inline]] inline uint32_t tree(uint16_t* probs, uint32_t bits) {
        uint32_t m = 1;
        for (uint32_t i = 0; i < bits; ++i) m = (m << 1) | bit(probs + m);
        return m - (1u << bits);
    }
    // A tree of `bits` levels, least significant bit first.
    [[gnu::always_inline]] inline uint32_t reverseTree(uint16_t* probs, uint32_t bits) {
        uint32_t m = 1, value = 0;
        for (uint32_t i = 0; i < bits; ++i) {
            uint32_t b = bit(probs + m);
            m = (m << 1) | b;
            value |= b << i;
        }
        return value;
    }
    // Bits of even probability.
    uint32_t direct(uint32_t bits) {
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

inline uint32_t decodeLength(RangeDecoder& rc, LengthProbabilities& p, uint32_t posState) {
    if (rc.bit(&p.choice) == 0) return rc.tree(p.low[posState], 3);
    if (rc.bit(&p.choice2) == 0) return 8 + rc.tree(p.mid[posState], 3);
    return 16 + rc.tree(p.high, 8);
}

constexpr uint32_t endMarker = 0xFFFFFFFF;

// The distance of a match less one, from its length less two.
inline uint32_t decodeDistance(RangeDecoder& rc, Probabilities& p, uint32_t length) {
    uint32_t slot = rc.tree(p.slot[length < 3 ? length : 3], 6);
    if (slot < 4) return slot;
    uint32_t directBits = (slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << directBits;
    if (slot < 14) return distance + rc.reverseTree(p.special + distance - slot, directBits);
    distance += rc.direct(directBits - 4) << 4;
    return distance + rc.reverseTree(p.align, 4);
}

struct Properties {
    uint32_t lc, lp, pb;
    uint32_t dictionary;
};

// What one symbol of the stream was.
enum class Symbol { Byte, Match, EndMarker };

struct Decoder {
    ByteRoutine& routine;
    RangeDecoder rc;
    Probabilities* p = nullptr;
    uint16_t* literals = nullptr;
    uint8_t* window = nullptr;
    uint32_t windowSize = 0;
    Properties props{};
    bool endMarked = false;  // flag bit 1: the stream ends with the end marker

    uint32_t pos = 0;        // where the next byte goes in the window
    uint32_t written = 0;    // window bytes before it that went out already
    uint64_t total = 0;      // bytes decoded so far
    uint64_t size = 0;       // the entry's size
    uint32_t state = 0;
    uint32_t rep[4] = {};    // the last four distances, less one
    uint32_t pendingLength = 0;  // bytes of a match still to copy after a wrap

    explicit Decoder(ByteRoutine& r) : routine(r), rc(r.in) {}

    ResultCode decode();
    [[gnu::always_inline]] inline Symbol symbol(uint32_t* length);
    ResultCode flush();
    // The byte distance + 1 behind pos (distance below windowSize).
    [[gnu::always_inline]] inline uint8_t back(uint32_t distance) const {
        uint32_t at = pos > distance ? pos - distance - 1 : pos + windowSize - distance - 1;
        return window[at];
    }
    void copy(uint32_t length);
};

// Writes the window bytes not yet written; wraps the window when it is full.
ResultCode Decoder::flush() {
    ResultCode r = routine.out.write(window + written, pos - written);
    written = pos;
    if (pos == windowSize) pos = written = 0;
    return r;
}

// Copies a match of `length` bytes from rep[0] + 1 behind, up to the end of the
// window; the rest waits in pendingLength.
void Decoder::copy(uint32_t length) {
    uint32_t room = windowSize - pos;
    uint32_t n = length < room ? length : room;
    pendingLength = length - n;
    total += n;
    uint32_t distance = rep[0] + 1;
    uint8_t* to = window + pos;
    if (pos >= distance && distance >= n) {
        std::memcpy(to, to - distance, n);
    } else if (pos >= distance) {
        const uint8_t* from = to - distance;
        for (uint32_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        uint32_t from = pos + windowSize - distance;
        for (uint32_t i = 0; i < n; ++i) {
            to[i] = window[from];
            if (++from == windowSize) from = 0;
        }
    }
    pos += n;
}

// Decodes one symbol. A literal goes into the window (pos below windowSize);
// a match, a one-byte repeat included, gives its length and leaves its
// distance in rep[0], unchecked.
Symbol Decoder::symbol(uint32_t* length) {
    const uint32_t posState = uint32_t(total) & ((1u << props.pb) - 1);
    if (rc.bit(&p->isMatch[state][posState]) == 0) {
        const uint32_t lc = props.lc;
        uint32_t context = ((uint32_t(total) & ((1u << props.lp) - 1)) << lc) +
                           (total != 0 ? uint32_t(back(0)) >> (8 - lc) : 0);
        uint16_t* probs = literals + literalCoderSize * context;
        uint32_t sym = 1;
        if (state >= 7) {
            // After a match the byte at the last distance guides the first bits.
            uint32_t match = back(rep[0]);
            do {
                uint32_t matchBit = (match >> 7) & 1;
                match <<= 1;
                uint32_t b = rc.bit(probs + ((1 + matchBit) << 8) + sym);
                sym = (sym << 1) | b;
                if (matchBit != b) break;
            } while (sym < 0x100);
        }
        while (sym < 0x100) sym = (sym << 1) | rc.bit(probs + sym);
        window[pos++] = uint8_t(sym);
        ++total;
        state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
        return Symbol::Byte;
    }
    if (rc.bit(&p->isRep[state]) == 0) {
        uint32_t encoded = decodeLength(rc, p->length, posState);
        *length = encoded + 2;
        state = state < 7 ? 7 : 10;
        uint32_t distance = decodeDistance(rc, *p, encoded);
        if (distance == endMarker) return Symbol::EndMarker;
        rep[3] = rep[2];
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = distance;
        return Symbol::Match;
    }
    if (rc.bit(&p->isRepG0[state]) == 0) {
        if (rc.bit(&p->isRep0Long[state][posState]) == 0) {
            // One byte from the last distance.
            state = state < 7 ? 9 : 11;
            *length = 1;
            return Symbol::Match;
        }
    } else {
        uint32_t distance;
        if (rc.bit(&p->isRepG1[state]) == 0) {
            distance = rep[1];
        } else {
            if (rc.bit(&p->isRepG2[state]) == 0) {
                distance = rep[2];
            } else {
                distance = rep[3];
                rep[3] = rep[2];
            }
            rep[2] = rep[1];
        }
        rep[1] = rep[0];
        rep[0] = distance;
    }
    *length = decodeLength(rc, p->repLength, posState) + 2;
    state = state < 7 ? 8 : 11;
    return Symbol::Match;
}

ResultCode Decoder::decode() {
    for (;;) {
        if (pendingLength != 0) copy(pendingLength);
        // This round ends at the end of the window, after writeInterval bytes,
        // or at the entry's size.
        uint64_t left = size - total;
        uint32_t limit = windowSize - pos < left ? windowSize : pos + uint32_t(left);
        if (limit - written > writeInterval) limit = written + writeInterval;

        bool ended = false;
        while (pos < limit) {
            uint32_t length;
            Symbol s = symbol(&length);
            if (s == Symbol::Byte) continue;
            if (s == Symbol::EndMarker) {
                ended = true;
                break;
            }
            // A distance must reach back into what was decoded and into the
            // dictionary; a match must end within the entry.
            if (rep[0] >= total || rep[0] >= props.dictionary || length > size - total)
                return ResultCode::CrcError;
            copy(length);
        }

        ResultCode r = flush();
        if (r != ResultCode::Ok) return r;
        // Past the data the range decoder reads zeros: the data ran out.
        if (routine.in.overrun > 4) return ResultCode::CrcError;
        if (ended) return ResultCode::Ok;
        if (total == size && pendingLength == 0) {
            if (!endMarked) return ResultCode::Ok;
            // The next symbol must be the end marker: anything else is more
            // than the entry holds (a byte so decoded is never written).
            uint32_t length;
            return symbol(&length) == Symbol::EndMarker ? ResultCode::Ok : ResultCode::CrcError;
        }
    }
}

// Reads the 4-byte header and the properties. CrcError for data too short or
// properties out of range.
ResultCode readProperties(ByteInput& in, Properties* props, bool* known) {
    uint8_t header[9];
    for (uint8_t& b : header) b = in.take();
    if (in.overrun != 0) return ResultCode::CrcError;
    // Bytes 0 and 1 name the encoder's version, which changes nothing here.
    *known = (header[2] | (header[3] << 8)) == 5;
    if (!*known) return ResultCode::Ok;
    uint32_t d = header[4];
    if (d >= 9 * 5 * 5) return ResultCode::CrcError;
    props->lc = d % 9;
    props->lp = (d / 9) % 5;
    props->pb = d / 45;
    props->dictionary = uint32_t(header[5] | (header[6] << 8) | (header[7] << 16) | (uint32_t(header[8]) << 24));
    return ResultCode::Ok;
}

}  // namespace

ResultCode unlzma() {
    const StreamState& s = streamState;
    ByteRoutine routine;
    ResultCode rc = routine.open();
    if (rc != ResultCode::Ok) return routine.finish(rc);
    Decoder d(routine);
    bool known = false;
    rc = readProperties(routine.in, &d.props, &known);
    if (rc != ResultCode::Ok) return routine.finish(rc);
    if (!known) {
        noteRefusal(Refusal::UnknownVersion);
        return routine.refuse();
    }
    // Distances never reach beyond the entry's own bytes, so a window larger
    // than the entry is never needed.
    uint64_t dictionary = d.props.dictionary < minDictionary ? minDictionary : d.props.dictionary;
    d.size = s.uncompressedSize;
    uint64_t window = dictionary < d.size ? dictionary : d.size;
    if (window == 0) window = 1;
    if (window > maxWindowBytes) {
        noteRefusal(Refusal::DictionaryTooLarge, window, maxWindowBytes);
        return routine.refuse();
    }
    d.windowSize = uint32_t(window);
    d.endMarked = (s.entryFlags & 2) != 0;

    rc = routine.start();
    const size_t literalCount = size_t(literalCoderSize) << (d.props.lc + d.props.lp);
    const size_t probabilityBytes = sizeof(Probabilities) + literalCount * sizeof(uint16_t);
    if (rc == ResultCode::Ok) {
        d.p = static_cast<Probabilities*>(platform::allocZeroed(probabilityBytes));
        d.window = static_cast<uint8_t*>(platform::allocZeroed(d.windowSize));
        if (!d.p || !d.window) rc = ResultCode::NoMemory;
    }
    if (rc == ResultCode::Ok) {
        uint16_t* all = reinterpret_cast<uint16_t*>(d.p);
        for (size_t i = 0; i < probabilityBytes / sizeof(uint16_t); ++i) all[i] = probabilityHalf;
        d.literals = reinterpret_cast<uint16_t*>(d.p + 1);
        rc = d.rc.init() ? d.decode() : ResultCode::CrcError;
        if (rc == ResultCode::Ok && d.total != d.size) rc = ResultCode::CrcError;
    }
    platform::freeMemory(d.window);
    platform::freeMemory(d.p);
    return routine.finish(rc);
}

}  // namespace ombrex

#include "writer/deflate64_encoder.h"

#include <cstdint>
#include <vector>

namespace ombrex::writer {
namespace {

constexpr uint32_t windowSize = 65536;
constexpr uint32_t minMatch = 3;
constexpr uint32_t maxMatch = 65538;  // code 285: 3 plus 16 extra bits
constexpr uint32_t hashBits = 15;
constexpr uint32_t noPosition = 0xFFFFFFFF;

// Bits least significant first, as Deflate64 reads them.
struct BitSink {
    std::string out;
    uint64_t bits = 0;
    int count = 0;
    void put(uint32_t value, int n) {
        bits |= uint64_t(value) << count;
        count += n;
        while (count >= 8) {
            out += char(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
    }
    // A Huffman code goes out most significant bit first.
    void putCode(uint32_t code, int n) {
        uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= ((code >> i) & 1) << (n - 1 - i);
        put(reversed, n);
    }
    void finish() {
        if (count > 0) out += char(bits & 0xFF);
        bits = 0;
        count = 0;
    }
};

// The fixed literal/length code of symbol s (0 to 287).
void putSymbol(BitSink* sink, uint32_t s) {
    if (s < 144) sink->putCode(0x30 + s, 8);
    else if (s < 256) sink->putCode(0x190 + s - 144, 9);
    else if (s < 280) sink->putCode(s - 256, 7);
    else sink->putCode(0xC0 + s - 280, 8);
}

// Length codes 257 to 284 as in Deflate (284 reaches 258 with all extra bits
// set); 285 is Deflate64's own: base 3, 16 extra bits.
const uint16_t lengthBase[28] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,
                                 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
const uint8_t lengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distance codes 0 to 31; 30 and 31 reach Deflate64's 64 KiB window.
const uint32_t distanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                   49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                   2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
const uint8_t distanceExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                   7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

void putMatch(BitSink* sink, uint32_t length, uint32_t distance) {
    if (length > 258) {
        putSymbol(sink, 285);
        sink->put(length - 3, 16);
    } else {
        int code = 27;
        while (lengthBase[code] > length) --code;
        putSymbol(sink, 257 + code);
        sink->put(length - lengthBase[code], lengthExtra[code]);
    }
    int code = 31;
    while (distanceBase[code] > distance) --code;
    sink->putCode(uint32_t(code), 5);
    sink->put(distance - distanceBase[code], distanceExtra[code]);
}

uint32_t hashAt(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    return (v * 0x9E3779B1u) >> (32 - hashBits);
}

}  // namespace

// The encoder's state. Positions count from the start of buffer, which
// drops whole windows of history as the data moves on, so that they stay
// small however long the data is.
struct Deflate64Encoder {
    int chainLimit = 4;
    std::vector<uint8_t> buffer;  // the window's history, then the bytes not yet encoded
    uint32_t at = 0;              // the next byte to encode
    std::vector<uint32_t> head = std::vector<uint32_t>(size_t(1) << hashBits, noPosition);
    std::vector<uint32_t> prev = std::vector<uint32_t>(windowSize, noPosition);  // by position modulo the window
    BitSink sink;
};

namespace {

void insert(Deflate64Encoder* e, uint32_t at) {
    if (at + minMatch > e->buffer.size()) return;
    uint32_t h = hashAt(e->buffer.data() + at);
    e->prev[at % windowSize] = e->head[h];
    e->head[h] = at;
}

// Encodes the byte at e->at, as a literal or as the longest match found.
void encodeStep(Deflate64Encoder* e) {
    const uint8_t* in = e->buffer.data();
    const uint32_t size = uint32_t(e->buffer.size());
    const uint32_t at = e->at;
    uint32_t bestLength = 0, bestDistance = 0;
    if (at + minMatch <= size) {
        uint32_t limit = size - at < maxMatch ? size - at : maxMatch;
        uint32_t candidate = e->head[hashAt(in + at)];
        for (int chain = e->chainLimit; candidate != noPosition && chain > 0; --chain) {
            uint32_t distance = at - candidate;
            if (distance > windowSize || distance == 0) break;
            uint32_t n = 0;
            while (n < limit && in[candidate + n] == in[at + n]) ++n;
            if (n > bestLength) {
                bestLength = n;
                bestDistance = distance;
                if (n == limit) break;
            }
            uint32_t next = e->prev[candidate % windowSize];
            if (next == noPosition || next >= candidate) break;  // the slot now holds a newer position
            candidate = next;
        }
    }
    if (bestLength >= minMatch) {
        putMatch(&e->sink, bestLength, bestDistance);
        for (uint32_t i = 0; i < bestLength; ++i) insert(e, at + i);
        e->at = at + bestLength;
    } else {
        putSymbol(&e->sink, in[at]);
        insert(e, at);
        e->at = at + 1;
    }
}

// Drops the history that no match can reach any more, in whole windows so
// that every position keeps its slot in prev.
void slide(Deflate64Encoder* e) {
    if (e->at < 3 * windowSize) return;
    uint32_t shift = (e->at - windowSize) / windowSize * windowSize;
    e->buffer.erase(e->buffer.begin(), e->buffer.begin() + shift);
    e->at -= shift;
    for (std::vector<uint32_t>* table : {&e->head, &e->prev})
        for (uint32_t& p : *table) p = p == noPosition || p < shift ? noPosition : p - shift;
}

}  // namespace

Deflate64Encoder* deflate64Begin(int level) {
    auto* e = new Deflate64Encoder;
    e->chainLimit = level <= 1 ? 4 : level >= 12 ? 1024 : 4 << (level / 2);
    e->sink.put(1, 1);  // the last block
    e->sink.put(1, 2);  // fixed Huffman codes
    return e;
}

void deflate64Put(Deflate64Encoder* e, const uint8_t* data, size_t size, bool last, std::string* out) {
    e->buffer.insert(e->buffer.end(), data, data + size);
    // Until the last piece, a byte is encoded only with the longest match and
    // the hash of its last byte in view: the pieces then give the bytes the
    // whole data would.
    while (last ? e->at < e->buffer.size() : e->buffer.size() - e->at > maxMatch + minMatch) encodeStep(e);
    slide(e);
    if (last) {
        putSymbol(&e->sink, 256);  // end of block
        e->sink.finish();
    }
    out->append(e->sink.out);
    e->sink.out.clear();
}

void deflate64End(Deflate64Encoder* e) { delete e; }

std::string deflate64Compress(const std::string& input, int level) {
    Deflate64Encoder* e = deflate64Begin(level);
    std::string out;
    deflate64Put(e, reinterpret_cast<const uint8_t*>(input.data()), input.size(), true, &out);
    deflate64End(e);
    return out;
}

}  // namespace ombrex::writer

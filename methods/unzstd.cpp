// Zstandard: ZIP method 93 (and 20, its earlier number). The entry's data is a
// run of frames, each decoded on its own: Zstandard frames (a header, blocks
// and an optional XXH64 checksum of the frame's content) and skippable frames,
// whose contents are passed over.
//
// A frame's blocks are decoded straight into one buffer, the window: the bytes
// that matches may reach back to lie behind the block being written. When the
// room after the write position runs short of a block, writing goes on from
// the buffer's start and the bytes from there to the old end stay the older
// history (see Window).
//
// Memory: the window, the smaller of the frame's window and the entry's size,
// refused over maxWindowBytes, with a block's room after it; the compressed
// block, the block's literals and the decoding tables: about 300 KiB more.
//
// Every part of the decoder's state lives in one Decoder object; input,
// output, the entry's size and the reason of a refusal go through ZstdIo, the
// one place that knows the stream layer.
#include <cstring>
#include <new>

#include "common/xxhash64.h"
#include "methods/byte_stream.h"
#include "methods/inline_step.h"
#include "methods/method_refusal.h"
#include "methods/methods.h"
#include "methods/decode_context.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint32_t frameMagic = 0xFD2FB528;
constexpr uint32_t skippableMagic = 0x184D2A50;  // the low four bits are free
constexpr uint32_t skippableMask = 0xFFFFFFF0;
constexpr uint32_t blockMax = 128 * 1024;
// Bytes past the end of a copy that the wide copies may write, and past the
// end of a buffer that they may read.
constexpr uint32_t wildSlack = 32;
// Zero bytes before a compressed block, so that a backward bit stream of
// fewer than 8 bytes loads a whole word.
constexpr uint32_t frontPad = 8;
constexpr uint32_t huffmanMaxBits = 11;
constexpr uint32_t maxLiteralLength = 35, maxMatchLength = 52, maxOffsetCode = 31;
constexpr uint32_t literalLengthLog = 9, matchLengthLog = 9, offsetLog = 8;

// ---- input and output: the adapter over the stream layer ----

struct ZstdIo {
    ByteRoutine& routine;

    // Copies count bytes of the entry's data to dst; false when the data ran
    // out (or its read failed, which the routine's finish reports).
    bool fetch(uint8_t* dst, size_t count) {
        ByteInput& in = routine.in;
        while (count != 0) {
            size_t have = size_t(in.end - in.next);
            if (have == 0) {
                uint8_t b = in.refill();
                if (in.overrun != 0) return false;
                *dst++ = b;
                --count;
                continue;
            }
            size_t n = have < count ? have : count;
            std::memcpy(dst, in.next, n);
            in.next += n;
            dst += n;
            count -= n;
        }
        return true;
    }
    // Passes over count bytes of the data; false when it ran out.
    bool skip(uint64_t count) {
        ByteInput& in = routine.in;
        if (count > in.unread()) return false;
        while (count != 0) {
            size_t have = size_t(in.end - in.next);
            if (have == 0) {
                in.refill();
                --count;
                continue;
            }
            size_t n = have < count ? have : size_t(count);
            in.next += n;
            count -= n;
        }
        return true;
    }
    uint64_t unread() const { return routine.in.unread(); }
    ResultCode emit(const uint8_t* bytes, size_t count) { return routine.out.write(bytes, count); }
    // The entry's size, as its catalogue record gives it.
    uint64_t entrySize() const { return routine.ctx.stream.uncompressedSize; }
    // Notes why the entry is not decoded, for the caller that names it.
    void refuse(Refusal why, uint64_t declared, uint64_t allowed = 0) { noteRefusal(routine.ctx, why, declared, allowed); }
};

// ---- small helpers ----

OMBREX_STEP uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
OMBREX_STEP uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
OMBREX_STEP uint32_t highBit(uint32_t v) { return 31 - uint32_t(__builtin_clz(v)); }

OMBREX_STEP void copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t t[16];
    std::memcpy(t, src, 16);
    std::memcpy(dst, t, 16);
}
OMBREX_STEP void copy8(uint8_t* dst, const uint8_t* src) {
    uint8_t t[8];
    std::memcpy(t, src, 8);
    std::memcpy(dst, t, 8);
}

// Copies count bytes 16 at a time, writing up to 15 bytes past the end.
// The source ends at least 16 bytes before dst, or lies apart from it.
OMBREX_STEP void wideCopy(uint8_t* dst, const uint8_t* src, size_t count) {
    uint8_t* end = dst + count;
    do {
        copy16(dst, src);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// A match: count bytes from distance behind dst, byte by byte in effect.
// Writes up to 15 bytes past the end.
OMBREX_STEP void matchCopy(uint8_t* dst, size_t distance, size_t count) {
    const uint8_t* src = dst - distance;
    if (distance >= 16) {
        wideCopy(dst, src, count);
        return;
    }
    uint8_t* end = dst + count;
    if (distance < 8) {
        // The first 8 bytes one by one; then the pattern repeats at a
        // multiple of the distance that is at least 8.
        for (int i = 0; i < 8; ++i) dst[i] = src[i];
        static constexpr uint8_t reach[8] = {0, 8, 8, 9, 8, 10, 12, 14};
        dst += 8;
        src = dst - reach[distance];
    }
    while (dst < end) {
        copy8(dst, src);
        dst += 8;
        src += 8;
    }
}

// ---- bit streams ----

// A stream read forward from the lowest bit of its first byte: the table
// descriptions. The buffer holds at least 8 readable bytes after `size`.
struct ForwardBits {
    const uint8_t* data;
    size_t size;
    size_t bit = 0;

    uint32_t peek() const { return uint32_t(load64(data + (bit >> 3)) >> (bit & 7)); }
    void skip(uint32_t n) { bit += n; }
    bool overran() const { return ((bit + 7) >> 3) > size; }
    size_t bytesUsed() const { return (bit + 7) >> 3; }
};

// A stream read backward from the highest set bit of its last byte (the
// marker above the first bit written): the Huffman streams and the
// sequences. The word at ptr holds the bits not yet taken in its top
// 64 - consumed bits. A stream of fewer than 8 bytes loads the word that ends
// with it; endBits says how many of that word's bits belong to the stream.
// Past the stream's end the bits read are whatever the word holds: the
// reader only finishes cleanly when it stopped at the exact end.
struct BackwardBits {
    uint64_t word;
    uint32_t consumed;
    uint32_t endBits;
    const uint8_t* ptr;
    const uint8_t* start;

    // False for an empty stream or one whose last byte has no marker.
    bool init(const uint8_t* begin, size_t size) {
        if (size == 0 || begin[size - 1] == 0) return false;
        ptr = begin + size - 8;
        start = size >= 8 ? begin : ptr;
        endBits = size >= 8 ? 64 : uint32_t(size) * 8;
        word = load64(ptr);
        consumed = 8 - highBit(begin[size - 1]);
        return true;
    }
    OMBREX_STEP void reload() {
        size_t back = consumed >> 3;
        size_t room = size_t(ptr - start);
        if (back > room) back = room;
        ptr -= back;
        consumed -= uint32_t(back) * 8;
        word = load64(ptr);
    }
    // The next n bits (0 to 57 since the last reload).
    OMBREX_STEP uint32_t read(uint32_t n) {
        uint64_t v = ((word << (consumed & 63)) >> 1) >> (63 - n);
        consumed += n;
        return uint32_t(v);
    }
    // The top n bits (1 to 57) without taking them.
    OMBREX_STEP uint32_t peek(uint32_t n) const { return uint32_t((word << (consumed & 63)) >> (64 - n)); }
    OMBREX_STEP void take(uint32_t n) { consumed += n; }
    bool finished() const { return ptr == start && consumed == endBits; }
    bool overran() const { return ptr == start && consumed > endBits; }
};

// ---- FSE ----

struct FseCell {
    uint16_t base;  // the next state, before the bits read are added
    uint8_t bits;   // bits to read for the next state
    uint8_t symbol;
};

// A cell of a sequence table: its symbol turned into the value's base and
// extra bits.
struct SequenceCell {
    uint16_t base;
    uint8_t bits;
    uint8_t extraBits;
    uint32_t valueBase;
};

// Reads a table description of at most maxSymbol + 1 probabilities and an
// accuracy of at most maxLog. False when it is malformed or overruns the data.
bool readDistribution(ForwardBits& in, uint32_t maxSymbol, uint32_t maxLog, int16_t* probabilities,
                      uint32_t* symbols, uint32_t* log) {
    const uint32_t accuracy = (in.peek() & 15) + 5;
    in.skip(4);
    if (accuracy > maxLog) return false;
    int32_t remaining = (1 << accuracy) + 1;
    int32_t threshold = 1 << accuracy;
    uint32_t bits = accuracy + 1;
    uint32_t symbol = 0;
    while (remaining > 1) {
        if (symbol > maxSymbol || in.overran()) return false;
        const uint32_t v = in.peek();
        const int32_t most = 2 * threshold - 1 - remaining;
        int32_t value;
        if (int32_t(v & uint32_t(threshold - 1)) < most) {
            value = int32_t(v & uint32_t(threshold - 1));
            in.skip(bits - 1);
        } else {
            value = int32_t(v & uint32_t(2 * threshold - 1));
            if (value >= threshold) value -= most;
            in.skip(bits);
        }
        const int32_t probability = value - 1;
        remaining -= probability < 0 ? 1 : probability;
        probabilities[symbol++] = int16_t(probability);
        if (probability == 0) {
            // A zero is followed by 2-bit counts of further zeros, on while 3.
            uint32_t repeat;
            do {
                if (in.overran()) return false;
                repeat = in.peek() & 3;
                in.skip(2);
                if (symbol + repeat > maxSymbol + 1) return false;
                for (uint32_t i = 0; i < repeat; ++i) probabilities[symbol++] = 0;
            } while (repeat == 3);
        }
        while (remaining < threshold) {
            --bits;
            threshold >>= 1;
        }
    }
    if (remaining != 1 || in.overran()) return false;
    *symbols = symbol;
    *log = accuracy;
    return true;
}

// Spreads a distribution over a table of 2^log cells. False when the
// probabilities do not fill it exactly.
bool buildFse(const int16_t* probabilities, uint32_t symbols, uint32_t log, FseCell* table) {
    const uint32_t size = 1u << log;
    uint16_t next[256];
    uint32_t high = size - 1;
    for (uint32_t s = 0; s < symbols; ++s) {
        if (probabilities[s] == -1) {
            table[high--].symbol = uint8_t(s);
            next[s] = 1;
        } else {
            next[s] = uint16_t(probabilities[s]);
        }
    }
    const uint32_t step = (size >> 1) + (size >> 3) + 3;
    const uint32_t mask = size - 1;
    uint32_t pos = 0;
    for (uint32_t s = 0; s < symbols; ++s) {
        for (int32_t i = 0; i < probabilities[s]; ++i) {
            table[pos].symbol = uint8_t(s);
            do pos = (pos + step) & mask;
            while (pos > high);
        }
    }
    if (pos != 0) return false;
    for (uint32_t u = 0; u < size; ++u) {
        const uint32_t x = next[table[u].symbol]++;
        const uint32_t bits = log - highBit(x);
        table[u].bits = uint8_t(bits);
        table[u].base = uint16_t((x << bits) - size);
    }
    return true;
}

// The base and extra bits of each literal length and match length code.
constexpr uint32_t literalBase[36] = {0,  1,  2,   3,   4,   5,    6,    7,    8,    9,     10,    11,
                                      12, 13, 14,  15,  16,  18,   20,   22,   24,   28,    32,    40,
                                      48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
constexpr uint8_t literalExtra[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  1,  1,
                                      1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t matchBase[53] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,   14,   15,   16,
                                    17, 18, 19, 20, 21, 22, 23, 24,  25,  26,  27,   28,   29,   30,
                                    31, 32, 33, 34, 35, 37, 39, 41,  43,  47,  51,   59,   67,   83,
                                    99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
constexpr uint8_t matchExtra[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                    2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The distributions that predefined mode names.
constexpr int16_t literalDefault[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                        2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
constexpr int16_t matchDefault[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                      1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
constexpr int16_t offsetDefault[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                       1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

enum class Kind { Literal, Match, Offset };

void symbolValue(Kind kind, uint32_t symbol, SequenceCell* cell) {
    switch (kind) {
        case Kind::Literal:
            cell->valueBase = literalBase[symbol];
            cell->extraBits = literalExtra[symbol];
            break;
        case Kind::Match:
            cell->valueBase = matchBase[symbol];
            cell->extraBits = matchExtra[symbol];
            break;
        case Kind::Offset:
            cell->valueBase = 1u << symbol;
            cell->extraBits = uint8_t(symbol);
            break;
    }
}

// Builds a sequence table from a distribution.
bool buildSequenceTable(Kind kind, const int16_t* probabilities, uint32_t symbols, uint32_t log,
                        SequenceCell* table) {
    FseCell cells[1 << 9];
    if (!buildFse(probabilities, symbols, log, cells)) return false;
    for (uint32_t u = 0; u < (1u << log); ++u) {
        table[u].base = cells[u].base;
        table[u].bits = cells[u].bits;
        symbolValue(kind, cells[u].symbol, &table[u]);
    }
    return true;
}

// One kind's table for the sequences of a block: its cells, its accuracy,
// and whether an earlier block left one to repeat.
struct SequenceTable {
    SequenceCell cells[1 << 9];
    const SequenceCell* current;  // cells, a predefined table, or null
    uint32_t log;
};

// ---- the window ----

// The output buffer of one frame. Bytes are written at `pos`; those behind it
// down to `base`, and after a wrap the bytes from `pos` to `wrapEnd` before
// them, are the frame's history. `capacity` leaves a block and the wide
// copies' slack after any write position, and wrapping happens when less
// remains: so that at least `history` bytes behind the write position are
// always kept.
struct Window {
    uint8_t* base = nullptr;
    size_t allocated = 0;
    size_t capacity = 0;
    size_t history = 0;       // the farthest a match may reach
    uint8_t* pos = nullptr;
    uint8_t* wrapEnd = nullptr;  // after a wrap: the end of the older history; else null
    uint64_t produced = 0;    // the frame's bytes so far
};

// ---- the decoder ----

// A decoded sequence waiting for its copies.
struct Sequence {
    uint32_t literals;
    uint32_t match;
    uint32_t offset;
};
// How many sequences are decoded before the first is carried out: time for
// their sources to reach the cache.
constexpr uint32_t sequencesAhead = 8;

struct HuffmanCell {
    uint8_t symbol;
    uint8_t length;
};

// Up to two symbols that the next huffmanBits bits begin with: the second
// where its code ends within them too.
struct HuffmanPair {
    uint16_t symbols;  // the first in the low byte
    uint8_t length;    // the bits of both codes
    uint8_t count;     // 1 or 2
};

OMBREX_STEP void huffmanPair(const HuffmanPair* table, uint32_t bits, BackwardBits& in, uint8_t*& op) {
    const HuffmanPair c = table[in.peek(bits)];
    in.take(c.length);
    std::memcpy(op, &c.symbols, 2);
    op += c.count;
}

OMBREX_STEP uint8_t huffmanSymbol(const HuffmanCell* table, uint32_t bits, BackwardBits& in) {
    const HuffmanCell c = table[in.peek(bits)];
    in.take(c.length);
    return c.symbol;
}

struct Decoder {
    explicit Decoder(ByteRoutine& r) : io{r} {}

    ZstdIo io;
    Window window;
    uint8_t* blockBuffer = nullptr;  // frontPad, a compressed block, wildSlack
    uint8_t* literalBuffer = nullptr;  // a block's literals and wildSlack

    // Predefined tables, built once per entry.
    SequenceCell literalDefaults[64], matchDefaults[64], offsetDefaults[32];
    SequenceCell rleCells[3];
    SequenceTable literals, matches, offsets;
    HuffmanCell huffman[1 << huffmanMaxBits];
    uint32_t huffmanBits = 0;  // 0: no table yet in this frame
    // The same code two symbols at a time, made for a table once it decodes
    // enough literals to pay for it.
    HuffmanPair pairs[1 << huffmanMaxBits];
    bool pairsMade = false;
    uint32_t repeat[3];

    // The current frame's header, and the checksum of its content so far.
    Xxh64 checksum;
    uint64_t frameWindow = 0;      // the frame's declared window
    uint32_t blockLimit = 0;       // the most bytes a block holds or makes
    bool checksummed = false;      // an XXH64 of the content ends the frame
    uint64_t contentSize = 0;      // the content's size, where contentKnown
    bool contentKnown = false;

    bool setUp();
    void release();
    ResultCode readFrameHeader(bool* skippable);
    ResultCode decodeFrame();
    ResultCode decodeBlock(const uint8_t* src, size_t size);
    bool decodeLiterals(const uint8_t*& src, const uint8_t* end, const uint8_t** literals, size_t* count);
    bool readHuffmanTree(const uint8_t*& src, const uint8_t* end);
    void makePairs();
    bool decodeHuffman(const uint8_t* src, size_t size, size_t count, bool fourStreams, uint8_t* out);
    bool readTable(SequenceTable& t, Kind kind, uint32_t mode, const uint8_t*& src, const uint8_t* end);
    bool executeSequences(const uint8_t* src, size_t size, uint32_t count, const uint8_t* lit,
                          const uint8_t* litEnd, uint8_t* blockEnd);
    void farCopy(uint8_t* op, size_t offset, size_t length);
    void execute(uint8_t*& op, const uint8_t*& lit, const Sequence& s);
    ResultCode finishBlock(uint8_t* from);
};

bool Decoder::setUp() {
    blockBuffer = static_cast<uint8_t*>(platform::allocZeroed(frontPad + blockMax + wildSlack));
    literalBuffer = static_cast<uint8_t*>(platform::allocZeroed(blockMax + wildSlack));
    if (!blockBuffer || !literalBuffer) return false;
    buildSequenceTable(Kind::Literal, literalDefault, 36, 6, literalDefaults);
    buildSequenceTable(Kind::Match, matchDefault, 53, 6, matchDefaults);
    buildSequenceTable(Kind::Offset, offsetDefault, 29, 5, offsetDefaults);
    return true;
}

void Decoder::release() {
    platform::freeMemory(window.base);
    platform::freeMemory(blockBuffer);
    platform::freeMemory(literalBuffer);
    window = Window{};
    blockBuffer = literalBuffer = nullptr;
}

// Reads a frame's magic number and header, or passes over a skippable frame
// (*skippable then). Skipped, with the reason noted, for a frame that needs a
// dictionary or a window over maxWindowBytes.
ResultCode Decoder::readFrameHeader(bool* skippable) {
    uint8_t h[14];
    *skippable = false;
    if (!io.fetch(h, 4)) return ResultCode::CrcError;
    const uint32_t magic = load32(h);
    if ((magic & skippableMask) == skippableMagic) {
        *skippable = true;
        if (!io.fetch(h, 4)) return ResultCode::CrcError;
        return io.skip(load32(h)) ? ResultCode::Ok : ResultCode::CrcError;
    }
    if (magic != frameMagic || !io.fetch(h, 1)) return ResultCode::CrcError;
    const uint8_t descriptor = h[0];
    const uint32_t sizeFlag = descriptor >> 6;
    const bool singleSegment = (descriptor & 0x20) != 0;
    if (descriptor & 0x08) return ResultCode::CrcError;  // the reserved bit
    checksummed = (descriptor & 0x04) != 0;
    static constexpr uint8_t idBytes[4] = {0, 1, 2, 4};
    static constexpr uint8_t sizeBytes[4] = {0, 2, 4, 8};
    const uint32_t idLength = idBytes[descriptor & 3];
    const uint32_t sizeLength = sizeFlag == 0 && singleSegment ? 1 : sizeBytes[sizeFlag];
    const uint32_t rest = (singleSegment ? 0 : 1) + idLength + sizeLength;
    if (!io.fetch(h, rest)) return ResultCode::CrcError;
    const uint8_t* p = h;
    if (!singleSegment) {
        const uint32_t exponent = *p >> 3, mantissa = *p & 7;
        const uint64_t windowBase = uint64_t(1) << (10 + exponent);
        frameWindow = windowBase + (windowBase >> 3) * mantissa;
        ++p;
    }
    uint32_t dictionary = 0;
    for (uint32_t i = 0; i < idLength; ++i) dictionary |= uint32_t(p[i]) << (8 * i);
    p += idLength;
    contentKnown = sizeLength != 0;
    contentSize = 0;
    for (uint32_t i = 0; i < sizeLength; ++i) contentSize |= uint64_t(p[i]) << (8 * i);
    if (sizeLength == 2) contentSize += 256;
    if (singleSegment) frameWindow = contentSize;
    if (dictionary != 0) {
        io.refuse(Refusal::NeedsDictionary, dictionary);
        return ResultCode::Skipped;
    }
    // No match reaches past the entry's own bytes: a window larger than the
    // entry is never needed.
    const uint64_t entrySize = io.entrySize();
    const uint64_t history = frameWindow < entrySize ? frameWindow : entrySize;
    if (history > maxWindowBytes) {
        io.refuse(Refusal::WindowTooLarge, history, maxWindowBytes);
        return ResultCode::Skipped;
    }
    blockLimit = frameWindow < blockMax ? uint32_t(frameWindow) : blockMax;
    const size_t capacity = size_t(history) + blockLimit + 2 * wildSlack;
    if (capacity > window.allocated) {
        platform::freeMemory(window.base);
        window.base = static_cast<uint8_t*>(platform::allocZeroed(capacity + wildSlack));
        window.allocated = window.base ? capacity : 0;
        if (!window.base) return ResultCode::NoMemory;
    }
    window.capacity = capacity;
    window.history = size_t(history);
    window.pos = window.base;
    window.wrapEnd = nullptr;
    window.produced = 0;
    return ResultCode::Ok;
}

ResultCode Decoder::decodeFrame() {
    huffmanBits = 0;
    literals.current = matches.current = offsets.current = nullptr;
    repeat[0] = 1;
    repeat[1] = 4;
    repeat[2] = 8;
    checksum.reset();
    for (;;) {
        uint8_t h[3];
        if (!io.fetch(h, 3)) return ResultCode::CrcError;
        const uint32_t header = h[0] | (h[1] << 8) | (uint32_t(h[2]) << 16);
        const bool last = header & 1;
        const uint32_t type = (header >> 1) & 3;
        const uint32_t size = header >> 3;
        Window& w = window;
        // Room for a block after the write position, or a wrap to the start.
        if (size_t(w.base + w.capacity - w.pos) < blockLimit + wildSlack) {
            w.wrapEnd = w.pos;
            w.pos = w.base;
        }
        uint8_t* from = w.pos;
        switch (type) {
            case 0:  // raw: the bytes themselves, read into place
                if (size > blockLimit || !io.fetch(w.pos, size)) return ResultCode::CrcError;
                w.pos += size;
                break;
            case 1: {  // one byte, size times
                if (size > blockLimit || !io.fetch(h, 1)) return ResultCode::CrcError;
                std::memset(w.pos, h[0], size);
                w.pos += size;
                break;
            }
            case 2: {
                if (size > blockLimit || !io.fetch(blockBuffer + frontPad, size)) return ResultCode::CrcError;
                std::memset(blockBuffer + frontPad + size, 0, wildSlack);
                ResultCode rc = decodeBlock(blockBuffer + frontPad, size);
                if (rc != ResultCode::Ok) return rc;
                break;
            }
            default: return ResultCode::CrcError;
        }
        ResultCode rc = finishBlock(from);
        if (rc != ResultCode::Ok) return rc;
        if (last) break;
    }
    if (contentKnown && window.produced != contentSize) return ResultCode::CrcError;
    if (checksummed) {
        uint8_t c[4];
        if (!io.fetch(c, 4)) return ResultCode::CrcError;
        if (load32(c) != uint32_t(checksum.digest())) return ResultCode::CrcError;
    }
    return ResultCode::Ok;
}

// Counts the block's bytes into the frame and hands them on.
ResultCode Decoder::finishBlock(uint8_t* from) {
    const size_t made = size_t(window.pos - from);
    window.produced += made;
    if (contentKnown && window.produced > contentSize) return ResultCode::CrcError;
    if (made == 0) return ResultCode::Ok;
    if (checksummed) checksum.update(from, made);
    return io.emit(from, made);
}

ResultCode Decoder::decodeBlock(const uint8_t* src, size_t size) {
    const uint8_t* end = src + size;
    const uint8_t* lit = nullptr;
    size_t litCount = 0;
    if (!decodeLiterals(src, end, &lit, &litCount)) return ResultCode::CrcError;
    if (src >= end) return ResultCode::CrcError;
    uint32_t count = src[0];
    if (count < 128) {
        ++src;
    } else if (count < 255) {
        if (end - src < 2) return ResultCode::CrcError;
        count = ((count - 128) << 8) + src[1];
        src += 2;
    } else {
        if (end - src < 3) return ResultCode::CrcError;
        count = src[1] + (uint32_t(src[2]) << 8) + 0x7F00;
        src += 3;
    }
    uint8_t* blockEnd = window.pos + blockLimit;
    if (count == 0) {
        // Only literals: the section ends with the count.
        if (src != end || litCount > blockLimit) return ResultCode::CrcError;
        std::memcpy(window.pos, lit, litCount);
        window.pos += litCount;
        return ResultCode::Ok;
    }
    if (src >= end) return ResultCode::CrcError;
    const uint32_t modes = *src++;
    if (modes & 3) return ResultCode::CrcError;
    if (!readTable(literals, Kind::Literal, modes >> 6, src, end) ||
        !readTable(offsets, Kind::Offset, (modes >> 4) & 3, src, end) ||
        !readTable(matches, Kind::Match, (modes >> 2) & 3, src, end))
        return ResultCode::CrcError;
    if (!executeSequences(src, size_t(end - src), count, lit, lit + litCount, blockEnd))
        return ResultCode::CrcError;
    return ResultCode::Ok;
}

// The literals section: *literals points at the block's literals, in the
// compressed block itself when they are stored raw, else in literalBuffer.
bool Decoder::decodeLiterals(const uint8_t*& src, const uint8_t* end, const uint8_t** literals,
                             size_t* count) {
    if (src >= end) return false;
    const uint32_t type = src[0] & 3;
    const uint32_t format = (src[0] >> 2) & 3;
    if (type < 2) {
        size_t regenerated;
        size_t header;
        if ((format & 1) == 0) {
            regenerated = src[0] >> 3;
            header = 1;
        } else if (format == 1) {
            if (end - src < 2) return false;
            regenerated = (src[0] >> 4) + (size_t(src[1]) << 4);
            header = 2;
        } else {
            if (end - src < 3) return false;
            regenerated = (src[0] >> 4) + (size_t(src[1]) << 4) + (size_t(src[2]) << 12);
            header = 3;
        }
        src += header;
        if (regenerated > blockLimit) return false;
        if (type == 0) {
            if (size_t(end - src) < regenerated) return false;
            *literals = src;
            src += regenerated;
        } else {
            if (src >= end) return false;
            std::memset(literalBuffer, *src++, regenerated);
            *literals = literalBuffer;
        }
        *count = regenerated;
        return true;
    }
    static constexpr uint8_t headerBytes[4] = {3, 3, 4, 5};
    static constexpr uint8_t sizeBits[4] = {10, 10, 14, 18};
    const uint32_t header = headerBytes[format];
    if (size_t(end - src) < header) return false;
    uint64_t h = 0;
    for (uint32_t i = 0; i < header; ++i) h |= uint64_t(src[i]) << (8 * i);
    const uint32_t bits = sizeBits[format];
    const size_t regenerated = size_t((h >> 4) & ((1u << bits) - 1));
    const size_t compressed = size_t((h >> (4 + bits)) & ((1u << bits) - 1));
    src += header;
    if (regenerated > blockLimit || compressed > size_t(end - src)) return false;
    const uint8_t* streams = src;
    const uint8_t* streamsEnd = src + compressed;
    src = streamsEnd;
    if (type == 2) {
        if (!readHuffmanTree(streams, streamsEnd)) return false;
    } else if (huffmanBits == 0) {
        return false;  // no earlier table to take again
    }
    if (!decodeHuffman(streams, size_t(streamsEnd - streams), regenerated, format != 0, literalBuffer))
        return false;
    *literals = literalBuffer;
    *count = regenerated;
    return true;
}

bool Decoder::readHuffmanTree(const uint8_t*& src, const uint8_t* end) {
    if (src >= end) return false;
    uint8_t weights[258];
    uint32_t count = 0;
    const uint32_t header = *src++;
    if (header >= 128) {
        count = header - 127;
        const size_t bytes = (count + 1) / 2;
        if (size_t(end - src) < bytes) return false;
        for (uint32_t i = 0; i < count; ++i) weights[i] = i & 1 ? src[i / 2] & 15 : src[i / 2] >> 4;
        src += bytes;
    } else {
        if (header == 0 || size_t(end - src) < header) return false;
        ForwardBits description{src, header};
        int16_t probabilities[256];
        uint32_t symbols = 0, log = 0;
        if (!readDistribution(description, 15, 6, probabilities, &symbols, &log)) return false;
        FseCell table[1 << 6];
        if (!buildFse(probabilities, symbols, log, table)) return false;
        const size_t used = description.bytesUsed();
        BackwardBits in;
        if (used >= header || !in.init(src + used, header - used)) return false;
        uint32_t s1 = in.read(log), s2 = in.read(log);
        // Two states take turns; when a state's update has run past the end
        // of the stream, the other's symbol is the last.
        for (;;) {
            if (count >= 255) return false;
            weights[count++] = table[s1].symbol;
            s1 = table[s1].base + in.read(table[s1].bits);
            in.reload();
            if (in.overran()) {
                weights[count++] = table[s2].symbol;
                break;
            }
            if (count >= 255) return false;
            weights[count++] = table[s2].symbol;
            s2 = table[s2].base + in.read(table[s2].bits);
            in.reload();
            if (in.overran()) {
                weights[count++] = table[s1].symbol;
                break;
            }
        }
        if (count > 255) return false;
        src += header;
    }
    // The last symbol's weight is what brings the total to a power of 2.
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (weights[i] > huffmanMaxBits) return false;
        if (weights[i]) total += 1u << (weights[i] - 1);
    }
    if (total == 0) return false;
    const uint32_t maxBits = highBit(total) + 1;
    if (maxBits > huffmanMaxBits) return false;
    const uint32_t left = (1u << maxBits) - total;
    if (left & (left - 1)) return false;
    weights[count++] = uint8_t(highBit(left) + 1);
    // Codes go to the lowest weights first, in symbol order within a weight.
    uint32_t next = 0;
    for (uint32_t w = 1; w <= maxBits; ++w) {
        const uint32_t span = 1u << (w - 1);
        const uint8_t length = uint8_t(maxBits + 1 - w);
        for (uint32_t s = 0; s < count; ++s) {
            if (weights[s] != w) continue;
            for (uint32_t i = 0; i < span; ++i) huffman[next + i] = HuffmanCell{uint8_t(s), length};
            next += span;
        }
    }
    huffmanBits = maxBits;
    pairsMade = false;
    return true;
}

void Decoder::makePairs() {
    const uint32_t bits = huffmanBits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t i = 0; i <= mask; ++i) {
        const HuffmanCell first = huffman[i];
        const HuffmanCell second = huffman[(i << first.length) & mask];
        HuffmanPair& p = pairs[i];
        p.symbols = uint16_t(first.symbol | (second.symbol << 8));
        const bool both = first.length + second.length <= bits;
        p.length = uint8_t(both ? first.length + second.length : first.length);
        p.count = both ? 2 : 1;
    }
    pairsMade = true;
}

// Decodes count literals from one stream or four, the four interleaved: two
// symbols a look-up while every stream has room for 8 more (a look-up
// writes two bytes whatever it decodes), then one at a time.
bool Decoder::decodeHuffman(const uint8_t* src, size_t size, size_t count, bool fourStreams, uint8_t* out) {
    const uint32_t bits = huffmanBits;
    const HuffmanCell* table = huffman;
    auto one = [table, bits](BackwardBits& in) { return huffmanSymbol(table, bits, in); };
    if (!pairsMade && count >= 2048) makePairs();
    const HuffmanPair* twos = pairsMade ? pairs : nullptr;
    // Decodes the rest of a stream, then checks that it ended exactly.
    auto tail = [&](BackwardBits& in, uint8_t* op, uint8_t* stop) {
        while (stop - op >= 4) {
            in.reload();
            op[0] = one(in);
            op[1] = one(in);
            op[2] = one(in);
            op[3] = one(in);
            op += 4;
        }
        while (op < stop) {
            in.reload();
            *op++ = one(in);
        }
        in.reload();
        return in.finished();
    };
    if (!fourStreams) {
        BackwardBits in;
        if (!in.init(src, size)) return false;
        uint8_t* op = out;
        uint8_t* const stop = out + count;
        if (twos) {
            while (stop - op >= 8) {
                in.reload();
                for (int i = 0; i < 4; ++i) huffmanPair(twos, bits, in, op);
            }
        }
        return tail(in, op, stop);
    }
    if (size < 6) return false;
    const size_t s1 = src[0] | (src[1] << 8), s2 = src[2] | (src[3] << 8), s3 = src[4] | (src[5] << 8);
    if (s1 + s2 + s3 > size - 6) return false;
    const size_t s4 = size - 6 - s1 - s2 - s3;
    const size_t segment = (count + 3) / 4;
    if (3 * segment > count) return false;
    const uint8_t* p = src + 6;
    BackwardBits a, b, c, d;
    if (!a.init(p, s1) || !b.init(p + s1, s2) || !c.init(p + s1 + s2, s3) || !d.init(p + s1 + s2 + s3, s4))
        return false;
    uint8_t* oa = out;
    uint8_t* ob = out + segment;
    uint8_t* oc = out + 2 * segment;
    uint8_t* od = out + 3 * segment;
    uint8_t* end = out + count;
    uint8_t* const ea = out + segment;
    uint8_t* const eb = out + 2 * segment;
    uint8_t* const ec = out + 3 * segment;
    if (twos) {
        while (ea - oa >= 8 && eb - ob >= 8 && ec - oc >= 8 && end - od >= 8) {
            a.reload();
            b.reload();
            c.reload();
            d.reload();
            for (int i = 0; i < 4; ++i) {
                huffmanPair(twos, bits, a, oa);
                huffmanPair(twos, bits, b, ob);
                huffmanPair(twos, bits, c, oc);
                huffmanPair(twos, bits, d, od);
            }
        }
    }
    // The last stream is the shortest: while it has 4 to go, so do the others.
    while (end - od >= 4 && ea - oa >= 4 && eb - ob >= 4 && ec - oc >= 4) {
        a.reload();
        b.reload();
        c.reload();
        d.reload();
        for (int i = 0; i < 4; ++i) {
            oa[i] = one(a);
            ob[i] = one(b);
            oc[i] = one(c);
            od[i] = one(d);
        }
        oa += 4;
        ob += 4;
        oc += 4;
        od += 4;
    }
    return tail(a, oa, ea) && tail(b, ob, eb) && tail(c, oc, ec) && tail(d, od, end);
}

// Reads or takes one kind's table for a block's sequences.
bool Decoder::readTable(SequenceTable& t, Kind kind, uint32_t mode, const uint8_t*& src, const uint8_t* end) {
    const uint32_t maxSymbol = kind == Kind::Literal ? maxLiteralLength : kind == Kind::Match ? maxMatchLength : maxOffsetCode;
    switch (mode) {
        case 0:
            t.current = kind == Kind::Literal ? literalDefaults : kind == Kind::Match ? matchDefaults : offsetDefaults;
            t.log = kind == Kind::Offset ? 5 : 6;
            return true;
        case 1: {
            if (src >= end || *src > maxSymbol) return false;
            SequenceCell* cell = &rleCells[int(kind)];
            cell->base = 0;
            cell->bits = 0;
            symbolValue(kind, *src++, cell);
            t.current = cell;
            t.log = 0;
            return true;
        }
        case 2: {
            const uint32_t maxLog = kind == Kind::Offset ? offsetLog : kind == Kind::Match ? matchLengthLog : literalLengthLog;
            ForwardBits in{src, size_t(end - src)};
            int16_t probabilities[64];
            uint32_t symbols = 0, log = 0;
            if (!readDistribution(in, maxSymbol, maxLog, probabilities, &symbols, &log)) return false;
            if (!buildSequenceTable(kind, probabilities, symbols, log, t.cells)) return false;
            src += in.bytesUsed();
            t.current = t.cells;
            t.log = log;
            return true;
        }
        default:
            return t.current != nullptr;  // the previous block's table again
    }
}

// Copies a match that reaches behind the buffer's start into the history
// kept after a wrap, and on from the start: one whose distance is over the
// bytes behind op, which are all this wrap's.
void Decoder::farCopy(uint8_t* op, size_t offset, size_t length) {
    const Window& w = window;
    const size_t recent = size_t(op - w.base);
    const uint8_t* src = w.wrapEnd - (offset - recent);
    size_t first = size_t(w.wrapEnd - src);
    if (first > length) first = length;
    // The source lies at least wildSlack bytes ahead of the write position
    // (the window keeps that much more than it needs), so that no wide copy
    // writes a byte before reading it.
    wideCopy(op, src, first);
    if (length > first) matchCopy(op + first, size_t(op + first - w.base), length - first);
}

// The literals and the match of one sequence, checked when it was decoded.
OMBREX_STEP void Decoder::execute(uint8_t*& op, const uint8_t*& lit, const Sequence& s) {
    wideCopy(op, lit, s.literals);
    op += s.literals;
    lit += s.literals;
    if (s.offset <= size_t(op - window.base)) matchCopy(op, s.offset, s.match);
    else farCopy(op, s.offset, s.match);
    op += s.match;
}

// Decodes the block's sequences and carries them out sequencesAhead behind:
// each is checked against the literals and the room left, and its match's
// source is fetched into the cache, when it is decoded.
bool Decoder::executeSequences(const uint8_t* src, size_t size, uint32_t count, const uint8_t* lit,
                               const uint8_t* litEnd, uint8_t* blockEnd) {
    BackwardBits in;
    if (!in.init(src, size)) return false;
    const SequenceCell* lt = literals.current;
    const SequenceCell* mt = matches.current;
    const SequenceCell* ot = offsets.current;
    uint32_t ls = in.read(literals.log);
    uint32_t os = in.read(offsets.log);
    uint32_t ms = in.read(matches.log);
    in.reload();
    uint8_t* op = window.pos;
    uint8_t* const base = window.base;
    const size_t history = window.history;
    // The bytes of this frame before the block (no more than a match may reach).
    const size_t before = size_t(window.produced < history ? window.produced : history);
    uint8_t* const blockStart = op;
    // Where the sequences decoded so far end, in the output and in the literals.
    const uint8_t* decodedTo = op;
    const uint8_t* literalsTo = lit;
    Sequence pending[sequencesAhead];
    uint32_t decoded = 0;
    uint32_t r0 = repeat[0], r1 = repeat[1], r2 = repeat[2];
    for (;;) {
        const SequenceCell l = lt[ls], m = mt[ms], o = ot[os];
        uint32_t offset = o.valueBase + in.read(o.extraBits);
        if (o.extraBits + m.extraBits + l.extraBits > 56) in.reload();
        const uint32_t matchLength = m.valueBase + in.read(m.extraBits);
        const uint32_t literalLength = l.valueBase + in.read(l.extraBits);
        if (offset > 3) {
            r2 = r1;
            r1 = r0;
            r0 = offset - 3;
        } else {
            const uint32_t index = offset - 1 + (literalLength == 0);
            if (index != 0) {
                const uint32_t chosen = index == 1 ? r1 : index == 2 ? r2 : r0 - 1;
                if (index != 1) r2 = r1;
                r1 = r0;
                r0 = chosen;
            }
        }
        offset = r0;
        if (literalLength > size_t(litEnd - literalsTo) ||
            literalLength + matchLength > size_t(blockEnd - decodedTo))
            return false;
        literalsTo += literalLength;
        decodedTo += literalLength;
        // How far back a match may reach from here, and how far the bytes
        // behind this position in the buffer go.
        size_t reachable = size_t(decodedTo - blockStart) + before;
        if (reachable > history) reachable = history;
        const size_t near = size_t(decodedTo - base);
        if (offset - 1 < (reachable < near ? reachable : near)) {
            __builtin_prefetch(decodedTo - offset);
        } else {
            if (offset == 0 || offset > reachable || !window.wrapEnd) return false;
            __builtin_prefetch(window.wrapEnd - (offset - near));
        }
        decodedTo += matchLength;
        Sequence& slot = pending[decoded % sequencesAhead];
        if (decoded >= sequencesAhead) execute(op, lit, slot);
        slot = Sequence{literalLength, matchLength, offset};
        if (++decoded == count) break;
        in.reload();
        ls = l.base + in.read(l.bits);
        ms = m.base + in.read(m.bits);
        os = o.base + in.read(o.bits);
        in.reload();
    }
    in.reload();
    if (!in.finished()) return false;
    for (uint32_t i = decoded > sequencesAhead ? decoded - sequencesAhead : 0; i < decoded; ++i)
        execute(op, lit, pending[i % sequencesAhead]);
    repeat[0] = r0;
    repeat[1] = r1;
    repeat[2] = r2;
    const size_t rest = size_t(litEnd - lit);
    if (rest > size_t(blockEnd - op)) return false;
    std::memcpy(op, lit, rest);
    window.pos = op + rest;
    return true;
}

// The first frame's header fields that memory depends on: the window and
// whether it needs a dictionary.
bool peekWindow(const uint8_t* head, uint32_t got, uint64_t* window) {
    uint32_t at = 0;
    // Skippable frames before the first frame are passed over when they lie within the head.
    while (got - at >= 8 && (load32(head + at) & skippableMask) == skippableMagic) {
        const uint64_t next = uint64_t(at) + 8 + load32(head + at + 4);
        if (next > got) return false;
        at = uint32_t(next);
    }
    if (got - at < 6 || load32(head + at) != frameMagic) return false;
    const uint8_t descriptor = head[at + 4];
    if (descriptor & 0x08 || descriptor & 3) return false;
    const bool singleSegment = (descriptor & 0x20) != 0;
    if (!singleSegment) {
        const uint32_t exponent = head[at + 5] >> 3, mantissa = head[at + 5] & 7;
        const uint64_t windowBase = uint64_t(1) << (10 + exponent);
        *window = windowBase + (windowBase >> 3) * mantissa;
        return true;
    }
    static constexpr uint8_t sizeBytes[4] = {1, 2, 4, 8};
    const uint32_t n = sizeBytes[descriptor >> 6];
    if (got - at < 5 + n) return false;
    uint64_t size = 0;
    for (uint32_t i = 0; i < n; ++i) size |= uint64_t(head[at + 5 + i]) << (8 * i);
    *window = n == 2 ? size + 256 : size;
    return true;
}

}  // namespace

uint64_t unzstdMemory(const uint8_t* head, uint32_t got, uint64_t size) {
    uint64_t window = 0;
    // A first frame that the routine refuses at once takes nothing.
    if (!peekWindow(head, got, &window) || (window < size ? window : size) > maxWindowBytes) return 0;
    // Any later frame may ask for a larger window than the first: the most
    // that the routine takes short of refusing it.
    const uint64_t most = size < maxWindowBytes ? size : maxWindowBytes;
    return most + blockMax + 3 * wildSlack + frontPad + 2 * (blockMax + wildSlack) + sizeof(Decoder);
}

ResultCode unzstd(DecodeContext& c) {
    ByteRoutine routine(c);
    ResultCode rc = routine.open();
    if (rc != ResultCode::Ok) return routine.finish(rc);
    Decoder* d = static_cast<Decoder*>(platform::allocZeroed(sizeof(Decoder)));
    if (!d) return routine.finish(ResultCode::NoMemory);
    new (d) Decoder(routine);
    if (!d->setUp()) rc = ResultCode::NoMemory;
    bool started = false;
    while (rc == ResultCode::Ok && d->io.unread() != 0) {
        bool skippable = false;
        rc = d->readFrameHeader(&skippable);
        if (rc == ResultCode::Skipped && !started) {
            d->release();
            platform::freeMemory(d);
            return routine.refuse();
        }
        if (rc != ResultCode::Ok || skippable) continue;
        if (!started) {
            started = true;
            rc = routine.start();
            if (rc != ResultCode::Ok) break;
        }
        rc = d->decodeFrame();
    }
    // An entry of no frame at all is empty.
    if (rc == ResultCode::Ok && !started) rc = routine.start();
    if (rc == ResultCode::Ok && routine.out.remaining != 0) rc = ResultCode::CrcError;
    d->release();
    d->~Decoder();
    platform::freeMemory(d);
    return routine.finish(rc);
}

}  // namespace ombrex

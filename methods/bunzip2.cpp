// BZip2: ZIP method 12. A stream is "BZh" and a block-size digit, then blocks
// (a 48-bit mark, the block's CRC, its Huffman-coded move-to-front symbols),
// then an end mark with the CRC of the whole stream. Each block is undone in
// three steps: the Huffman and move-to-front decoding into one array, the
// inverse Burrows-Wheeler transform as a walk through that array, and the
// run-length step that turns four equal bytes and a count into a run.
//
// The walk waits on memory at nearly every step, and blocks share nothing:
// up to maxSlots blocks are read ahead, in order, and walked side by side on
// threads of their own; their run-length steps and output follow in order.
//
// Memory: 5 bytes per byte of the stream's block size for each block in
// flight (4,500,000 for level 9; up to four blocks where four processors
// are, one in the Windows program), a 64 KiB output block, 36 KiB of tables
// and a 32 KiB input block, all released at the end of the entry.
#include <cstring>

#include "methods/byte_stream.h"
#include "methods/inline_step.h"
#include "methods/methods.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint64_t blockMark = 0x314159265359;
constexpr uint64_t endMark = 0x177245385090;
constexpr uint32_t blockUnit = 100000;  // block size of level 1
constexpr int maxGroups = 6;
constexpr int maxAlphabet = 258;  // 256 move-to-front values + RUNA/RUNB - 1 + end of block
constexpr int maxCodeLength = 20;
constexpr int groupSize = 50;
// Enough selectors for the largest block; a stream may declare more (up to
// 32767), which are read and dropped.
constexpr int maxSelectors = 18002;
constexpr int lookupBits = 10;
constexpr uint32_t outputBlockSize = 65536;
// Blocks in flight at most, in every build: the Windows program walked one
// at a time and took 1.4 times as long as ombrex.exe for a corpus under Wine.
constexpr uint32_t maxSlots = 4;
// Blocks of at least this many bytes are walked on a thread of their own:
// their links no longer fit a processor's own cache.
constexpr uint32_t threadedBlockBytes = 256 * 1024;

// The Huffman code of one group: symbols of codes up to lookupBits long come
// straight from the lookup table; longer ones from the canonical limits.
struct GroupCode {
    // Entry: symbol in bits 0-8, code length in bits 9-13; 0 marks a prefix
    // that no code of lookupBits or fewer bits has.
    uint16_t lookup[1 << lookupBits];
    uint32_t limit[maxCodeLength + 2];  // first code of each length past the last (left-aligned in 20 bits)
    int32_t offset[maxCodeLength + 1];  // index in sorted of the first code of each length, less that code
    uint16_t sorted[maxAlphabet];       // symbols by code length, then value
    uint8_t minLength;
    uint8_t maxLength;
};

struct Tables {
    GroupCode codes[maxGroups];
    uint8_t selectors[maxSelectors];
    uint8_t lengths[maxAlphabet];
    uint8_t output[outputBlockSize];
};

// The CRC of a block: the polynomial 0x04C11DB7 taken most significant bit
// first, unlike the ZIP CRC-32; four bytes a step.
struct BlockCrc {
    uint32_t table[4][256];
    BlockCrc() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000) ? (c << 1) ^ 0x04C11DB7 : c << 1;
            table[0][i] = c;
        }
        for (int t = 1; t < 4; ++t)
            for (uint32_t i = 0; i < 256; ++i)
                table[t][i] = (table[t - 1][i] << 8) ^ table[0][table[t - 1][i] >> 24];
    }
    uint32_t update(uint32_t crc, const uint8_t* p, size_t n) const {
        for (; n >= 4; n -= 4, p += 4) {
            crc ^= (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
            crc = table[3][crc >> 24] ^ table[2][(crc >> 16) & 0xFF] ^ table[1][(crc >> 8) & 0xFF] ^
                  table[0][crc & 0xFF];
        }
        for (; n != 0; --n) crc = (crc << 8) ^ table[0][(crc >> 24) ^ *p++];
        return crc;
    }
};
const BlockCrc blockCrc;

// Bits most significant first, left-aligned in a 64-bit buffer.
struct MsbReader {
    ByteInput& in;
    uint64_t bits = 0;
    uint32_t count = 0;

    explicit MsbReader(ByteInput& input) : in(input) {}

    OMBREX_STEP void fill() {
        if (in.end - in.next >= 8) {
            // Eight bytes at once, as many of them taken as fit.
            uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = (word << 8) | in.next[i];
            bits |= word >> count;
            in.next += (63 - count) >> 3;
            count |= 56;
            return;
        }
        while (count <= 56) {
            bits |= uint64_t(in.take()) << (56 - count);
            count += 8;
        }
    }
    // n from 1 to 32.
    OMBREX_STEP uint32_t get(uint32_t n) {
        if (count < n) fill();
        uint32_t v = uint32_t(bits >> (64 - n));
        bits <<= n;
        count -= n;
        return v;
    }
    uint64_t get48() {
        uint64_t high = get(24);
        return (high << 24) | get(24);
    }
    // Drops the bits of a partly read byte.
    void align() {
        uint32_t n = count % 8;
        bits <<= n;
        count -= n;
    }
    // True when the bits taken reach past the end of the data.
    bool ranPast() const { return in.overrun * 8 > count; }
    // True when no bit of the data is left to read.
    bool atEnd() const { return count <= in.overrun * 8 && in.unread() == 0; }
};

// Builds one group's code from its lengths (1 to 20 each). False for lengths
// that no prefix code has (more codes of some length than can exist).
bool buildCode(GroupCode& g, const uint8_t* lengths, int alphabet) {
    int counts[maxCodeLength + 1] = {};
    for (int i = 0; i < alphabet; ++i) counts[lengths[i]]++;
    int start[maxCodeLength + 2];
    start[1] = 0;
    for (int l = 1; l <= maxCodeLength; ++l) start[l + 1] = start[l] + counts[l];
    int at[maxCodeLength + 2];
    std::memcpy(at, start, sizeof at);
    for (int i = 0; i < alphabet; ++i) g.sorted[at[lengths[i]]++] = uint16_t(i);

    std::memset(g.lookup, 0, sizeof g.lookup);
    g.minLength = maxCodeLength;
    g.maxLength = 1;
    uint32_t code = 0;  // the first code of length l
    for (int l = 1; l <= maxCodeLength; ++l) {
        if (counts[l] != 0) {
            if (l < g.minLength) g.minLength = uint8_t(l);
            g.maxLength = uint8_t(l);
        }
        g.offset[l] = start[l] - int32_t(code);
        uint32_t end = code + uint32_t(counts[l]);
        if (end > (1u << l)) return false;
        g.limit[l] = end << (maxCodeLength - l);
        if (l <= lookupBits) {
            for (uint32_t c = code; c < end; ++c) {
                uint16_t entry = uint16_t(g.sorted[start[l] + int(c - code)] | (l << 9));
                uint32_t first = c << (lookupBits - l), span = 1u << (lookupBits - l);
                for (uint32_t k = 0; k < span; ++k) g.lookup[first + k] = entry;
            }
        }
        code = end << 1;
    }
    g.limit[maxCodeLength + 1] = ~0u;
    return true;
}

// One symbol of a group's code; -1 for a bit string that is no code.
OMBREX_STEP int decodeSymbol(MsbReader& r, const GroupCode& g) {
    if (r.count < maxCodeLength) r.fill();
    uint32_t entry = g.lookup[r.bits >> (64 - lookupBits)];
    if (entry != 0) {
        uint32_t n = entry >> 9;
        r.bits <<= n;
        r.count -= n;
        return int(entry & 0x1FF);
    }
    uint32_t v = uint32_t(r.bits >> (64 - maxCodeLength));
    int l = lookupBits + 1;
    while (l <= g.maxLength && v >= g.limit[l]) ++l;
    if (l > g.maxLength) return -1;
    uint32_t c = v >> (maxCodeLength - l);
    r.bits <<= l;
    r.count -= uint32_t(l);
    return g.sorted[g.offset[l] + int32_t(c)];
}

// One block on its way out: what its header says, its symbols and then the
// walk's links (tt), and the bytes the walk yields before the run-length step.
struct Slot {
    uint32_t* tt = nullptr;  // bytes in bits 0-7, then the walk's links
    uint8_t* bytes = nullptr;
    uint32_t length = 0;     // bytes of the block
    uint32_t origin = 0;     // where the walk starts
    uint32_t crc = 0;        // the block's CRC as stored
    platform::ThreadHandle walker = 0;  // the thread walking it, until it is waited for
};

// The inverse transform of one block, from its tt into its bytes. It touches
// its slot and nothing else, so that blocks can be walked side by side.
void walkBlock(void* context) {
    Slot& s = *static_cast<Slot*>(context);
    uint32_t* const tt = s.tt;
    // For each position i of the last column, tt[i] gets the position whose
    // byte follows it, beside its own byte in bits 0-7.
    uint32_t next[256] = {};
    for (uint32_t i = 0; i < s.length; ++i) next[tt[i] & 0xFF]++;
    uint32_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        uint32_t c = next[b];
        next[b] = sum;
        sum += c;
    }
    for (uint32_t i = 0; i < s.length; ++i) tt[next[tt[i] & 0xFF]++] |= i << 8;
    uint32_t at = tt[s.origin] >> 8;
    for (uint32_t i = 0; i < s.length; ++i) {
        const uint32_t e = tt[at];
        at = e >> 8;
        s.bytes[i] = uint8_t(e);
    }
}

struct Decoder {
    ByteRoutine& routine;
    MsbReader bits;
    Tables* t = nullptr;
    Slot slots[maxSlots];
    uint32_t slotCount = 0;   // slots with room for a block of blockMax bytes
    uint32_t first = 0;       // the slot of the oldest block not yet out
    uint32_t filled = 0;      // blocks read and not yet out, from first on
    uint32_t blockMax = 0;    // most bytes a block may hold
    uint32_t streamCrc = 0;

    explicit Decoder(ByteRoutine& r) : routine(r), bits(r.in) {}

    ResultCode streamHeader(bool first, bool* none);
    bool addSlot();
    void freeSlots();
    ResultCode readBlock(Slot& s);
    void startWalk(Slot& s);
    ResultCode writeBlock(const Slot& s);
    ResultCode writeOldest();
    ResultCode writeAll();
    void dropAll();
    ResultCode run();
};

void Decoder::freeSlots() {
    for (Slot& s : slots) {
        if (s.walker) platform::waitThread(s.walker);
        platform::freeMemory(s.tt);
        platform::freeMemory(s.bytes);
        s = Slot{};
    }
    slotCount = first = filled = 0;
}

// Slots at most: one a processor, at most maxSlots.
uint32_t slotLimit() {
    const uint32_t processors = platform::processorCount();
    return processors < maxSlots ? processors : maxSlots;
}

// One more slot for blocks of blockMax bytes, up to slotLimit. False when no
// slot is added (the decoder goes on with those it has).
bool Decoder::addSlot() {
    if (slotCount >= slotLimit()) return false;
    Slot& s = slots[slotCount];
    s.tt = static_cast<uint32_t*>(platform::allocZeroed(size_t(blockMax) * sizeof(uint32_t)));
    s.bytes = static_cast<uint8_t*>(platform::allocZeroed(blockMax));
    if (!s.tt || !s.bytes) {
        platform::freeMemory(s.tt);
        platform::freeMemory(s.bytes);
        s = Slot{};
        return false;
    }
    ++slotCount;
    return true;
}

// "BZh" and the level digit. After the first stream, *none when the data ends
// or holds no further stream (what follows a series of streams is not looked at).
ResultCode Decoder::streamHeader(bool first, bool* none) {
    *none = !first && bits.atEnd();
    if (*none) return ResultCode::Ok;
    uint32_t magic = bits.get(24);
    uint32_t level = bits.get(8);
    if (magic != 0x425A68 || level < '1' || level > '9' || bits.ranPast()) {
        *none = !first;
        return first ? ResultCode::CrcError : ResultCode::Ok;
    }
    uint32_t size = (level - '0') * blockUnit;
    if (size > blockMax) {
        // Slots are added as blocks come: an entry of one block takes one.
        freeSlots();
        blockMax = size;
        if (!addSlot()) return ResultCode::NoMemory;
    }
    streamCrc = 0;
    return ResultCode::Ok;
}

// The move to front, inlined in every build: the compiler makes a library
// call of a plain loop that moves bytes one place on, which for so few bytes
// costs more than the move (Wine's memmove most of all).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first eight bytes are shifted as a little-endian word");

// Moves bytes 0 to k - 1 of list one place on, k below 8: the first eight
// bytes as one word, bytes k + 1 to 7 as they are.
[[gnu::always_inline]] inline void shiftFront(uint8_t* list, int k) {
    uint64_t word;
    std::memcpy(&word, list, 8);
    const uint64_t moved = k == 7 ? ~uint64_t(0) : (uint64_t(1) << (8 * (k + 1))) - 1;
    word = ((word << 8) & moved) | (word & ~moved);
    std::memcpy(list, &word, 8);
}

// Moves list[pos] to the front, the bytes before it one place on, and
// returns it: eight bytes a step from the back, each step read before the
// one that writes over it, then the last few.
[[gnu::always_inline]] inline uint8_t moveToFront(uint8_t* list, int pos) {
    const uint8_t v = list[pos];
    int k = pos;
    for (; k >= 8; k -= 8) {
        uint8_t eight[8];
        std::memcpy(eight, list + k - 8, 8);
        std::memcpy(list + k - 7, eight, 8);
    }
    shiftFront(list, k);
    list[0] = v;
    return v;
}

// Reads the Huffman tables and symbols of one block (its mark already read)
// into the slot: its tt, length, origin and CRC.
ResultCode Decoder::readBlock(Slot& slot) {
    uint32_t* const tt = slot.tt;
    slot.crc = bits.get(32);
    if (bits.get(1) != 0) return ResultCode::CrcError;  // randomised blocks are not written since 1999
    slot.origin = bits.get(24);

    // Which byte values occur: 16 ranges of 16.
    uint8_t byteOf[256];
    int inUse = 0;
    uint32_t ranges = bits.get(16);
    for (int r = 0; r < 16; ++r) {
        if (!(ranges & (0x8000u >> r))) continue;
        uint32_t used = bits.get(16);
        for (int k = 0; k < 16; ++k)
            if (used & (0x8000u >> k)) byteOf[inUse++] = uint8_t(r * 16 + k);
    }
    if (inUse == 0) return ResultCode::CrcError;
    const int alphabet = inUse + 2;
    const int endOfBlock = inUse + 1;

    const int groups = int(bits.get(3));
    if (groups < 2 || groups > maxGroups) return ResultCode::CrcError;
    const int declared = int(bits.get(15));
    if (declared == 0) return ResultCode::CrcError;
    // Selectors, move-to-front coded in unary.
    uint8_t order[8] = {0, 1, 2, 3, 4, 5};  // shiftFront takes eight bytes
    for (int i = 0; i < declared; ++i) {
        int j = 0;
        while (bits.get(1)) {
            if (++j >= groups) return ResultCode::CrcError;
        }
        const uint8_t g = order[j];
        shiftFront(order, j);
        order[0] = g;
        if (i < maxSelectors) t->selectors[i] = g;
        if (bits.ranPast()) return ResultCode::CrcError;
    }
    const int selectors = declared < maxSelectors ? declared : maxSelectors;

    // Code lengths, each a delta from the one before.
    for (int g = 0; g < groups; ++g) {
        int len = int(bits.get(5));
        for (int s = 0; s < alphabet; ++s) {
            for (;;) {
                if (len < 1 || len > maxCodeLength) return ResultCode::CrcError;
                if (!bits.get(1)) break;
                len += bits.get(1) ? -1 : 1;
            }
            t->lengths[s] = uint8_t(len);
        }
        if (!buildCode(t->codes[g], t->lengths, alphabet)) return ResultCode::CrcError;
        if (bits.ranPast()) return ResultCode::CrcError;
    }

    // The symbols: runs of the front value (RUNA, RUNB), move-to-front
    // positions, end of block.
    uint8_t front[256];
    for (int i = 0; i < 256; ++i) front[i] = uint8_t(i);
    uint32_t n = 0;
    const uint32_t max = blockMax;
    uint32_t run = 0, runWeight = 1;
    int selector = 0, left = 0;
    const GroupCode* g = nullptr;
    for (;;) {
        if (left == 0) {
            if (selector >= selectors) return ResultCode::CrcError;
            g = &t->codes[t->selectors[selector++]];
            left = groupSize;
            if (bits.ranPast()) return ResultCode::CrcError;
        }
        --left;
        int sym = decodeSymbol(bits, *g);
        if (sym < 0) return ResultCode::CrcError;
        if (sym <= 1) {
            // A run length in bijective base 2, least significant digit first.
            run += runWeight << sym;
            runWeight <<= 1;
            if (run > max) return ResultCode::CrcError;
            continue;
        }
        if (run != 0) {
            if (run > max - n) return ResultCode::CrcError;
            uint32_t b = byteOf[front[0]];
            for (uint32_t k = 0; k < run; ++k) tt[n + k] = b;
            n += run;
            run = 0;
            runWeight = 1;
        }
        if (sym == endOfBlock) break;
        if (n >= max) return ResultCode::CrcError;
        // Position sym - 1 moves to the front.
        int pos = sym - 1;
        const uint8_t v = moveToFront(front, pos);
        tt[n++] = byteOf[v];
    }
    if (slot.origin >= n) return ResultCode::CrcError;
    slot.length = n;
    return ResultCode::Ok;
}

// Starts the walk of a block just read: on a thread of its own where one
// starts, else here and now. A small block is walked here: its links are
// still in this processor's cache, and another would fetch each of them.
void Decoder::startWalk(Slot& s) {
    if (s.length >= threadedBlockBytes) s.walker = platform::startThread(walkBlock, &s);
    if (s.walker) return;
    walkBlock(&s);
}

// The run-length step of one walked block, with its CRC: four equal bytes
// are followed by a count of further copies.
ResultCode Decoder::writeBlock(const Slot& s) {
    uint32_t crc = 0xFFFFFFFF;
    uint8_t* const out = t->output;
    uint32_t fill = 0;
    ResultCode rc = ResultCode::Ok;
    uint32_t last = 256, same = 0;
    for (uint32_t i = 0; i < s.length; ++i) {
        if (fill > outputBlockSize - 256) {
            crc = blockCrc.update(crc, out, fill);
            rc = routine.out.write(out, fill);
            if (rc != ResultCode::Ok) return rc;
            fill = 0;
        }
        const uint32_t b = s.bytes[i];
        if (same == 4) {
            std::memset(out + fill, int(last), b);
            fill += b;
            same = 0;
            continue;
        }
        out[fill++] = uint8_t(b);
        same = b == last ? same + 1 : 1;
        last = b;
    }
    crc = blockCrc.update(crc, out, fill);
    if (fill != 0) rc = routine.out.write(out, fill);
    if (rc != ResultCode::Ok) return rc;
    crc = ~crc;
    if (crc != s.crc) return ResultCode::CrcError;
    streamCrc = ((streamCrc << 1) | (streamCrc >> 31)) ^ crc;
    return ResultCode::Ok;
}

// Writes the oldest block in flight out once its walk is done.
ResultCode Decoder::writeOldest() {
    Slot& s = slots[first];
    if (s.walker) platform::waitThread(s.walker);
    s.walker = 0;
    first = first + 1 == slotCount ? 0 : first + 1;
    --filled;
    return writeBlock(s);
}

// Writes every block in flight out, in order. After a failure (a stop asked
// for among them) nothing more is written; the walks still running are
// waited for all the same.
ResultCode Decoder::writeAll() {
    ResultCode rc = ResultCode::Ok;
    while (filled != 0 && rc == ResultCode::Ok) rc = writeOldest();
    dropAll();
    return rc;
}

// Waits for the walks still running and forgets their blocks.
void Decoder::dropAll() {
    for (; filled != 0; --filled) {
        Slot& s = slots[first];
        if (s.walker) platform::waitThread(s.walker);
        s.walker = 0;
        first = first + 1 == slotCount ? 0 : first + 1;
    }
    first = 0;
}

ResultCode Decoder::run() {
    bool none = false;
    ResultCode rc = streamHeader(true, &none);
    if (rc != ResultCode::Ok) return rc;
    for (;;) {
        // Blocks are read in order, each into a slot, and walked while the
        // next ones are read; they go out in order as slots are needed again
        // and when the stream ends. A fault waits until the blocks before it
        // are out.
        uint64_t mark = bits.get48();
        if (mark == endMark) {
            rc = writeAll();
            if (rc != ResultCode::Ok) return rc;
            uint32_t combined = bits.get(32);
            if (bits.ranPast() || combined != streamCrc) return ResultCode::CrcError;
            // Another stream may follow (parallel compressors write a series).
            bits.align();
            rc = streamHeader(false, &none);
            if (rc != ResultCode::Ok || none) return rc;
            continue;
        }
        ResultCode read = ResultCode::CrcError;
        if (mark == blockMark) {
            // A new slot only while none has gone out yet, so that the
            // blocks in flight stay in the order of their slots.
            if (filled == slotCount && !(first == 0 && addSlot())) {
                rc = writeOldest();
                if (rc != ResultCode::Ok) {
                    dropAll();
                    return rc;
                }
            }
            Slot& s = slots[(first + filled) % slotCount];
            read = readBlock(s);
            if (read == ResultCode::Ok && bits.ranPast()) read = ResultCode::CrcError;
            if (read == ResultCode::Ok) {
                ++filled;
                startWalk(s);
                continue;
            }
        }
        rc = writeAll();
        return rc != ResultCode::Ok ? rc : read;
    }
}

}  // namespace

uint64_t bunzip2Memory(const uint8_t* head, uint32_t got, uint64_t) {
    if (got < 4 || head[0] != 'B' || head[1] != 'Z' || head[2] != 'h' || head[3] < '1' || head[3] > '9') return 0;
    // Each slot: the links (4 bytes) and the walked bytes (1) of a block, of
    // the largest size a stream can declare: any stream after the first may
    // declare a larger one than it.
    return uint64_t(9) * blockUnit * 5 * slotLimit() + sizeof(Tables);
}

ResultCode bunzip2(DecodeContext& c) {
    ByteRoutine routine(c);
    ResultCode rc = routine.open();
    if (rc == ResultCode::Ok) rc = routine.start();
    Decoder d(routine);
    if (rc == ResultCode::Ok) {
        d.t = static_cast<Tables*>(platform::allocZeroed(sizeof(Tables)));
        rc = d.t ? d.run() : ResultCode::NoMemory;
    }
    // An entry that yields less than its size fails its CRC.
    if (rc == ResultCode::Ok && routine.out.remaining != 0) rc = ResultCode::CrcError;
    d.freeSlots();
    platform::freeMemory(d.t);
    return routine.finish(rc);
}

}  // namespace ombrex

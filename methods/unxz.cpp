// XZ: ZIP method 95. The entry's data is an .xz file: one or more streams,
// with groups of four zero bytes between and after them. A stream is a
// 12-byte header (the check type), blocks, an index of the blocks and a
// 12-byte footer. A block is a header naming its filters, the LZMA2 data,
// zeros up to a multiple of four and the check of the block's uncompressed
// bytes: none, CRC-32, CRC-64 or SHA-256. Before LZMA2 a block may name delta
// and the x86, ARM and ARM64 branch converters; a block with any other filter
// is refused with the filter's name. A check type without a known algorithm is
// passed over: the entry's own CRC-32 still covers every byte.
//
// Memory: the LZMA window (the smaller of the dictionary, at least 4 KiB, and
// the entry's size, and 16 bytes; refused over maxWindowBytes), 31 KiB of
// probabilities, the 32 KiB input block and an 81 KiB work block (the
// filters' buffer, the CRC-64 tables and a block header).
#include <cstring>

#include "common/crc32.h"
#include "methods/byte_stream.h"
#include "methods/lzma_decoder.h"
#include "methods/method_refusal.h"
#include "methods/methods.h"
#include "methods/decode_context.h"
#include "platform/crypto.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

using namespace lzma;

constexpr uint8_t headerMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
constexpr uint8_t footerMagic[2] = {'Y', 'Z'};
constexpr uint32_t streamHeaderSize = 12;
constexpr uint32_t maxBlockHeader = 1024;
constexpr uint32_t maxFilters = 4;
// LZMA2's output waits here for the filters: a piece of output and the few
// bytes each branch converter keeps back until it sees a whole instruction.
constexpr uint32_t filterBufferSize = 65536 + 64;

namespace filterId {
constexpr uint64_t delta = 0x03;
constexpr uint64_t x86 = 0x04;
constexpr uint64_t arm = 0x07;
constexpr uint64_t arm64 = 0x0A;
constexpr uint64_t lzma2 = 0x21;
}  // namespace filterId

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void putLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t crcOf(const uint8_t* bytes, uint32_t count) { return ~crc32Update(bytes, count, 0xFFFFFFFF); }

// The size of the check field of each check type.
uint32_t checkSize(uint8_t type) {
    static const uint8_t sizes[16] = {0, 4, 4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64, 64};
    return sizes[type & 15];
}

// A variable-length integer: seven bits a byte, least significant first, the
// top bit set on every byte but the last; at most nine bytes, and never a
// last byte of zero after the first. `next` returns the next byte or -1.
template <typename Next>
bool readVli(Next next, uint64_t* value) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        int b = next();
        if (b < 0) return false;
        v |= uint64_t(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            if (i != 0 && b == 0) return false;
            *value = v;
            return true;
        }
    }
    return false;
}

// One filter of a block as its header names it.
struct FilterSetting {
    uint64_t id;
    uint32_t value;  // delta: the distance (1 to 256); branch converters: the start offset
};

// What a block header says.
struct BlockHeader {
    uint32_t size;            // of the header itself, 8 to 1024
    uint64_t packedSize;      // or ~0 when not given
    uint64_t unpackedSize;    // or ~0 when not given
    uint32_t dictionary;      // of the LZMA2 filter
    uint32_t filterCount;     // the filters before LZMA2
    FilterSetting filters[maxFilters - 1];
};

enum class Parse { Ok, Damaged, UnknownFilter, UnknownForm };

constexpr uint64_t notGiven = ~uint64_t(0);

// Reads a whole block header (its CRC-32 checked by the caller). An
// unsupported filter leaves its id in *unknown.
Parse parseBlockHeader(const uint8_t* h, uint32_t size, BlockHeader* out, uint64_t* unknown) {
    const uint8_t flags = h[1];
    // Bits 2 to 5 are for forms of the format not defined yet.
    if (flags & 0x3C) return Parse::UnknownForm;
    uint32_t at = 2;
    const uint32_t end = size - 4;
    auto next = [&]() -> int { return at < end ? h[at++] : -1; };
    out->size = size;
    out->packedSize = out->unpackedSize = notGiven;
    if ((flags & 0x40) && (!readVli(next, &out->packedSize) || out->packedSize == 0)) return Parse::Damaged;
    if ((flags & 0x80) && !readVli(next, &out->unpackedSize)) return Parse::Damaged;
    const uint32_t count = (flags & 3) + 1;
    out->filterCount = 0;
    Parse result = Parse::Ok;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t id = 0, propertiesSize = 0;
        if (!readVli(next, &id) || !readVli(next, &propertiesSize) || propertiesSize > end - at) return Parse::Damaged;
        const uint8_t* props = h + at;
        at += uint32_t(propertiesSize);
        const bool last = i == count - 1;
        // LZMA2 comes last, and only last.
        if ((id == filterId::lzma2) != last) return Parse::Damaged;
        if (last) {
            if (propertiesSize != 1 || props[0] > 40) return Parse::Damaged;
            const uint32_t p = props[0];
            out->dictionary = p == 40 ? 0xFFFFFFFF : (2u | (p & 1)) << (p / 2 + 11);
            continue;
        }
        FilterSetting& f = out->filters[out->filterCount++];
        f.id = id;
        f.value = 0;
        if (id == filterId::delta) {
            if (propertiesSize != 1) return Parse::Damaged;
            f.value = props[0] + 1u;
        } else if (id == filterId::x86 || id == filterId::arm || id == filterId::arm64) {
            if (propertiesSize == 4) {
                f.value = le32(props);
            } else if (propertiesSize != 0) {
                return Parse::Damaged;
            }
        } else if (result == Parse::Ok) {
            // The rest of the header is still read: a damaged one says so first.
            *unknown = id;
            result = Parse::UnknownFilter;
        }
    }
    while (at < end)
        if (h[at++] != 0) return Parse::Damaged;
    return result;
}

// The check type from a stream's flags (bytes 6 and 7 of its header, CRC
// checked); false when they name a form not defined yet.
bool streamFlags(const uint8_t* header, uint8_t* check) {
    if (header[0] != 0 || (header[1] & 0xF0) != 0) return false;
    *check = header[1];
    return true;
}

// One filter's running state. Each converts its bytes in place and says how
// many of them are final; the rest it looks at again when more have come.
struct Filter {
    uint64_t id;
    uint32_t pos;       // the stream position of the next byte to convert
    uint32_t distance;  // delta
    uint8_t history[256];  // delta: the last 256 bytes put out, at their position mod 256
    uint32_t lastCall;  // x86: the position of the last E8 or E9 byte
    uint32_t mask;      // x86: which of the bytes before it looked like the high byte of an address

    void begin(const FilterSetting& setting) {
        id = setting.id;
        pos = id == filterId::delta ? 0 : setting.value;
        distance = setting.value;
        std::memset(history, 0, sizeof history);
        lastCall = pos - 5;
        mask = 0;
    }

    size_t run(uint8_t* b, size_t count) {
        size_t done = 0;
        switch (id) {
            case filterId::delta: done = runDelta(b, count); break;
            case filterId::x86: done = runX86(b, count); break;
            case filterId::arm: done = runArm(b, count); break;
            default: done = runArm64(b, count); break;
        }
        pos += uint32_t(done);
        return done;
    }

    size_t runDelta(uint8_t* b, size_t count) {
        uint8_t at = uint8_t(pos);
        for (size_t i = 0; i < count; ++i, ++at) {
            b[i] = uint8_t(b[i] + history[uint8_t(at - distance)]);
            history[at] = b[i];
        }
        return count;
    }

    // BL instructions: a 24-bit word offset after the condition byte 0xEB.
    size_t runArm(uint8_t* b, size_t count) {
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            if (b[i + 3] != 0xEB) continue;
            uint32_t target = (b[i] | (b[i + 1] << 8) | (uint32_t(b[i + 2]) << 16)) << 2;
            target = (target - (pos + uint32_t(i) + 8)) >> 2;
            b[i] = uint8_t(target);
            b[i + 1] = uint8_t(target >> 8);
            b[i + 2] = uint8_t(target >> 16);
        }
        return i;
    }

    // BL (a 26-bit word offset) and ADRP (a 21-bit page offset, converted only
    // within 512 MiB either way).
    size_t runArm64(uint8_t* b, size_t count) {
        size_t i = 0;
        for (; i + 4 <= count; i += 4) {
            uint32_t op = le32(b + i);
            const uint32_t here = pos + uint32_t(i);
            if ((op >> 26) == 0x25) {
                op = 0x94000000 | ((op - (here >> 2)) & 0x03FFFFFF);
                putLe32(b + i, op);
            } else if ((op & 0x9F000000) == 0x90000000) {
                const uint32_t page = ((op >> 29) & 3) | ((op >> 3) & 0x001FFFFC);
                if ((page + 0x00020000) & 0x001C0000) continue;
                const uint32_t target = page - (here >> 12);
                op &= 0x9000001F;
                op |= (target & 3) << 29;
                op |= (target & 0x0003FFFC) << 3;
                op |= (0u - (target & 0x00020000)) & 0x00E00000;
                putLe32(b + i, op);
            }
        }
        return i;
    }

    // CALL and JMP (E8, E9) with a 32-bit offset whose high byte is 00 or FF.
    // The converter keeps in `mask` which of the three bytes before the
    // current one were E8 or E9 (bits 1 to 3) and whether such a byte was the
    // high byte of a converted-looking address (bits 5 to 7); some of those
    // patterns are left alone, as the encoder left them.
    size_t runX86(uint8_t* b, size_t count) {
        static const bool convertible[8] = {true, true, true, false, true, false, false, false};
        static const uint32_t shiftOf[8] = {0, 1, 2, 2, 3, 3, 3, 3};
        if (count < 5) return 0;
        const uint32_t start = pos;
        if (start - lastCall > 5) lastCall = start - 5;
        size_t i = 0;
        while (i + 5 <= count) {
            if ((b[i] & 0xFE) != 0xE8) {
                ++i;
                continue;
            }
            const uint32_t here = start + uint32_t(i);
            const uint32_t gap = here - lastCall;
            lastCall = here;
            if (gap > 5) {
                mask = 0;
            } else {
                for (uint32_t k = 0; k < gap; ++k) mask = (mask & 0x77) << 1;
            }
            const uint8_t high = b[i + 4];
            const bool highLooksLikeAddress = high == 0 || high == 0xFF;
            if (highLooksLikeAddress && convertible[(mask >> 1) & 7] && (mask >> 1) < 0x10) {
                uint32_t value = le32(b + i + 1);
                uint32_t target;
                for (;;) {
                    target = value - (here + 5);
                    if (mask == 0) break;
                    const uint32_t s = shiftOf[mask >> 1] * 8;
                    const uint8_t top = uint8_t(target >> (24 - s));
                    if (top != 0 && top != 0xFF) break;
                    value = target ^ ((1u << (32 - s)) - 1);
                }
                // Bit 24 of the target fills the high byte.
                target = (target & 0x01FFFFFF) | (0u - (target & 0x01000000));
                putLe32(b + i + 1, target);
                i += 5;
                mask = 0;
            } else {
                ++i;
                mask |= 1;
                if (highLooksLikeAddress) mask |= 0x10;
            }
        }
        return i;
    }
};

// CRC-64 (ECMA-182, reflected), eight bytes a step.
struct Crc64 {
    uint64_t table[8][256];

    void build() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint64_t r = i;
            for (int k = 0; k < 8; ++k) r = (r >> 1) ^ (0xC96C5795D7870F42ull & (0 - (r & 1)));
            table[0][i] = r;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int t = 1; t < 8; ++t) table[t][i] = (table[t - 1][i] >> 8) ^ table[0][table[t - 1][i] & 0xFF];
    }

    uint64_t update(uint64_t crc, const uint8_t* p, size_t n) const {
        for (; n >= 8; n -= 8, p += 8) {
            uint64_t v = crc ^ (uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32));
            crc = table[7][v & 0xFF] ^ table[6][(v >> 8) & 0xFF] ^ table[5][(v >> 16) & 0xFF] ^
                  table[4][(v >> 24) & 0xFF] ^ table[3][(v >> 32) & 0xFF] ^ table[2][(v >> 40) & 0xFF] ^
                  table[1][(v >> 48) & 0xFF] ^ table[0][v >> 56];
        }
        for (; n != 0; --n) crc = table[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
        return crc;
    }
};

// What the decoder keeps beside its window: one block of memory.
struct Work {
    uint8_t filterBuffer[filterBufferSize];
    Crc64 crc64;
    uint8_t blockHeader[maxBlockHeader];
};

// The check of the current block.
struct Check {
    uint8_t type = 0;
    uint32_t crc32 = 0;
    uint64_t crc64 = 0;
    platform::Sha256 sha{};
    bool hashing = false;  // SHA-256 runs (false where the system has none)

    void begin() {
        crc32 = 0xFFFFFFFF;
        crc64 = ~uint64_t(0);
        if (type == 10) hashing = platform::sha256Open(&sha);
    }
    void update(const Work& w, const uint8_t* bytes, size_t count) {
        switch (type) {
            case 1: crc32 = crc32UpdateLong(bytes, count, crc32); break;
            case 4: crc64 = w.crc64.update(crc64, bytes, count); break;
            case 10:
                while (hashing && count != 0) {
                    uint32_t n = count < 0x40000000 ? uint32_t(count) : 0x40000000;
                    hashing = platform::sha256Update(&sha, bytes, n);
                    bytes += n;
                    count -= n;
                }
                break;
            default: break;
        }
    }
    // Whether the stored check matches what was computed.
    bool matches(const uint8_t* stored) {
        switch (type) {
            case 1: return le32(stored) == ~crc32;
            case 4: return (uint64_t(le32(stored)) | (uint64_t(le32(stored + 4)) << 32)) == ~crc64;
            case 10: {
                if (!hashing) return true;
                hashing = false;
                uint8_t digest[platform::sha256Size];
                return platform::sha256Finish(&sha, digest) && std::memcmp(digest, stored, sizeof digest) == 0;
            }
            default: return true;
        }
    }
    void close() {
        if (hashing) platform::sha256Close(&sha);
        hashing = false;
    }
};

// Folds a block's sizes into a running hash: the blocks as decoded and as
// the index lists them hash alike when they agree.
struct RecordHash {
    uint64_t count = 0;
    uint32_t crc = 0xFFFFFFFF;
    void add(uint64_t unpadded, uint64_t unpacked) {
        uint8_t bytes[16];
        for (int i = 0; i < 8; ++i) {
            bytes[i] = uint8_t(unpadded >> (8 * i));
            bytes[8 + i] = uint8_t(unpacked >> (8 * i));
        }
        crc = crc32Update(bytes, 16, crc);
        ++count;
    }
    bool operator==(const RecordHash& o) const { return count == o.count && crc == o.crc; }
};

enum class Step { Ok, Damaged, Refused };

struct XzDecoder {
    ByteRoutine& routine;
    Work* work = nullptr;
    Decoder lz;
    Check check;
    Filter filters[maxFilters - 1];
    uint32_t filterCount = 0;
    uint32_t filled = 0;                 // bytes in the filter buffer
    uint32_t doneBy[maxFilters - 1] = {};  // of them, final after each filter
    uint64_t entrySize = 0;
    uint64_t lzmaOut = 0;     // bytes LZMA2 put out in the whole entry
    uint64_t blockOut = 0;    // bytes of the current block put out after the filters
    uint64_t dataSize = 0;    // the entry's data
    uint8_t streamFlagBytes[2] = {};
    BlockHeader block{};
    RecordHash blocks;
    ResultCode failure = ResultCode::Ok;  // of the output, once it failed

    explicit XzDecoder(ByteRoutine& r) : routine(r) {}

    uint64_t consumed() const { return dataSize - routine.in.unread(); }
    bool ranOut() const { return routine.in.overrun != 0 || routine.in.next > routine.in.end; }
    int next() { return ranOut() ? -1 : routine.in.take(); }
    bool takeBytes(uint8_t* to, size_t n);

    Step streamHeader(const uint8_t* firstFour);
    Step blockHeader(uint8_t first);
    ResultCode startBlock();
    ResultCode lzma2();
    Step indexAndFooter(uint8_t* indicator);
    ResultCode decode(int first);

    ResultCode emit(const uint8_t* bytes, size_t count);
    ResultCode filtered(const uint8_t* bytes, size_t count);
    ResultCode drainFilters(bool end);
    ResultCode prepareWindow(uint32_t dictionary);
};

bool XzDecoder::takeBytes(uint8_t* to, size_t n) {
    ByteInput& in = routine.in;
    while (n != 0) {
        if (in.next >= in.end) {
            uint8_t b = in.refill();
            if (in.overrun != 0) return false;
            *to++ = b;
            --n;
            continue;
        }
        size_t m = size_t(in.end - in.next);
        if (m > n) m = n;
        std::memcpy(to, in.next, m);
        in.next += m;
        to += m;
        n -= m;
    }
    return true;
}

// Final bytes of the block: into its check and the entry's output.
ResultCode XzDecoder::emit(const uint8_t* bytes, size_t count) {
    blockOut += count;
    check.update(*work, bytes, count);
    ResultCode rc = routine.out.write(bytes, count);
    if (rc != ResultCode::Ok) failure = rc;
    return rc;
}

ResultCode fromLzma(void* context, const uint8_t* bytes, size_t count) {
    XzDecoder& d = *static_cast<XzDecoder*>(context);
    return d.filterCount == 0 ? d.emit(bytes, count) : d.filtered(bytes, count);
}

// LZMA2's output through the filters, last named first.
ResultCode XzDecoder::filtered(const uint8_t* bytes, size_t count) {
    while (count != 0) {
        size_t n = filterBufferSize - filled;
        if (n > count) n = count;
        std::memcpy(work->filterBuffer + filled, bytes, n);
        filled += uint32_t(n);
        bytes += n;
        count -= n;
        ResultCode rc = drainFilters(false);
        if (rc != ResultCode::Ok) return rc;
    }
    return ResultCode::Ok;
}

// Runs each filter over what the one before it finished and puts out what the
// first named finished. At the block's end every byte is final: bytes a
// converter could not look at whole stay as they are.
ResultCode XzDecoder::drainFilters(bool end) {
    uint8_t* buf = work->filterBuffer;
    uint32_t upto = filled;
    for (uint32_t k = filterCount; k-- > 0;) {
        doneBy[k] += uint32_t(filters[k].run(buf + doneBy[k], upto - doneBy[k]));
        if (end) doneBy[k] = upto;
        upto = doneBy[k];
    }
    ResultCode rc = upto != 0 ? emit(buf, upto) : ResultCode::Ok;
    std::memmove(buf, buf + upto, filled - upto);
    filled -= upto;
    for (uint32_t k = 0; k < filterCount; ++k) doneBy[k] -= upto;
    return rc;
}

// Reads a stream header, whose first four bytes may have been read already.
Step XzDecoder::streamHeader(const uint8_t* firstFour) {
    uint8_t h[streamHeaderSize];
    const uint32_t known = firstFour ? 4 : 0;
    if (firstFour) std::memcpy(h, firstFour, 4);
    if (!takeBytes(h + known, sizeof h - known) || std::memcmp(h, headerMagic, sizeof headerMagic) != 0)
        return Step::Damaged;
    uint8_t type = 0;
    if (crcOf(h + 6, 2) != le32(h + 8)) return Step::Damaged;
    if (!streamFlags(h + 6, &type)) {
        noteRefusal(routine.ctx, Refusal::UnknownVersion);
        return Step::Refused;
    }
    check.type = type;
    streamFlagBytes[0] = h[6];
    streamFlagBytes[1] = h[7];
    return Step::Ok;
}

// Reads the header of a block whose first byte (its size in fours, less
// one) is `first`.
Step XzDecoder::blockHeader(uint8_t first) {
    uint8_t* h = work->blockHeader;
    const uint32_t size = (first + 1u) * 4;
    h[0] = first;
    if (!takeBytes(h + 1, size - 1) || crcOf(h, size - 4) != le32(h + size - 4)) return Step::Damaged;
    uint64_t unknown = 0;
    switch (parseBlockHeader(h, size, &block, &unknown)) {
        case Parse::Ok: return Step::Ok;
        case Parse::Damaged: return Step::Damaged;
        case Parse::UnknownFilter: noteRefusal(routine.ctx, Refusal::UnknownFilter, unknown); return Step::Refused;
        case Parse::UnknownForm: noteRefusal(routine.ctx, Refusal::UnknownVersion); return Step::Refused;
    }
    return Step::Damaged;
}

// A window for the block's dictionary: the one of an earlier block when it is
// large enough. Skipped (noted) over the limit.
ResultCode XzDecoder::prepareWindow(uint32_t dictionary) {
    const uint64_t window = windowFor(dictionary, entrySize);
    if (window > maxWindowBytes) {
        noteRefusal(routine.ctx, Refusal::DictionaryTooLarge, window, maxWindowBytes);
        return ResultCode::Skipped;
    }
    Setup& f = lz.f;
    if (!f.p) {
        f.p = static_cast<Probabilities*>(platform::allocZeroed(probabilityBytes(4, 0)));
        if (!f.p) return ResultCode::NoMemory;
        f.literals = reinterpret_cast<uint16_t*>(f.p + 1);
    }
    if (!f.window || f.windowSize < window) {
        platform::freeMemory(f.window);
        f.window = static_cast<uint8_t*>(platform::allocZeroed(size_t(window) + windowSlack));
        if (!f.window) return ResultCode::NoMemory;
        f.windowSize = uint32_t(window);
    }
    f.dictionary = dictionary;
    return ResultCode::Ok;
}

ResultCode XzDecoder::startBlock() {
    ResultCode rc = prepareWindow(block.dictionary);
    if (rc != ResultCode::Ok) return rc;
    filterCount = block.filterCount;
    for (uint32_t k = 0; k < filterCount; ++k) {
        filters[k].begin(block.filters[k]);
        doneBy[k] = 0;
    }
    filled = 0;
    blockOut = 0;
    check.begin();
    return ResultCode::Ok;
}

// The LZMA2 chunks of one block, up to their end mark.
ResultCode XzDecoder::lzma2() {
    ByteInput& in = routine.in;
    Cursor& c = lz.c;
    bool needReset = true;       // the first chunk empties the window
    bool needProperties = true;  // ... and an LZMA chunk sets lc, lp and pb before any other
    uint32_t lc = 0, lp = 0;
    for (;;) {
        const int control = next();
        if (control < 0) return ResultCode::CrcError;
        if (control == 0) return ResultCode::Ok;
        if (control == 1 || control >= 0xE0) {
            c.pos = lz.written = 0;
            c.total = 0;
            c.prev = 0;
            needReset = false;
        } else if (needReset) {
            return ResultCode::CrcError;
        }
        const int s1 = next(), s0 = next();
        if (s0 < 0) return ResultCode::CrcError;
        if (control < 0x80) {
            // Stored bytes, 1 to 65536 of them.
            if (control > 2) return ResultCode::CrcError;
            uint32_t n = ((uint32_t(s1) << 8) | uint32_t(s0)) + 1;
            if (n > entrySize - lzmaOut) return ResultCode::CrcError;
            lzmaOut += n;
            c.total += n;
            while (n != 0) {
                uint32_t room = lz.f.windowSize - c.pos;
                uint32_t m = n < room ? n : room;
                if (!takeBytes(lz.f.window + c.pos, m)) return ResultCode::CrcError;
                c.pos += m;
                c.prev = lz.f.window[c.pos - 1];
                n -= m;
                ResultCode rc = lz.flush();
                if (rc != ResultCode::Ok) return rc;
            }
            continue;
        }
        const uint32_t unpacked = ((uint32_t(control & 0x1F) << 16) | (uint32_t(s1) << 8) | uint32_t(s0)) + 1;
        const int p1 = next(), p0 = next();
        if (p0 < 0) return ResultCode::CrcError;
        const uint32_t packed = ((uint32_t(p1) << 8) | uint32_t(p0)) + 1;
        const uint32_t reset = (control >> 5) & 3;
        if (reset >= 2) {
            const int props = next();
            if (props < 0 || props >= 9 * 5 * 5) return ResultCode::CrcError;
            lc = uint32_t(props) % 9;
            lp = (uint32_t(props) / 9) % 5;
            if (lc + lp > 4) return ResultCode::CrcError;
            lz.f.lc = lc;
            lz.f.lpMask = (1u << lp) - 1;
            lz.f.pbMask = (1u << (uint32_t(props) / 45)) - 1;
            needProperties = false;
        } else if (needProperties) {
            return ResultCode::CrcError;
        }
        if (reset >= 1) {
            c.state = 0;
            c.rep0 = c.rep1 = c.rep2 = c.rep3 = 0;
            resetProbabilities(lz.f.p, lc, lp);
        }
        if (unpacked > entrySize - lzmaOut) return ResultCode::CrcError;
        const uint64_t before = in.unread();
        lz.size = c.total + unpacked;
        lz.endMarked = false;
        if (!c.rc.start(&in)) return ResultCode::CrcError;
        ResultCode rc = lz.decode();
        if (rc != ResultCode::Ok) return rc;
        // The range coder's last normalisation, which the encoder's flush
        // provides for; then the chunk's bytes are exactly its packed size,
        // and the code is zero.
        c.rc.normalize();
        c.rc.sync();
        if (ranOut() || before - in.unread() != packed || c.rc.code != 0) return ResultCode::CrcError;
        lzmaOut += unpacked;
    }
}

// The index after the blocks, from its indicator byte on, and the stream
// footer after it.
Step XzDecoder::indexAndFooter(uint8_t* indicator) {
    uint32_t crc = crc32Update(indicator, 1, 0xFFFFFFFF);
    uint64_t size = 1;
    auto take = [&]() -> int {
        int b = next();
        if (b >= 0) {
            const uint8_t byte = uint8_t(b);
            crc = crc32Update(&byte, 1, crc);
            ++size;
        }
        return b;
    };
    uint64_t count = 0;
    if (!readVli(take, &count)) return Step::Damaged;
    RecordHash listed;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t unpadded = 0, unpacked = 0;
        if (!readVli(take, &unpadded) || !readVli(take, &unpacked)) return Step::Damaged;
        listed.add(unpadded, unpacked);
        if (listed.count > blocks.count) return Step::Damaged;
    }
    if (!(listed == blocks)) return Step::Damaged;
    while (size % 4 != 0)
        if (take() != 0) return Step::Damaged;
    uint8_t stored[4];
    if (!takeBytes(stored, 4) || le32(stored) != ~crc) return Step::Damaged;
    size += 4;

    uint8_t f[12];
    if (!takeBytes(f, sizeof f) || crcOf(f + 4, 6) != le32(f) || std::memcmp(f + 10, footerMagic, 2) != 0 ||
        (uint64_t(le32(f + 4)) + 1) * 4 != size || f[8] != streamFlagBytes[0] || f[9] != streamFlagBytes[1])
        return Step::Damaged;
    return Step::Ok;
}

ResultCode damagedOr(Step s) { return s == Step::Refused ? ResultCode::Skipped : ResultCode::CrcError; }

// Every stream of the entry. The first stream's header has been read and
// the byte after it, `first`: 0 for the index, else the first byte of a
// block whose header has been read too.
ResultCode XzDecoder::decode(int first) {
    for (;;) {
        for (;;) {
            if (first < 0) {
                first = next();
                if (first < 0) return ResultCode::CrcError;
                if (first == 0) break;
                Step s = blockHeader(uint8_t(first));
                if (s != Step::Ok) return damagedOr(s);
            }
            if (first == 0) break;
            first = -1;
            ResultCode rc = startBlock();
            if (rc != ResultCode::Ok) return rc;
            const uint64_t start = consumed();
            rc = lzma2();
            // The filters' last bytes: those a converter could not look at whole.
            if (rc == ResultCode::Ok && filterCount != 0) rc = drainFilters(true);
            if (rc != ResultCode::Ok) return failure != ResultCode::Ok ? failure : rc;
            const uint64_t packed = consumed() - start;
            if ((block.packedSize != notGiven && block.packedSize != packed) ||
                (block.unpackedSize != notGiven && block.unpackedSize != blockOut))
                return ResultCode::CrcError;
            for (uint64_t pad = packed; pad % 4 != 0; ++pad)
                if (next() != 0) return ResultCode::CrcError;
            uint8_t stored[64];
            const uint32_t checkBytes = checkSize(check.type);
            if (!takeBytes(stored, checkBytes) || !check.matches(stored)) return ResultCode::CrcError;
            blocks.add(block.size + packed + checkBytes, blockOut);
        }
        first = -1;
        uint8_t indicator = 0;
        Step s = indexAndFooter(&indicator);
        if (s != Step::Ok) return damagedOr(s);
        // Padding in fours of zeros, then another stream or the end of the data.
        uint8_t four[4];
        do {
            if (routine.in.unread() == 0) return ResultCode::Ok;
            if (!takeBytes(four, 4)) return ResultCode::CrcError;
        } while (le32(four) == 0);
        blocks = RecordHash{};
        s = streamHeader(four);
        if (s != Step::Ok) return damagedOr(s);
    }
}

}  // namespace

const char* xzFilterName(uint64_t id) {
    switch (id) {
        case 0x03: return "Delta";
        case 0x04: return "x86";
        case 0x05: return "PowerPC";
        case 0x06: return "IA-64";
        case 0x07: return "ARM";
        case 0x08: return "ARM-Thumb";
        case 0x09: return "SPARC";
        case 0x0A: return "ARM64";
        case 0x0B: return "RISC-V";
        case 0x21: return "LZMA2";
        default: return nullptr;
    }
}

uint64_t unxzMemory(const uint8_t* head, uint32_t got, uint64_t size) {
    constexpr uint64_t fixed = sizeof(Work) + probabilityBytes(4, 0) + windowSlack;
    uint8_t type = 0;
    if (got < streamHeaderSize + 1 || std::memcmp(head, headerMagic, sizeof headerMagic) != 0 ||
        crcOf(head + 6, 2) != le32(head + 8) || !streamFlags(head + 6, &type))
        return 0;
    const uint32_t headerSize = (head[streamHeaderSize] + 1u) * 4;
    BlockHeader block{};
    uint64_t unknown = 0;
    // A first block that the routine refuses at once takes nothing.
    if (head[streamHeaderSize] != 0 && got >= streamHeaderSize + headerSize &&
        (parseBlockHeader(head + streamHeaderSize, headerSize, &block, &unknown) != Parse::Ok ||
         windowFor(block.dictionary, size) > maxWindowBytes))
        return 0;
    // Any later block, of this stream or of one after it, may ask for a
    // larger window than the first: the most that the routine takes short of
    // refusing it.
    const uint64_t window = windowFor(0xFFFFFFFF, size);
    return fixed + (window < maxWindowBytes ? window : maxWindowBytes);
}

ResultCode unxz(DecodeContext& c) {
    const StreamState& s = c.stream;
    ByteRoutine routine(c);
    ResultCode rc = routine.open();
    if (rc != ResultCode::Ok) return routine.finish(rc);
    XzDecoder d(routine);
    d.dataSize = routine.in.unread();
    d.entrySize = s.uncompressedSize;
    d.lz.sink = Sink{fromLzma, &d};

    // The first stream's header and the first block's: what they refuse is
    // refused before any output.
    d.work = static_cast<Work*>(platform::allocZeroed(sizeof(Work)));
    if (!d.work) return routine.finish(ResultCode::NoMemory);
    Step step = d.streamHeader(nullptr);
    int first = step == Step::Ok ? d.next() : -1;
    if (step == Step::Ok && first > 0) step = d.blockHeader(uint8_t(first));
    if (step == Step::Ok && first > 0) {
        const uint64_t window = windowFor(d.block.dictionary, d.entrySize);
        if (window > maxWindowBytes) {
            noteRefusal(c, Refusal::DictionaryTooLarge, window, maxWindowBytes);
            step = Step::Refused;
        }
    }
    if (step == Step::Refused) {
        platform::freeMemory(d.work);
        return routine.refuse();
    }
    rc = routine.start();
    if (rc == ResultCode::Ok) {
        if (step != Step::Ok || first < 0) {
            rc = ResultCode::CrcError;
        } else {
            d.work->crc64.build();
            rc = d.decode(first);
        }
        if (rc == ResultCode::Ok && routine.out.remaining != 0) rc = ResultCode::CrcError;
    }
    d.check.close();
    platform::freeMemory(d.lz.f.window);
    platform::freeMemory(d.lz.f.p);
    platform::freeMemory(d.work);
    return routine.finish(rc);
}

}  // namespace ombrex

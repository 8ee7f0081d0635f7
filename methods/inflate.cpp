// Inflate: ZIP method 8, the Deflate format of RFC 1951, with matches reaching
// up to 32768 bytes back through the output window's history; and method 9,
// Deflate64, the same format with matches up to 65536 bytes back, distance
// codes 30 and 31, and length code 285 as a base of 3 with 16 extra bits. The
// codes of a block are decoded through lookup tables made from its decoding
// trees, one look-up per code; a fast loop runs while the input buffer and the
// output window have room for the longest item, a careful one near their ends.
#include <cstddef>
#include <cstring>

#include "methods/decoding_tree.h"
#include "methods/inline_step.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/bit_buffer.h"
#include "methods/lookup_table.h"
#include "methods/routine_frame.h"
#include "methods/stream.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// Index bits of the main tables; longer codes go through a subtable.
constexpr uint32_t literalTableBits = 10;
constexpr uint32_t distanceTableBits = 8;

// Where inflate keeps the tree of an over-full code among the stream's method
// slots while it makes the code's table (every other set's table is made from
// its lengths alone).
enum Slot : int {
    literalSlot = 0,
    distanceSlot = 1,
    codeLengthSlot = 2,
};

constexpr int literalSymbols = 288;
constexpr int distanceSymbols = 32;
constexpr int lengthRecordCount = literalSymbols + distanceSymbols;
constexpr uint16_t endOfBlock = 256;

struct CodeBase {
    uint16_t base;
    uint8_t extraBits;
};

// Literal/length symbols 257 to 285.
constexpr CodeBase lengthCodes[29] = {
    {3, 0},   {4, 0},   {5, 0},   {6, 0},   {7, 0},   {8, 0},   {9, 0},   {10, 0},
    {11, 1},  {13, 1},  {15, 1},  {17, 1},  {19, 2},  {23, 2},  {27, 2},  {31, 2},
    {35, 3},  {43, 3},  {51, 3},  {59, 3},  {67, 4},  {83, 4},  {99, 4},  {115, 4},
    {131, 5}, {163, 5}, {195, 5}, {227, 5}, {258, 0},
};
constexpr uint16_t lastLengthSymbol = 285;

// Distance symbols 0 to 29.
constexpr CodeBase distanceCodes[30] = {
    {1, 0},      {2, 0},      {3, 0},      {4, 0},     {5, 1},     {7, 1},
    {9, 2},      {13, 2},     {17, 3},     {25, 3},    {33, 4},    {49, 4},
    {65, 5},     {97, 5},     {129, 6},    {193, 6},   {257, 7},   {385, 7},
    {513, 8},    {769, 8},    {1025, 9},   {1537, 9},  {2049, 10}, {3073, 10},
    {4097, 11},  {6145, 11},  {8193, 12},  {12289, 12}, {16385, 13}, {24577, 13},
};
constexpr uint16_t lastDistanceSymbol = 29;

// What Deflate64 gives the codes that Deflate leaves without a meaning or
// gives another one.
constexpr CodeBase deflate64Length285 = {3, 16};
constexpr CodeBase deflate64Distances[2] = {{32769, 14}, {49153, 14}};
// The most extra bits a length code has in Deflate; only Deflate64's 285 has more.
constexpr uint32_t deflateLengthExtraBits = 5;

// The order in which a dynamic block stores the lengths of the code-length code.
constexpr uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                         11, 4, 12, 3, 13, 2, 14, 1, 15};

inline DecodingTree* slot(DecodeContext& c, int index) {
    return static_cast<DecodingTree*>(c.stream.methodSlots[index]);
}

// Builds a tree into a slot; false when memory is short.
bool buildInto(DecodeContext& c, int index, LengthRecord* records, int count) {
    DecodingTree* tree = buildDecodingTree(records, uint16_t(count));
    c.stream.methodSlots[index] = tree;
    return tree != nullptr;
}

void releaseSlot(DecodeContext& c, int index) {
    freeDecodingTree(slot(c, index));
    c.stream.methodSlots[index] = nullptr;
}

// What literal/length symbol s stands for in a lookup table, in Deflate and
// in Deflate64.
uint32_t literalMeaning(uint32_t s);
uint32_t literalMeaning64(uint32_t s);
// What distance symbol s stands for, in Deflate and in Deflate64.
uint32_t distanceMeaning(uint32_t s);
uint32_t distanceMeaning64(uint32_t s);

// The meanings of one format's codes.
struct Format {
    SymbolMeaning literals;
    SymbolMeaning distances;
};
constexpr Format deflateFormat = {literalMeaning, distanceMeaning};
constexpr Format deflate64Format = {literalMeaning64, distanceMeaning64};

// The tables of one entry: those of the fixed codes, made once, and room for
// those of each dynamic block.
struct BlockTables {
    LookupTable fixedLiterals, fixedDistances, literals, distances;
    uint32_t* storage;
    static constexpr uint32_t fixedLiteralRoom = 1u << 9;
    static constexpr uint32_t fixedDistanceRoom = 1u << 5;
    uint32_t literalRoom, distanceRoom;

    bool allocate(DecodeContext& c) {
        literalRoom = LookupTable::capacity(288, 15, literalTableBits);
        distanceRoom = LookupTable::capacity(32, 15, distanceTableBits);
        const uint32_t total = fixedLiteralRoom + fixedDistanceRoom + literalRoom + distanceRoom;
        storage = tableStorage(c, total);
        return storage != nullptr;
    }
    uint32_t* fixedLiteralStorage() const { return storage; }
    uint32_t* fixedDistanceStorage() const { return storage + fixedLiteralRoom; }
    uint32_t* literalStorage() const { return fixedDistanceStorage() + fixedDistanceRoom; }
    uint32_t* distanceStorage() const { return literalStorage() + literalRoom; }
    void release() { storage = nullptr; }
};

// The running state of one entry that the block routines share.
struct Inflater {
    DecodeContext& c;
    int64_t remaining;  // bytes the entry is still expected to yield
    int32_t budget;     // bytes left before the next progress report
    Format format;
    BlockTables tables;

    // Counts n bytes produced (or, for a stored block, about to be): more than
    // the entry's size is invalid data; when the budget runs out, the percent
    // event for the bytes still to come, whose cancel gives Aborted.
    ResultCode produced(uint32_t n) {
        remaining -= n;
        if (remaining < 0) return ResultCode::CrcError;
        budget -= int32_t(n);
        if (budget > 0) return ResultCode::Ok;
        uint16_t next = reportProgress(c, remaining);
        if (next == progressCancel) return ResultCode::Aborted;
        budget = next;
        return ResultCode::Ok;
    }
};

// The table of a code from its records: from their lengths alone, or, for an
// over-full set, through its tree in the slot, released once the table is
// made (the stub's size build takes the tree for every set: the same table,
// in less code). `failure` when the table does not fit its room.
ResultCode tableOf(DecodeContext& c, int index, LengthRecord* records, uint32_t count, uint32_t mainBits,
                   SymbolMeaning meaning, uint32_t* storage, uint32_t room, LookupTable& table, ResultCode failure) {
    if constexpr (unrolledSteps) {
        switch (table.buildCanonical(records, count, mainBits, meaning, storage, room)) {
            case LookupTable::Canonical::Built: return ResultCode::Ok;
            case LookupTable::Canonical::NoRoom: return failure;
            case LookupTable::Canonical::NotCanonical: break;
        }
    }
    if (!buildInto(c, index, records, int(count))) return ResultCode::NoMemory;
    const bool built = table.build(slot(c, index), 1, mainBits, meaning, storage, room);
    releaseSlot(c, index);
    return built ? ResultCode::Ok : failure;
}

// The code-length code's symbols stand for themselves.
uint32_t codeLengthMeaning(uint32_t s) { return entry::make(entry::Symbol, s, 0, 0); }

// Reads the run-length coded lengths of the literal/length and distance codes
// through the code-length code (at most 7 bits a code, its 19 records in
// symbol order) into records.
ResultCode readCodeLengths(DecodeContext& c, LengthRecord* lengthCode, LengthRecord* records, int literalCount,
                           int total) {
    uint32_t storage[1u << 7];
    LookupTable codes;
    ResultCode built =
        tableOf(c, codeLengthSlot, lengthCode, 19, 7, codeLengthMeaning, storage, 1u << 7, codes, ResultCode::NoMemory);
    if (built != ResultCode::Ok) return built;
    std::memset(records, 0, lengthRecordCount * sizeof(LengthRecord));
    BitBuffer in(c);
    in.load();
    ResultCode rc = ResultCode::Ok;
    uint8_t prev = 0;
    int i = 0;
    while (i < total) {
        // A code and its extra bits: at most 14 bits.
        if ((rc = in.refill()) != ResultCode::Ok) break;
        if (in.startsPastData()) {
            rc = ResultCode::CrcError;
            break;
        }
        const uint32_t e = lookUp(in, codes);
        if (entry::kind(e) != entry::Symbol) {
            rc = ResultCode::CrcError;
            break;
        }
        const uint32_t symbol = entry::value(e);
        uint8_t length;
        int count;
        if (symbol < 16) {
            length = uint8_t(symbol);
            prev = length;
            count = 1;
        } else if (symbol == 16) {
            length = prev;
            count = int(in.peek(2)) + 3;
            in.drop(2);
        } else if (symbol == 17) {
            length = prev = 0;
            count = int(in.peek(3)) + 3;
            in.drop(3);
        } else {
            length = prev = 0;
            count = int(in.peek(7)) + 11;
            in.drop(7);
        }
        // A run may go on from the literal/length lengths into the distance
        // lengths, but not past the last of them.
        if (count > total - i) {
            rc = ResultCode::CrcError;
            break;
        }
        for (; count > 0; count--, i++) {
            records[i].symbol = uint16_t(i < literalCount ? i : i - literalCount);
            records[i].length = length;
        }
    }
    in.store();
    return rc;
}

// Reads the code lengths of a dynamic block into records: the literal/length
// code's, then the distance code's, each record's symbol its place in its code.
ResultCode readDynamicLengths(DecodeContext& c, LengthRecord* records, int* literalCount, int* distanceCount) {
    uint16_t header = 0;
    ResultCode rc = readBits(c, &header, 14);
    if (rc != ResultCode::Ok) return rc;
    // HLIT may reach 288 and HDIST 32: both fit the record array.
    *literalCount = (header & 0x1F) + 257;
    *distanceCount = ((header >> 5) & 0x1F) + 1;
    const int codeLengthCount = ((header >> 10) & 0x0F) + 4;

    LengthRecord lengthCode[19];
    for (int i = 0; i < 19; i++) lengthCode[i] = LengthRecord{uint16_t(i), 0};
    for (int i = 0; i < codeLengthCount; i++) {
        uint16_t length = 0;
        rc = readShortBits(c, &length, 3);
        if (rc != ResultCode::Ok) return rc;
        lengthCode[codeLengthOrder[i]].length = uint8_t(length);
    }
    return readCodeLengths(c, lengthCode, records, *literalCount, *literalCount + *distanceCount);
}

ResultCode copyStoredBlock(Inflater& z) {
    DecodeContext& c = z.c;
    uint8_t bytes[4];
    ResultCode rc = readAlignedBytes(c, bytes, 2);
    if (rc == ResultCode::Ok) rc = readAlignedBytes(c, bytes + 2, 2);
    if (rc != ResultCode::Ok) return rc;
    const uint16_t length = uint16_t(bytes[0] | (bytes[1] << 8));
    const uint16_t complement = uint16_t(bytes[2] | (bytes[3] << 8));
    // The stored length is followed by its one's complement.
    if (uint16_t(~complement) != length) return ResultCode::CrcError;
    // A block that would pass the entry's size is refused before any of it is copied.
    rc = z.produced(length);
    if (rc != ResultCode::Ok) return rc;

    // Through the output window, whose history the later blocks' matches read.
    uint32_t left = length;
    while (left > 0) {
        StreamState& s = c.stream;
        uint32_t chunk = uint32_t(s.outLimit - s.outPos);
        if (chunk > 32768) chunk = 32768;
        if (chunk > left) chunk = left;
        rc = readAlignedBytes(c, s.outPos, uint16_t(chunk));
        if (rc != ResultCode::Ok) return rc;
        s.outPos += chunk;
        left -= chunk;
        if (s.outPos == s.outLimit && (rc = flushOutput(c)) != ResultCode::Ok) return rc;
    }
    return ResultCode::Ok;
}

uint32_t literalMeaning(uint32_t s) {
    if (s < 256) return entry::make(entry::Symbol, s, 0, 0);
    if (s == endOfBlock) return entry::make(entry::End, 0, 0, 0);
    // Symbols 286 and 287 have no length.
    if (s > lastLengthSymbol) return entry::make(entry::Invalid, 0, 0, 0);
    const CodeBase& code = lengthCodes[s - 257];
    return entry::make(entry::Length, code.base, code.extraBits, 0);
}

uint32_t distanceMeaning(uint32_t s) {
    // Symbols 30 and 31 have no distance.
    if (s > lastDistanceSymbol) return entry::make(entry::Invalid, 0, 0, 0);
    const CodeBase& code = distanceCodes[s];
    return entry::make(entry::Distance, code.base, code.extraBits, 0);
}

uint32_t literalMeaning64(uint32_t s) {
    if (s != lastLengthSymbol) return literalMeaning(s);
    return entry::make(entry::Length, deflate64Length285.base, deflate64Length285.extraBits, 0);
}

uint32_t distanceMeaning64(uint32_t s) {
    if (s <= lastDistanceSymbol) return distanceMeaning(s);
    const CodeBase& code = deflate64Distances[s - lastDistanceSymbol - 1];
    return entry::make(entry::Distance, code.base, code.extraBits, 0);
}

// A match of `length` from `distance` back, into an output window with room
// for it and 8 bytes more, eight bytes at a time, each piece reading only
// bytes already written. The first two pieces go unconditionally (a match is
// at least 3 bytes). A source closer than eight bytes repeats with the
// match's period: the first bytes go one by one until the period times a
// whole number reaches eight bytes back, and pieces follow from that far.
OMBREX_STEP uint8_t* copyWithin(uint8_t* out, uint32_t distance, uint32_t length) {
    uint8_t* const end = out + length;
    if (distance == 1) {
        std::memset(out, out[-1], length);
        return end;
    }
    if (!unrolledSteps && distance < 8) {
        for (const uint8_t* from = out - distance; out < end;) *out++ = *from++;
        return end;
    }
    uint32_t reach = distance;
    if (distance < 8) {
        reach = distance * ((8 + distance - 1) / distance);
        const uint8_t* from = out - distance;
        for (uint8_t* seeded = out + (reach - distance); out < seeded;) *out++ = *from++;
        if (out >= end) return end;
    }
    const uint8_t* from = out - reach;
    uint64_t piece;
    std::memcpy(&piece, from, 8);
    std::memcpy(out, &piece, 8);
    std::memcpy(&piece, from + 8, 8);
    std::memcpy(out + 8, &piece, 8);
    from += 16;
    out += 16;
    while (out < end) {
        std::memcpy(&piece, from, 8);
        std::memcpy(out, &piece, 8);
        from += 8;
        out += 8;
    }
    return end;
}

// The match that a length entry begins: its extra bits, then the distance's
// code and extra bits. False for a distance code without a distance.
OMBREX_STEP bool matchOf(BitBuffer& in, uint32_t lengthEntry, const LookupTable& distances,
                         uint32_t* length, uint32_t* distance) {
    *length = entry::value(lengthEntry) + in.peek(entry::extra(lengthEntry));
    in.drop(entry::extra(lengthEntry));
    const uint32_t d = lookUp(in, distances);
    if (entry::kind(d) != entry::Distance) return false;
    *distance = entry::value(d) + in.peek(entry::extra(d));
    in.drop(entry::extra(d));
    return true;
}

// How a block's loop ended: at its end-of-block code, with a failure, or
// because it must hand over to the other loop (Long: at a Deflate64 length
// code 285, whose match may be longer than the fast loop has room for).
enum class Step { Go, BlockEnd, Fail, Long };

// The bytes the fast loop may produce before it stops for the progress
// report or the entry's size: at most until the budget runs out, and one
// byte past the size, which ends the entry with CrcError.
int64_t fastAllowance(const Inflater& z) {
    int64_t allowance = z.budget;
    if (z.remaining + 1 < allowance) allowance = z.remaining + 1;
    return allowance;
}

// The loop while the input buffer holds 16 bytes more (two refills: an item
// takes at most 48 bits, and up to three literals are decoded from one
// refill) and the output window room for the longest match and 8 bytes more;
// no bounds checks within an item. Stops before the item that would leave that
// room, or after the one that reaches the allowance.
Step fastLoop(BitBuffer& in, const LookupTable& literals, const LookupTable& distances, uint8_t*& outAt,
              uint8_t* stop, uint32_t* pending, ResultCode* rc) {
    // Copies that no store of output can alias, so that they stay in registers.
    BitBuffer b = in;
    const LookupTable lit = literals, dist = distances;
    uint8_t* out = outAt;
    Step step = Step::Go;
    while (out < stop && b.end - b.next >= 16) {
        b.refillFast();
        uint32_t e = lookUp(b, lit);
        if (entry::kind(e) == entry::Symbol) {
            // A literal's code is at most 15 bits: two more fit before a refill.
            *out++ = uint8_t(entry::value(e));
            if (!unrolledSteps) continue;  // one item a refill
            if (out >= stop) break;
            e = lookUp(b, lit);
            if (entry::kind(e) == entry::Symbol) {
                *out++ = uint8_t(entry::value(e));
                if (out >= stop) break;
                e = lookUp(b, lit);
                if (entry::kind(e) == entry::Symbol) {
                    *out++ = uint8_t(entry::value(e));
                    continue;
                }
            }
            b.refillFast();
        }
        if (entry::kind(e) != entry::Length) {
            if (entry::kind(e) == entry::End) {
                step = Step::BlockEnd;
            } else {
                *rc = ResultCode::CrcError;
                step = Step::Fail;
            }
            break;
        }
        if (entry::extra(e) > deflateLengthExtraBits) {
            *pending = e;
            step = Step::Long;
            break;
        }
        // At least 41 bits: the length's extra bits, the distance's code and
        // its extra bits.
        const uint32_t length = entry::value(e) + b.peek(entry::extra(e));
        b.drop(entry::extra(e));
        const uint32_t d = lookUp(b, dist);
        if (entry::kind(d) != entry::Distance) {
            *rc = ResultCode::CrcError;
            step = Step::Fail;
            break;
        }
        const uint32_t distance = entry::value(d) + b.peek(entry::extra(d));
        b.drop(entry::extra(d));
        out = copyWithin(out, distance, length);
    }
    in.bits = b.bits;
    in.count = b.count;
    in.next = b.next;
    outAt = out;
    return step;
}

// The match of a Deflate64 length code 285, whose code has been consumed: its
// 16 extra bits, then a refill, since with the distance that follows they may
// need more bits than one refill holds. With every check, as carefulItem.
Step longMatch(BitBuffer& in, uint32_t lengthEntry, const LookupTable& distances, uint32_t* produced,
               ResultCode* rc) {
    const uint32_t length = entry::value(lengthEntry) + in.peek(entry::extra(lengthEntry));
    in.drop(entry::extra(lengthEntry));
    *rc = in.refill();
    if (*rc != ResultCode::Ok) return Step::Fail;
    if (in.startsPastData()) {
        *rc = ResultCode::CrcError;
        return Step::Fail;
    }
    const uint32_t d = lookUp(in, distances);
    if (entry::kind(d) != entry::Distance) {
        *rc = ResultCode::CrcError;
        return Step::Fail;
    }
    const uint32_t distance = entry::value(d) + in.peek(entry::extra(d));
    in.drop(entry::extra(d));
    *rc = copyMatch(in.ctx, distance, length);
    if (*rc != ResultCode::Ok) return Step::Fail;
    *produced = length;
    return Step::Go;
}

// One item with every check, for the ends of the input and the output: the
// refill may read the next input block or go past the data, where the entry
// ends with CrcError; the output may flush.
Step carefulItem(BitBuffer& in, const LookupTable& literals, const LookupTable& distances, uint32_t* produced,
                 ResultCode* rc) {
    *rc = in.refill();
    if (*rc != ResultCode::Ok) return Step::Fail;
    if (in.startsPastData()) {
        *rc = ResultCode::CrcError;
        return Step::Fail;
    }
    uint32_t e = lookUp(in, literals);
    const uint32_t kind = entry::kind(e);
    if (kind == entry::Symbol) {
        *rc = putByte(in.ctx, uint8_t(entry::value(e)));
        if (*rc != ResultCode::Ok) return Step::Fail;
        *produced = 1;
        return Step::Go;
    }
    if (kind == entry::End) return Step::BlockEnd;
    if (kind != entry::Length) {
        *rc = ResultCode::CrcError;
        return Step::Fail;
    }
    if (entry::extra(e) > deflateLengthExtraBits) return longMatch(in, e, distances, produced, rc);
    uint32_t length, distance;
    if (!matchOf(in, e, distances, &length, &distance)) {
        *rc = ResultCode::CrcError;
        return Step::Fail;
    }
    *rc = copyMatch(in.ctx, distance, length);
    if (*rc != ResultCode::Ok) return Step::Fail;
    *produced = length;
    return Step::Go;
}

// Decodes the codes of one fixed or dynamic block up to its end-of-block code.
// A match may reach back before the entry's first byte: the history reads as
// zeros there.
ResultCode decodeBlock(Inflater& z, const LookupTable& literals, const LookupTable& distances) {
    StreamState& s = z.c.stream;
    BitBuffer in(z.c);
    in.load();
    ResultCode rc = ResultCode::Ok;
    for (;;) {
        // The fast loop, as far as the output window and the allowance let it.
        uint8_t* out = s.outPos;
        uint8_t* const start = out;
        uint8_t* stop = s.outLimit - (258 + 8);
        const int64_t allowance = fastAllowance(z);
        if (stop > out && allowance < stop - out) stop = out + allowance;
        Step step = Step::Go;
        uint32_t pending = 0;
        if (stop > out) step = fastLoop(in, literals, distances, out, stop, &pending, &rc);
        s.outPos = out;
        uint32_t produced = uint32_t(out - start);
        if (step == Step::Long) {
            uint32_t matched = 0;
            step = longMatch(in, pending, distances, &matched, &rc);
            produced += matched;
        } else if (produced == 0 && step == Step::Go) {
            // Near an end: one item with every check.
            step = carefulItem(in, literals, distances, &produced, &rc);
        }
        if (produced != 0) {
            in.store();
            ResultCode counted = z.produced(produced);
            if (step != Step::Fail && counted != ResultCode::Ok) {
                rc = counted;
                step = Step::Fail;
            }
        }
        if (step != Step::Go) break;
    }
    in.store();
    return rc;
}

// Reads the code lengths of a dynamic block and makes its lookup tables.
ResultCode prepareDynamicBlock(DecodeContext& c, BlockTables& t, const Format& f) {
    LengthRecord records[lengthRecordCount];
    int literalCount = 0, distanceCount = 0;
    ResultCode rc = readDynamicLengths(c, records, &literalCount, &distanceCount);
    if (rc == ResultCode::Ok)
        rc = tableOf(c, literalSlot, records, uint32_t(literalCount), literalTableBits, f.literals,
                     t.literalStorage(), t.literalRoom, t.literals, ResultCode::CrcError);
    if (rc == ResultCode::Ok)
        rc = tableOf(c, distanceSlot, records + literalCount, uint32_t(distanceCount), distanceTableBits,
                     f.distances, t.distanceStorage(), t.distanceRoom, t.distances, ResultCode::CrcError);
    return rc;
}

// The fixed codes' tables, made from their lengths.
bool buildFixedTables(DecodeContext& c, BlockTables& t, const Format& f) {
    if (!t.allocate(c)) return false;
    LengthRecord records[literalSymbols];
    for (int i = 0; i < literalSymbols; i++)
        records[i] = LengthRecord{uint16_t(i), uint8_t(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8)};
    if (tableOf(c, literalSlot, records, literalSymbols, literalTableBits, f.literals, t.fixedLiteralStorage(),
                BlockTables::fixedLiteralRoom, t.fixedLiterals, ResultCode::NoMemory) != ResultCode::Ok)
        return false;
    for (int i = 0; i < distanceSymbols; i++) records[i] = LengthRecord{uint16_t(i), 5};
    return tableOf(c, distanceSlot, records, distanceSymbols, distanceTableBits, f.distances,
                   t.fixedDistanceStorage(), BlockTables::fixedDistanceRoom, t.fixedDistances,
                   ResultCode::NoMemory) == ResultCode::Ok;
}

ResultCode inflateBlocks(Inflater& z) {
    DecodeContext& c = z.c;
    for (;;) {
        uint16_t header = 0;
        ResultCode rc = readShortBits(c, &header, 3);
        if (rc != ResultCode::Ok) return rc;
        const bool final = header & 1;
        switch (header >> 1) {
        case 0:
            rc = copyStoredBlock(z);
            break;
        case 1:
            rc = decodeBlock(z, z.tables.fixedLiterals, z.tables.fixedDistances);
            break;
        case 2:
            rc = prepareDynamicBlock(c, z.tables, z.format);
            if (rc == ResultCode::Ok) rc = decodeBlock(z, z.tables.literals, z.tables.distances);
            break;
        default:
            rc = ResultCode::CrcError;  // block type 3 does not exist
            break;
        }
        if (rc != ResultCode::Ok || final) return rc;
    }
}

ResultCode inflateFormat(DecodeContext& c, const Format& format) {
    Inflater z{c, int64_t(c.stream.uncompressedSize), int16_t(beginEntryProgress(c)), format, {}};
    RoutineFrame frame(c);
    ResultCode rc =
        buildFixedTables(c, z.tables, format) ? frame.open() : ResultCode::NoMemory;
    if (rc == ResultCode::Ok) rc = inflateBlocks(z);
    z.tables.release();
    return frame.close(rc);
}

}  // namespace

ResultCode inflate(DecodeContext& c) { return inflateFormat(c, deflateFormat); }

ResultCode inflate64(DecodeContext& c) { return inflateFormat(c, deflate64Format); }

}  // namespace ombrex

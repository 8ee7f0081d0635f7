// Explode: ZIP method 6, the Imploding method. Literals, match lengths and match
// distances are coded with two or three Shannon-Fano trees stored at the start
// of the entry's data; matches reach back into a 4096- or 8192-byte window.
#include "methods/decoding_tree.h"
#include "methods/inline_step.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/routine_frame.h"
#include "methods/stream.h"
#include "methods/bit_buffer.h"
#include "methods/lookup_table.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// Where explode keeps its trees among the stream's method slots.
enum Slot : int { literalSlot = 0, lengthSlot = 1, distanceSlot = 2 };

// Room of the record list that one tree description fills.
constexpr uint32_t recordRoom = 256;

inline DecodingTree*& slot(DecodeContext& c, int index) {
    return reinterpret_cast<DecodingTree*&>(c.stream.methodSlots[index]);
}

void releaseSlot(DecodeContext& c, int index) {
    freeDecodingTree(slot(c, index));
    slot(c, index) = nullptr;
}

// The result of a read within a tree description: data that ran out is
// invalid data, any other failure of the input counts as NoMemory.
ResultCode descriptionRead(ResultCode rc) {
    if (rc == ResultCode::Ok || rc == ResultCode::CrcError) return rc;
    return ResultCode::NoMemory;
}

// Reads one stored tree description and builds its tree for symbolCount
// symbols. A description is a count of bytes, each giving a code length and
// how many consecutive symbols have it. No memory and an input failure give
// NoMemory; a description of more symbols than the record list holds, or one
// cut short by the end of the data, gives CrcError.
ResultCode readTreeDescription(DecodeContext& c, uint16_t symbolCount, DecodingTree** tree) {
    *tree = nullptr;
    auto* records =
        static_cast<LengthRecord*>(platform::allocZeroed(recordRoom * sizeof(LengthRecord)));
    if (!records) return ResultCode::NoMemory;
    ResultCode rc = ResultCode::Ok;
    uint16_t field = 0;
    rc = descriptionRead(readShortBits(c, &field, 8));
    uint32_t bytes = uint32_t(field) + 1;
    uint32_t made = 0;
    for (; rc == ResultCode::Ok && bytes != 0; --bytes) {
        // The low half is the code length less 1, the high half the number of
        // symbols that have it, less 1.
        if ((rc = descriptionRead(readShortBits(c, &field, 8))) != ResultCode::Ok) break;
        uint8_t length = uint8_t((field & 0x0F) + 1);
        uint32_t run = uint32_t(field >> 4) + 1;
        if (made + run > recordRoom) {
            rc = ResultCode::CrcError;
            break;
        }
        for (; run != 0; --run, ++made) records[made] = LengthRecord{uint16_t(made), length};
    }
    // Records the description did not reach stay (0, length 0) and take no
    // part; records beyond symbolCount are left out.
    if (rc == ResultCode::Ok) {
        *tree = buildDecodingTree(records, symbolCount);
        if (!*tree) rc = ResultCode::NoMemory;
    }
    platform::freeMemory(records);
    return rc;
}

// The settings that the entry's flag bits 1 (the 8192-byte window) and 2 choose.
struct ExplodeSettings {
    uint32_t distanceLowBits;     // 7 with bit 1, else 6
    bool literalTreeStored;       // bit 2
    uint32_t minimumMatchLength;  // 3 with bit 2, else 2
};

ExplodeSettings settingsOf(uint16_t flags) {
    bool big = (flags & 2) != 0;
    bool literals = (flags & 4) != 0;
    return ExplodeSettings{big ? 7u : 6u, literals, literals ? 3u : 2u};
}

// A tree's symbol as a table entry: the symbol itself.
uint32_t symbolMeaning(uint32_t symbol) { return entry::make(entry::Symbol, symbol, 0, 0); }

constexpr uint32_t mainTableBits = 10;

// The lookup tables of the two or three trees, in one block of memory.
struct ExplodeTables {
    LookupTable literals, lengths, distances;
    uint32_t* storage = nullptr;

    ResultCode build(DecodeContext& c, bool literalTree) {
        const uint32_t literalRoom = literalTree ? LookupTable::capacity(256, 16, mainTableBits) : 0;
        const uint32_t treeRoom = LookupTable::capacity(64, 16, mainTableBits);
        storage = tableStorage(c, literalRoom + 2 * treeRoom);
        if (!storage) return ResultCode::NoMemory;
        bool built = !literalTree || literals.build(slot(c, literalSlot), 0, mainTableBits, symbolMeaning,
                                                    storage, literalRoom);
        built = built && lengths.build(slot(c, lengthSlot), 0, mainTableBits, symbolMeaning,
                                       storage + literalRoom, treeRoom);
        built = built && distances.build(slot(c, distanceSlot), 0, mainTableBits, symbolMeaning,
                                         storage + literalRoom + treeRoom, treeRoom);
        return built ? ResultCode::Ok : ResultCode::NoMemory;
    }
};

// The next symbol of a tree; a code the tree leaves unused is invalid data.
OMBREX_STEP bool symbolOf(BitBuffer& in, const LookupTable& table, uint32_t* symbol) {
    const uint32_t e = lookUp(in, table);
    *symbol = entry::value(e);
    return entry::kind(e) == entry::Symbol;
}

// One item: a flag bit, then a literal (8 bits, or a code of the literal
// tree) or a match (the distance's low bits, its high part and the length
// from their trees, 8 more bits for length symbol 63). At most 48 bits: one
// refill each.
ResultCode decodeItem(BitBuffer& in, const ExplodeSettings& set, const ExplodeTables& t, bool literalTree,
                      uint32_t* produced) {
    ResultCode rc = in.refill();
    if (rc != ResultCode::Ok) return rc;
    if (in.startsPastData()) return ResultCode::CrcError;
    const uint32_t isLiteral = in.peek(1);
    in.drop(1);
    if (isLiteral) {
        uint32_t literal = in.peek(8);
        if (literalTree) {
            if (!symbolOf(in, t.literals, &literal)) return ResultCode::CrcError;
        } else {
            in.drop(8);
        }
        *produced = 1;
        return putByte(in.ctx, uint8_t(literal));
    }
    const uint32_t low = in.peek(set.distanceLowBits);
    in.drop(set.distanceLowBits);
    uint32_t high, length;
    if (!symbolOf(in, t.distances, &high) || !symbolOf(in, t.lengths, &length)) return ResultCode::CrcError;
    length &= 63;
    if (length == 63) {
        length += in.peek(8);
        in.drop(8);
    }
    length += set.minimumMatchLength;
    const uint32_t distance = (((high & 63) << set.distanceLowBits) | low) + 1;
    *produced = length;
    // The whole match is copied, even past uncompressedSize.
    return copyMatch(in.ctx, distance, length);
}

// Decodes items until uncompressedSize bytes are produced.
ResultCode decodeItems(DecodeContext& c, const ExplodeSettings& set) {
    const bool literalTree = slot(c, literalSlot) != nullptr;
    ExplodeTables tables;
    int32_t budget = int16_t(beginEntryProgress(c));
    ResultCode rc = tables.build(c, literalTree);
    if (rc != ResultCode::Ok) return rc;
    int64_t remaining = int64_t(c.stream.uncompressedSize);
    BitBuffer in(c);
    in.load();
    while (remaining > 0) {
        uint32_t produced = 0;
        if ((rc = decodeItem(in, set, tables, literalTree, &produced)) != ResultCode::Ok) break;
        if (!countOutput(c, in, &remaining, &budget, produced)) {
            rc = ResultCode::Aborted;
            break;
        }
    }
    in.store();
    return rc;
}

}  // namespace

ResultCode explode(DecodeContext& c) {
    const ExplodeSettings set = settingsOf(c.stream.entryFlags);
    RoutineFrame frame(c);
    ResultCode rc = frame.open();
    if (rc != ResultCode::Ok) return frame.close(rc);

    // The trees in stored order; once one fails the rest are not read.
    if (set.literalTreeStored) rc = readTreeDescription(c, 256, &slot(c, literalSlot));
    if (rc == ResultCode::Ok) rc = readTreeDescription(c, 64, &slot(c, lengthSlot));
    if (rc == ResultCode::Ok) rc = readTreeDescription(c, 64, &slot(c, distanceSlot));
    if (rc == ResultCode::Ok) {
        rc = decodeItems(c, set);
    } else if (rc == ResultCode::CrcError) {
        // The entry is announced like any other whose data proves invalid; a
        // stop asked for here takes effect at the final report.
        beginEntryProgress(c);
    }

    releaseSlot(c, distanceSlot);
    releaseSlot(c, lengthSlot);
    releaseSlot(c, literalSlot);
    return frame.close(rc);
}

}  // namespace ombrex

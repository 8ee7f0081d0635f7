// Explode: ZIP method 6, the Imploding method. Literals, match lengths and match
// distances are coded with two or three Shannon-Fano trees stored at the start
// of the entry's data; matches reach back into a 4096- or 8192-byte window.
#include "methods/decoding_tree.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/routine_frame.h"
#include "methods/stream.h"
#include "methods/walk_table.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// Where explode keeps its trees among the stream's method slots.
enum Slot : int { literalSlot = 0, lengthSlot = 1, distanceSlot = 2 };

// Room of the record list that one tree description fills.
constexpr uint32_t recordRoom = 256;

inline DecodingTree*& slot(int index) {
    return reinterpret_cast<DecodingTree*&>(streamState.methodSlots[index]);
}

void releaseSlot(int index) {
    freeDecodingTree(slot(index));
    slot(index) = nullptr;
}

// Reads one stored tree description and builds its tree for symbolCount
// symbols. A description is a count of bytes, each giving a code length and
// how many consecutive symbols have it. No memory and an input failure give
// NoMemory; a description of more symbols than the record list holds gives
// CrcError.
ResultCode readTreeDescription(uint16_t symbolCount, DecodingTree** tree) {
    *tree = nullptr;
    auto* records =
        static_cast<LengthRecord*>(platform::allocZeroed(recordRoom * sizeof(LengthRecord)));
    if (!records) return ResultCode::NoMemory;
    ResultCode rc = ResultCode::Ok;
    uint16_t field = 0;
    if (readShortBits(&field, 8) != ResultCode::Ok) rc = ResultCode::NoMemory;
    uint32_t bytes = uint32_t(field) + 1;
    uint32_t made = 0;
    for (; rc == ResultCode::Ok && bytes != 0; --bytes) {
        // The low half is the code length less 1, the high half the number of
        // symbols that have it, less 1.
        if (readShortBits(&field, 8) != ResultCode::Ok) {
            rc = ResultCode::NoMemory;
            break;
        }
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

// The settings that the entry's flag bits 1 and 2 choose.
struct ExplodeSettings {
    uint32_t windowSize;          // 8192 with bit 1, else 4096
    uint32_t distanceLowBits;     // 7 with bit 1, else 6
    bool literalTreeStored;       // bit 2
    uint32_t minimumMatchLength;  // 3 with bit 2, else 2
};

ExplodeSettings settingsOf(uint16_t flags) {
    bool big = (flags & 2) != 0;
    bool literals = (flags & 4) != 0;
    return ExplodeSettings{big ? 8192u : 4096u, big ? 7u : 6u, literals, literals ? 3u : 2u};
}

// Decodes items until uncompressedSize bytes are produced.
ResultCode decodeItems(const ExplodeSettings& set, RingWindow& window) {
    const bool literalTree = slot(literalSlot) != nullptr;
    WalkTable literals, lengths, distances;
    if (literalTree) literals.build(slot(literalSlot));
    lengths.build(slot(lengthSlot));
    distances.build(slot(distanceSlot));
    int32_t budget = int16_t(beginEntryProgress());
    int64_t remaining = streamState.uncompressedSize;
    BitCursor in;
    in.load();
    ResultCode rc = ResultCode::Ok;
    while (remaining > 0) {
        uint32_t isLiteral;
        if ((rc = in.takeBit(&isLiteral)) != ResultCode::Ok) break;
        uint32_t produced;
        if (isLiteral) {
            uint32_t literal;
            rc = literalTree ? literals.decode(in, &literal) : in.take(8, &literal);
            if (rc != ResultCode::Ok) break;
            if ((rc = window.put(uint8_t(literal))) != ResultCode::Ok) break;
            produced = 1;
        } else {
            uint32_t low, high, length;
            if ((rc = in.take(set.distanceLowBits, &low)) != ResultCode::Ok) break;
            if ((rc = distances.decode(in, &high)) != ResultCode::Ok) break;
            if ((rc = lengths.decode(in, &length)) != ResultCode::Ok) break;
            length &= 63;
            if (length == 63) {
                uint32_t extra;
                if ((rc = in.take(8, &extra)) != ResultCode::Ok) break;
                length += extra;
            }
            length += set.minimumMatchLength;
            uint32_t distance = (((high & 63) << set.distanceLowBits) | low) + 1;
            // The whole match is copied, even past uncompressedSize.
            if ((rc = window.copyMatch(distance, length)) != ResultCode::Ok) break;
            produced = length;
        }
        if (!countOutput(in, &remaining, &budget, produced)) {
            rc = ResultCode::Aborted;
            break;
        }
    }
    in.store();
    return rc;
}

}  // namespace

ResultCode explode() {
    const ExplodeSettings set = settingsOf(streamState.entryFlags);
    RoutineFrame frame;
    ResultCode rc = frame.open(set.windowSize);
    if (rc != ResultCode::Ok) return frame.close(rc);

    // The trees in stored order; once one fails the rest are not read.
    if (set.literalTreeStored) rc = readTreeDescription(256, &slot(literalSlot));
    if (rc == ResultCode::Ok) rc = readTreeDescription(64, &slot(lengthSlot));
    if (rc == ResultCode::Ok) rc = readTreeDescription(64, &slot(distanceSlot));
    if (rc == ResultCode::Ok) {
        rc = decodeItems(set, frame.window);
    } else if (rc == ResultCode::CrcError) {
        // The entry is announced like any other whose data proves invalid; a
        // stop asked for here takes effect at the final report.
        beginEntryProgress();
    }

    releaseSlot(distanceSlot);
    releaseSlot(lengthSlot);
    releaseSlot(literalSlot);
    return frame.close(rc);
}

}  // namespace ombrex

// Inflate: ZIP method 8, the Deflate format of RFC 1951, over a 32768-byte
// ring window. Codes are decoded by walking binary trees one input bit at a
// time; the block loop reads through a bit cursor, stored back before any call
// that reads or changes the stream state.
#include <cstddef>
#include <cstring>

#include "methods/decoding_tree.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/routine_frame.h"
#include "methods/stream.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr int windowSize = 32768;

// Where inflate keeps its trees among the stream's method slots.
enum Slot : int {
    fixedLiteralSlot = 0,
    fixedDistanceSlot = 1,
    literalSlot = 2,
    distanceSlot = 3,
    codeLengthSlot = 4,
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

// The order in which a dynamic block stores the lengths of the code-length code.
constexpr uint8_t codeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                         11, 4, 12, 3, 13, 2, 14, 1, 15};

inline DecodingTree* slot(int index) { return static_cast<DecodingTree*>(streamState.methodSlots[index]); }

// Builds a tree into a slot; false when memory is short.
bool buildInto(int index, LengthRecord* records, int count) {
    DecodingTree* tree = buildDecodingTree(records, uint16_t(count));
    streamState.methodSlots[index] = tree;
    return tree != nullptr;
}

void releaseSlot(int index) {
    freeDecodingTree(slot(index));
    streamState.methodSlots[index] = nullptr;
}

// The running state of one entry that the block routines share.
struct Inflater {
    RingWindow& window;
    int64_t remaining;  // bytes the entry is still expected to yield
    int32_t budget;     // bytes left before the next progress report

    // Counts n bytes produced (or, for a stored block, about to be): more than
    // the entry's size is invalid data; when the budget runs out, the cursor
    // of the block loop (if any) is stored and the percent event for the bytes
    // still to come sent, whose cancel gives Aborted.
    [[gnu::always_inline]] ResultCode produced(uint32_t n, const BitCursor* in = nullptr) {
        remaining -= n;
        if (remaining < 0) return ResultCode::CrcError;
        budget -= int32_t(n);
        if (budget > 0) return ResultCode::Ok;
        if (in) in->store();
        uint16_t next = reportProgress(remaining);
        if (next == progressCancel) return ResultCode::Aborted;
        budget = next;
        return ResultCode::Ok;
    }
};

// Builds the fixed literal/length and distance trees into their slots.
bool buildFixedTrees() {
    auto* records =
        static_cast<LengthRecord*>(platform::allocZeroed(literalSymbols * sizeof(LengthRecord)));
    if (!records) return false;
    for (int i = 0; i < literalSymbols; i++) {
        records[i].symbol = uint16_t(i);
        records[i].length = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    }
    bool built = buildInto(fixedLiteralSlot, records, literalSymbols);
    for (int i = 0; i < distanceSymbols; i++) {
        records[i].symbol = uint16_t(i);
        records[i].length = 5;
    }
    built = built && buildInto(fixedDistanceSlot, records, distanceSymbols);
    platform::freeMemory(records);
    return built;
}

// Reads the code lengths of a dynamic block and builds its two trees.
ResultCode readDynamicTrees(LengthRecord* records) {
    uint16_t header = 0;
    ResultCode rc = readBits(&header, 14);
    if (rc != ResultCode::Ok) return rc;
    // HLIT may reach 288 and HDIST 32: both fit the record array.
    const int literalCount = (header & 0x1F) + 257;
    const int distanceCount = ((header >> 5) & 0x1F) + 1;
    const int codeLengthCount = ((header >> 10) & 0x0F) + 4;

    for (int i = 0; i < 19; i++) records[i] = LengthRecord{codeLengthOrder[i], 0};
    for (int i = 0; i < codeLengthCount; i++) {
        uint16_t length = 0;
        rc = readShortBits(&length, 3);
        if (rc != ResultCode::Ok) return rc;
        records[i].length = uint8_t(length);
    }
    if (!buildInto(codeLengthSlot, records, codeLengthCount)) return ResultCode::NoMemory;

    std::memset(records, 0, lengthRecordCount * sizeof(LengthRecord));
    const int total = literalCount + distanceCount;
    uint8_t prev = 0;
    int i = 0;
    while (i < total) {
        uint16_t symbol = 0;
        rc = decodeSymbol(slot(codeLengthSlot), 1, &symbol);
        if (rc != ResultCode::Ok) return rc;
        uint8_t length;
        int count;
        uint16_t extra = 0;
        if (symbol < 16) {
            length = uint8_t(symbol);
            prev = length;
            count = 1;
        } else if (symbol == 16) {
            rc = readShortBits(&extra, 2);
            length = prev;
            count = extra + 3;
        } else if (symbol == 17) {
            rc = readShortBits(&extra, 3);
            length = prev = 0;
            count = extra + 3;
        } else if (symbol == 18) {
            rc = readShortBits(&extra, 7);
            length = prev = 0;
            count = extra + 11;
        } else {
            return ResultCode::CrcError;
        }
        if (rc != ResultCode::Ok) return rc;
        // A run may go on from the literal/length lengths into the distance
        // lengths, but not past the last of them.
        if (count > total - i) return ResultCode::CrcError;
        for (; count > 0; count--, i++) {
            records[i].symbol = uint16_t(i < literalCount ? i : i - literalCount);
            records[i].length = length;
        }
    }
    releaseSlot(codeLengthSlot);

    if (!buildInto(literalSlot, records, literalCount)) return ResultCode::NoMemory;
    if (!buildInto(distanceSlot, records + literalCount, distanceCount)) return ResultCode::NoMemory;
    return ResultCode::Ok;
}

// Reads and builds the trees of a dynamic block; on failure nothing of the
// block is left behind.
ResultCode prepareDynamicBlock() {
    auto* records = static_cast<LengthRecord*>(
        platform::allocZeroed(lengthRecordCount * sizeof(LengthRecord)));
    if (!records) return ResultCode::NoMemory;
    ResultCode rc = readDynamicTrees(records);
    platform::freeMemory(records);
    if (rc != ResultCode::Ok) {
        releaseSlot(codeLengthSlot);
        releaseSlot(literalSlot);
        releaseSlot(distanceSlot);
    }
    return rc;
}

ResultCode copyStoredBlock(Inflater& z) {
    uint8_t bytes[4];
    ResultCode rc = readAlignedBytes(bytes, 2);
    if (rc == ResultCode::Ok) rc = readAlignedBytes(bytes + 2, 2);
    if (rc != ResultCode::Ok) return rc;
    const uint16_t length = uint16_t(bytes[0] | (bytes[1] << 8));
    const uint16_t complement = uint16_t(bytes[2] | (bytes[3] << 8));
    // The stored length is followed by its one's complement.
    if (uint16_t(~complement) != length) return ResultCode::CrcError;
    // A block that would pass the entry's size is refused before any of it is copied.
    rc = z.produced(length);
    if (rc != ResultCode::Ok) return rc;

    uint32_t left = length;
    while (left > 0) {
        uint32_t chunk = z.window.runRoom();
        if (chunk > 32767) chunk = 32767;
        if (chunk > left) chunk = left;
        rc = readAlignedBytes(z.window.run(), uint16_t(chunk));
        if (rc == ResultCode::Ok) rc = putBytes(z.window.run(), uint16_t(chunk));
        if (rc != ResultCode::Ok) return rc;
        z.window.advance(chunk);
        left -= chunk;
    }
    return ResultCode::Ok;
}

// The length of length symbol 257 to 285 and its extra bits; symbols 286 and
// 287 have none.
[[gnu::always_inline]] inline ResultCode matchLength(BitCursor& in, uint32_t symbol, uint32_t* length) {
    if (symbol > lastLengthSymbol) return ResultCode::CrcError;
    const CodeBase& code = lengthCodes[symbol - 257];
    *length = code.base;
    if (code.extraBits == 0) return ResultCode::Ok;
    uint32_t extra;
    ResultCode rc = in.take(code.extraBits, &extra);
    *length += extra;
    return rc;
}

// A distance: its symbol from the tree and its extra bits; symbols 30 and 31
// have none.
[[gnu::always_inline]] inline ResultCode matchDistance(BitCursor& in, const DecodingTree* distances,
                                                       uint32_t* distance) {
    uint32_t symbol;
    ResultCode rc = walkTree(distances, 0, distances->maxLength, 1, in, &symbol);
    if (rc != ResultCode::Ok) return rc;
    if (symbol > lastDistanceSymbol) return ResultCode::CrcError;
    const CodeBase& code = distanceCodes[symbol];
    *distance = code.base;
    if (code.extraBits == 0) return ResultCode::Ok;
    uint32_t extra;
    rc = in.take(code.extraBits, &extra);
    *distance += extra;
    return rc;
}

// Decodes the codes of one fixed or dynamic block up to its end-of-block code.
// A 1 bit follows a node's first field. A match may reach back before the
// entry's first byte: the ring reads as zeros there.
ResultCode decodeBlock(Inflater& z, const DecodingTree* literals, const DecodingTree* distances) {
    BitCursor in;
    in.load();
    ResultCode rc;
    for (;;) {
        uint32_t symbol;
        if ((rc = walkTree(literals, 0, literals->maxLength, 1, in, &symbol)) != ResultCode::Ok) break;
        uint32_t length = 1;
        if (symbol < 256) {
            rc = z.window.put(uint8_t(symbol));
        } else if (symbol == endOfBlock) {
            break;
        } else {
            uint32_t distance = 0;
            rc = matchLength(in, symbol, &length);
            if (rc == ResultCode::Ok) rc = matchDistance(in, distances, &distance);
            if (rc == ResultCode::Ok) rc = z.window.copyMatch(distance, length);
        }
        if (rc != ResultCode::Ok) break;
        if ((rc = z.produced(length, &in)) != ResultCode::Ok) break;
    }
    in.store();
    return rc;
}

ResultCode inflateBlocks(Inflater& z) {
    for (;;) {
        uint16_t header = 0;
        ResultCode rc = readShortBits(&header, 3);
        if (rc != ResultCode::Ok) return rc;
        const bool final = header & 1;
        switch (header >> 1) {
        case 0:
            rc = copyStoredBlock(z);
            break;
        case 1:
            rc = decodeBlock(z, slot(fixedLiteralSlot), slot(fixedDistanceSlot));
            break;
        case 2:
            rc = prepareDynamicBlock();
            if (rc == ResultCode::Ok) rc = decodeBlock(z, slot(literalSlot), slot(distanceSlot));
            releaseSlot(literalSlot);
            releaseSlot(distanceSlot);
            break;
        default:
            rc = ResultCode::CrcError;  // block type 3 does not exist
            break;
        }
        if (rc != ResultCode::Ok || final) return rc;
    }
}

}  // namespace

ResultCode inflate() {
    const int32_t budget = int16_t(beginEntryProgress());
    RoutineFrame frame;
    ResultCode rc = buildFixedTrees() ? frame.open(windowSize) : ResultCode::NoMemory;
    if (rc == ResultCode::Ok) {
        Inflater z{frame.window, streamState.uncompressedSize, budget};
        rc = inflateBlocks(z);
    }
    releaseSlot(fixedLiteralSlot);
    releaseSlot(fixedDistanceSlot);
    return frame.close(rc);
}

}  // namespace ombrex

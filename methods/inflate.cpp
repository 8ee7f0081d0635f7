// Inflate: ZIP method 8, the Deflate format of RFC 1951, over a 32768-byte
// sliding window of its own. Codes are decoded by walking binary trees one
// input bit at a time; the walk, the bit reads and the copies of the hot loop
// work on local copies of the stream state, written back before any call that
// reads or changes that state.
#include <cstddef>
#include <cstring>

#include "methods/decoding_tree.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/routine_steps.h"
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
    uint8_t* window;     // the sliding window, windowSize bytes
    uint8_t* windowPos;  // where the next byte goes
    int64_t remaining;   // bytes the entry is still expected to yield
    int32_t budget;      // bytes left before the next progress report
};

// Sends the percent event for the bytes still to come and takes the next
// budget; a cancel gives Aborted.
ResultCode reportRemaining(int64_t remaining, int32_t* budget) {
    uint16_t next = reportProgress(remaining);
    if (next == progressCancel) return ResultCode::Aborted;
    *budget = next;
    return ResultCode::Ok;
}

// Counts n bytes about to be produced by a stored block.
ResultCode account(Inflater& z, uint32_t n) {
    z.remaining -= n;
    if (z.remaining < 0) return ResultCode::CrcError;
    z.budget -= int32_t(n);
    if (z.budget > 0) return ResultCode::Ok;
    return reportRemaining(z.remaining, &z.budget);
}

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
    rc = account(z, length);
    if (rc != ResultCode::Ok) return rc;

    uint32_t left = length;
    uint8_t* const windowEnd = z.window + windowSize;
    while (left > 0) {
        uint32_t chunk = uint32_t(windowEnd - z.windowPos);
        if (chunk > 32767) chunk = 32767;
        if (chunk > left) chunk = left;
        rc = readAlignedBytes(z.windowPos, uint16_t(chunk));
        if (rc == ResultCode::Ok) rc = putBytes(z.windowPos, uint16_t(chunk));
        if (rc != ResultCode::Ok) return rc;
        z.windowPos += chunk;
        if (z.windowPos == windowEnd) z.windowPos = z.window;
        left -= chunk;
    }
    return ResultCode::Ok;
}

constexpr size_t firstField = offsetof(TreeNode, first);
constexpr size_t secondField = offsetof(TreeNode, second);

// decodeSymbol(tree, 1) with the reader's state in the cursor: a 1 bit follows
// a node's first field, a 0 bit its second. A walk that meets an empty field, a
// node outside the tree or more steps than its longest code is malformed data.
// Each step loads only the field it follows, from an address made of the node
// and the bit, so that a step waits for one load.
[[gnu::always_inline]] inline ResultCode walkInflate(BitCursor& in, const DecodingTree* tree, uint32_t* symbol) {
    const TreeNode* nodes = tree->nodes;
    const char* const fields = reinterpret_cast<const char*>(nodes);
    const uint32_t nodeCount = tree->nodeCount;
    uint32_t at = 0;
    for (uint32_t steps = tree->maxLength; steps != 0; --steps) {
        uint32_t bit;
        ResultCode rc = in.takeBit(&bit);
        if (rc != ResultCode::Ok) return rc;
        uint16_t child;
        std::memcpy(&child, fields + at * sizeof(TreeNode) + (bit ? firstField : secondField), 2);
        if (child == 0 || child >= nodeCount) return ResultCode::CrcError;
        at = child;
        if (nodes[at].first == 0) {
            *symbol = nodes[at].second;
            return ResultCode::Ok;
        }
    }
    return ResultCode::CrcError;
}

// Decodes the codes of one fixed or dynamic block up to its end-of-block code.
ResultCode decodeBlock(Inflater& z, const DecodingTree* literals, const DecodingTree* distances) {
    StreamState& s = streamState;
    BitCursor in;
    in.load();
    uint8_t* out = s.outPos;
    uint8_t* const outLimit = s.outLimit;
    uint8_t* const window = z.window;
    uint8_t* const windowEnd = window + windowSize;
    uint8_t* windowPos = z.windowPos;
    int64_t remaining = z.remaining;
    int32_t budget = z.budget;

    // The output window is flushed the moment it becomes full.
    auto flushIfFull = [&]() __attribute__((always_inline)) -> ResultCode {
        if (out != outLimit) return ResultCode::Ok;
        s.outPos = out;
        ResultCode rc = flushOutput();
        out = s.outPos;
        return rc;
    };
    // Counts n bytes just produced against the entry's size and the progress budget.
    auto produced = [&](uint32_t n) __attribute__((always_inline)) -> ResultCode {
        remaining -= n;
        if (remaining < 0) return ResultCode::CrcError;
        budget -= int32_t(n);
        if (budget > 0) return ResultCode::Ok;
        return reportRemaining(remaining, &budget);
    };

    ResultCode rc;
    for (;;) {
        uint32_t symbol;
        rc = walkInflate(in, literals, &symbol);
        if (rc != ResultCode::Ok) break;
        if (symbol < 256) {
            *out++ = uint8_t(symbol);
            rc = flushIfFull();
            if (rc != ResultCode::Ok) break;
            *windowPos++ = uint8_t(symbol);
            if (windowPos == windowEnd) windowPos = window;
            rc = produced(1);
            if (rc != ResultCode::Ok) break;
            continue;
        }
        if (symbol == endOfBlock) break;
        // Symbols 286 and 287 have no length.
        if (symbol > lastLengthSymbol) {
            rc = ResultCode::CrcError;
            break;
        }
        const CodeBase& lengthCode = lengthCodes[symbol - 257];
        uint32_t length = lengthCode.base;
        if (lengthCode.extraBits) {
            uint32_t extra;
            rc = in.take(lengthCode.extraBits, &extra);
            if (rc != ResultCode::Ok) break;
            length += extra;
        }
        uint32_t distanceSymbol;
        rc = walkInflate(in, distances, &distanceSymbol);
        if (rc != ResultCode::Ok) break;
        // Symbols 30 and 31 have no distance.
        if (distanceSymbol > lastDistanceSymbol) {
            rc = ResultCode::CrcError;
            break;
        }
        const CodeBase& distanceCode = distanceCodes[distanceSymbol];
        uint32_t distance = distanceCode.base;
        if (distanceCode.extraBits) {
            uint32_t extra;
            rc = in.take(distanceCode.extraBits, &extra);
            if (rc != ResultCode::Ok) break;
            distance += extra;
        }

        // The window is a ring: a source before its start wraps round to its
        // end, where the bytes before the entry's first byte are zeros.
        const uint32_t stored = uint32_t(windowPos - window);
        uint8_t* source = distance > stored ? windowPos + (windowSize - distance) : windowPos - distance;
        bool oneBlock;
        if (source >= windowPos)
            oneBlock = uint32_t(windowEnd - source) >= length && windowPos + length <= source;
        else
            oneBlock = uint32_t(windowEnd - windowPos) > length && source + length <= windowPos;
        if (oneBlock) {
            if (outLimit - length > out) {
                std::memcpy(out, source, length);
                out += length;
            } else {
                s.outPos = out;
                rc = putBytes(source, uint16_t(length));
                out = s.outPos;
                if (rc != ResultCode::Ok) break;
            }
            std::memcpy(windowPos, source, length);
            windowPos += length;
        } else {
            // Byte by byte, each byte read after the ones before it were
            // stored, so that a distance shorter than the length repeats the
            // last bytes. A run goes on while no pointer reaches an end.
            uint32_t left = length;
            while (left > 0) {
                uint32_t run = left;
                if (uint32_t(windowEnd - source) < run) run = uint32_t(windowEnd - source);
                if (uint32_t(windowEnd - windowPos) < run) run = uint32_t(windowEnd - windowPos);
                if (uint32_t(outLimit - out) < run) run = uint32_t(outLimit - out);
                left -= run;
                do {
                    const uint8_t b = *source++;
                    *out++ = b;
                    *windowPos++ = b;
                } while (--run);
                rc = flushIfFull();
                if (rc != ResultCode::Ok) break;
                if (source == windowEnd) source = window;
                if (windowPos == windowEnd) windowPos = window;
            }
            if (rc != ResultCode::Ok) break;
        }
        rc = produced(length);
        if (rc != ResultCode::Ok) break;
    }

    z.windowPos = windowPos;
    z.remaining = remaining;
    z.budget = budget;
    s.outPos = out;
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
    StreamState& s = streamState;
    Inflater z{};
    z.remaining = s.uncompressedSize;
    z.budget = int16_t(beginEntryProgress());
    ResultCode result = ResultCode::Ok;

    if (!buildFixedTrees()) {
        result = ResultCode::NoMemory;
    } else if (!(z.window = static_cast<uint8_t*>(platform::allocZeroed(windowSize)))) {
        result = ResultCode::NoMemory;
    } else {
        result = initInput(s.compressedSize);
        if (result == ResultCode::Ok) {
            initOutput();
            z.windowPos = z.window;
            result = inflateBlocks(z);
            result = keepFirst(result, flushOutput());
            result = keepFirst(result, returnUnreadInput());
        }
        platform::freeMemory(z.window);
    }

    releaseSlot(fixedLiteralSlot);
    releaseSlot(fixedDistanceSlot);
    return finishEntry(result);
}

}  // namespace ombrex

// Unshrink: ZIP method 1, the Shrinking method. A Lempel-Ziv-Welch code whose
// width grows only on the compressor's command (256, 1) and whose string table
// is thinned by partial clears (256, 2) that release the leaves of the string
// tree.
#include <cstring>

#include "methods/bit_buffer.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/routine_frame.h"
#include "methods/stream.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// Codes 0 to 255 are the single bytes, 256 is the control code, and 257 to
// 8191 name the entries 0 to 7934 of the string table.
constexpr uint32_t controlCode = 256;
constexpr uint32_t firstTableCode = 257;
constexpr uint32_t lastCode = 8191;
constexpr uint32_t tableEntries = 7935;
constexpr uint32_t firstStageLimit = 255;
constexpr uint32_t startCodeWidth = 9;
constexpr uint32_t maxCodeWidth = 13;
// The longest string a sound table gives: a chain through every entry plus
// its first byte.
constexpr uint32_t stringBufferSize = 7936;
// prefixCode of a free entry.
constexpr uint16_t freeMark = 65535;
// freeHead of a free list that has no entry yet.
constexpr uint16_t noEntry = 7935;

struct CodeEntry {
    uint16_t prefixCode;  // the code this entry's string extends; freeMark when free
    uint16_t nextFree;    // while free: the next free entry; the last one holds tableLimit
    int16_t childCount;   // entries naming this one as prefixCode; -1 only within partialClear
};

// What unshrink keeps among the stream's method slots while an entry is
// decoded: its two tables and the two ends of the free list.
enum Slot : int { codeTableSlot = 0, suffixTableSlot = 1, freeHeadSlot = 2, freeTailSlot = 3 };

CodeEntry* codeTable(StreamState& s) { return static_cast<CodeEntry*>(s.methodSlots[codeTableSlot]); }
uint8_t* suffixTable(StreamState& s) { return static_cast<uint8_t*>(s.methodSlots[suffixTableSlot]); }

uint16_t counter(StreamState& s, int index) { return uint16_t(reinterpret_cast<uintptr_t>(s.methodSlots[index])); }
void setCounter(StreamState& s, int index, uint32_t value) {
    s.methodSlots[index] = reinterpret_cast<void*>(uintptr_t(uint16_t(value)));
}

// Marks the entries from..limit-1 free and chains them in ascending order,
// the last one linking to limit; they become the whole free list.
void chainFree(StreamState& s, uint32_t from, uint32_t limit) {
    CodeEntry* table = codeTable(s);
    for (uint32_t i = from; i < limit; ++i) table[i] = CodeEntry{freeMark, uint16_t(i + 1), 0};
    setCounter(s, freeHeadSlot, from);
}

// Opens the next stage of the table, one code bit more; returns the new limit.
// Called only while the free list is empty, so the stage's entries form it.
uint32_t openStage(StreamState& s, uint32_t tableLimit) {
    uint32_t limit = 2 * tableLimit + firstTableCode;
    if (limit > tableEntries) limit = tableEntries;
    chainFree(s, tableLimit, limit);
    return limit;
}

// Releases exactly the entries that have no children when it begins and
// rebuilds the free list from them in ascending order. A parent whose last
// children go in this pass stays: a parent numbered higher than the child is
// marked -1 so that the pass keeps it when it gets there.
void partialClear(StreamState& s, uint32_t tableLimit) {
    CodeEntry* table = codeTable(s);
    uint32_t head = noEntry;
    uint32_t tail = 0;
    for (uint32_t i = 0; i < tableLimit; ++i) {
        CodeEntry& entry = table[i];
        if (entry.childCount > 0) continue;
        if (entry.childCount < 0) {
            entry.childCount = 0;
            continue;
        }
        // A free entry's mark is no parent.
        uint32_t prefix = entry.prefixCode;
        if (prefix >= firstTableCode && prefix <= lastCode) {
            uint32_t parent = prefix - firstTableCode;
            if (--table[parent].childCount == 0 && parent > i) table[parent].childCount = -1;
        }
        entry.prefixCode = freeMark;
        entry.nextFree = uint16_t(tableLimit);
        if (head == noEntry)
            head = i;
        else
            table[tail].nextFree = uint16_t(i);
        tail = i;
    }
    // Nothing released: the list is empty, which freeHead at tableLimit says.
    if (head == noEntry) head = tableLimit;
    setCounter(s, freeHeadSlot, head);
    setCounter(s, freeTailSlot, tail);
}

struct Unshrinker {
    DecodeContext& c;
    uint8_t* stringBuffer;  // stringBufferSize bytes; strings are built from its end
    uint32_t codeWidth;
    uint32_t tableLimit;
    uint32_t oldCode;
    uint8_t firstByte;
};

// The command that follows a control code: 1 widens the codes, 2 clears the
// leaves of the table; anything else is invalid.
ResultCode control(Unshrinker& u, uint32_t subCode) {
    if (subCode == 1 && u.codeWidth < maxCodeWidth) {
        ++u.codeWidth;
    } else if (subCode == 2) {
        partialClear(u.c.stream, u.tableLimit);
    } else {
        return ResultCode::CrcError;
    }
    return ResultCode::Ok;
}

// The string of `code`, built backwards so that it ends at the end of the
// string buffer; null for a code that names a free entry or a chain too long.
// The code of the entry about to be defined (freeHead) stands for the previous
// string and its own first byte.
const uint8_t* stringOf(const Unshrinker& u, uint32_t code, uint32_t freeHead) {
    const CodeEntry* table = codeTable(u.c.stream);
    const uint8_t* suffix = suffixTable(u.c.stream);
    uint8_t* const bufferStart = u.stringBuffer;
    uint8_t* p = u.stringBuffer + stringBufferSize;
    uint32_t at = code;
    if (code == firstTableCode + freeHead) {
        *--p = u.firstByte;
        at = u.oldCode;
    }
    while (at >= firstTableCode) {
        // Past the last code: the mark of a free entry.
        if (at > lastCode || p == bufferStart) break;
        *--p = suffix[at - firstTableCode];
        at = table[at - firstTableCode].prefixCode;
    }
    if (at >= firstTableCode || p == bufferStart) return nullptr;
    *--p = uint8_t(at);
    return p;
}

// The new entry: the previous string and the first byte of this one. With
// every entry in use there is none to define.
void defineEntry(const Unshrinker& u, uint32_t freeHead) {
    if (freeHead >= u.tableLimit) return;
    StreamState& s = u.c.stream;
    CodeEntry* table = codeTable(s);
    CodeEntry& entry = table[freeHead];
    setCounter(s, freeHeadSlot, entry.nextFree);
    suffixTable(s)[freeHead] = u.firstByte;
    entry.prefixCode = uint16_t(u.oldCode);
    if (u.oldCode >= firstTableCode) ++table[u.oldCode - firstTableCode].childCount;
}

// Writes a decoded string to the output window.
ResultCode writeString(DecodeContext& c, const uint8_t* p, uint32_t length) {
    StreamState& s = c.stream;
    if (length == 1) return putByte(c, *p);
    if (uint32_t(s.outLimit - s.outPos) > length) {
        std::memcpy(s.outPos, p, length);
        s.outPos += length;
        return ResultCode::Ok;
    }
    return putBytes(c, p, uint16_t(length));
}

// Decodes the codes after the first until uncompressedSize bytes are produced.
ResultCode decodeCodes(Unshrinker& u, int64_t remaining, int32_t budget) {
    const uint8_t* const bufferEnd = u.stringBuffer + stringBufferSize;
    DecodeContext& c = u.c;
    BitBuffer in(c);
    in.load();
    ResultCode rc = ResultCode::Ok;
    while (remaining > 0) {
        // A code, or the control code and its command: at most 26 bits.
        if ((rc = in.refill()) != ResultCode::Ok) break;
        if (in.startsPastData()) {
            rc = ResultCode::CrcError;
            break;
        }
        const uint32_t code = in.peek(u.codeWidth);
        in.drop(u.codeWidth);
        if (code == controlCode) {
            const uint32_t subCode = in.peek(u.codeWidth);
            in.drop(u.codeWidth);
            if ((rc = control(u, subCode)) != ResultCode::Ok) break;
            continue;
        }

        uint32_t freeHead = counter(c.stream, freeHeadSlot);
        if (freeHead >= u.tableLimit && u.tableLimit < tableEntries) {
            u.tableLimit = openStage(c.stream, u.tableLimit);
            freeHead = counter(c.stream, freeHeadSlot);
        }
        const uint8_t* p = stringOf(u, code, freeHead);
        if (!p) {
            rc = ResultCode::CrcError;
            break;
        }
        u.firstByte = *p;
        defineEntry(u, freeHead);
        u.oldCode = code;

        const uint32_t length = uint32_t(bufferEnd - p);
        if (!countOutput(c, in, &remaining, &budget, length)) {
            rc = ResultCode::Aborted;
            break;
        }
        // The whole string is written, even past uncompressedSize.
        if ((rc = writeString(c, p, length)) != ResultCode::Ok) break;
    }
    in.store();
    return rc;
}

void releaseTables(StreamState& s, uint8_t* stringBuffer) {
    platform::freeMemory(stringBuffer);
    platform::freeMemory(suffixTable(s));
    platform::freeMemory(codeTable(s));
    for (int i = codeTableSlot; i <= freeTailSlot; ++i) s.methodSlots[i] = nullptr;
}

}  // namespace

ResultCode unshrink(DecodeContext& c) {
    StreamState& s = c.stream;
    RoutineFrame frame(c);
    void* codes = platform::allocZeroed(tableEntries * sizeof(CodeEntry));
    void* suffixes = codes ? platform::allocZeroed(tableEntries) : nullptr;
    void* strings = suffixes ? platform::allocZeroed(stringBufferSize) : nullptr;
    s.methodSlots[codeTableSlot] = codes;
    s.methodSlots[suffixTableSlot] = suffixes;
    if (!strings) {
        releaseTables(s, nullptr);
        return frame.close(ResultCode::NoMemory);
    }
    setCounter(s, freeTailSlot, 0);
    chainFree(s, 0, firstStageLimit);

    Unshrinker u{c, static_cast<uint8_t*>(strings), startCodeWidth, firstStageLimit, 0, 0};
    ResultCode rc = frame.open();
    // An empty entry has no data to decode: its first code would be a byte too many.
    uint16_t first = 0;
    if (rc == ResultCode::Ok && s.uncompressedSize != 0) rc = readShortBits(c, &first, startCodeWidth);
    if (rc == ResultCode::CrcError) beginEntryProgress(c);  // no data at all: invalid, announced
    if (rc == ResultCode::Ok) {
        int32_t budget = int16_t(beginEntryProgress(c));
        if (s.uncompressedSize != 0) {
            // The first code is taken as a byte code; its byte is not counted
            // against the progress countdown.
            u.oldCode = first;
            u.firstByte = uint8_t(first);
            rc = putByte(c, u.firstByte);
            if (rc == ResultCode::Ok)
                rc = decodeCodes(u, int64_t(s.uncompressedSize) - 1, budget);
        }
    }
    releaseTables(s, u.stringBuffer);
    return frame.close(rc);
}

}  // namespace ombrex

// The bit reader and the output window over the one StreamState.
#include "methods/stream.h"

#include <cstddef>
#include <cstring>

#include "common/crc32.h"
#include "methods/zip_crypto.h"

namespace ombrex {

StreamState streamState;

static_assert(offsetof(StreamState, outputWindow) ==
                  offsetof(StreamState, inputBuffer) + inputBufferSize,
              "the stored copy uses inputBuffer and outputWindow as one block");

const uint16_t bitMask[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF,
};

namespace {

bool encrypted() { return (streamState.entryFlags & 1) != 0; }

// Reads up to `count` bytes at `at`; `*got` receives how many arrived.
ResultCode fetch(uint8_t* at, uint32_t count, uint32_t* got) {
    StreamState& s = streamState;
    *got = 0;
    ResultCode rc = fileRead(s.archiveFile, at, count, got);
    if (rc != ResultCode::Ok) return rc;
    if (*got > count) *got = count;
    if (encrypted()) decryptBuffer(at, uint16_t(*got));
    s.compressedLeft -= *got;
    return ResultCode::Ok;
}

}  // namespace

ResultCode initInput(uint32_t count) {
    StreamState& s = streamState;
    s.compressedLeft = count;
    s.bitCount = 0;
    uint32_t n = count < uint32_t(inputBufferSize) ? count : uint32_t(inputBufferSize);
    uint32_t got = 0;
    ResultCode rc = fetch(s.inputBuffer, n, &got);
    if (rc != ResultCode::Ok) return rc;
    // Bits beyond the data read as zeros, never as an earlier entry's bytes.
    std::memset(s.inputBuffer + got, 0, inputBufferSize - got);
    s.readPos = s.inputBuffer;
    s.inputLimit = s.inputBuffer + got - 2;
    s.bitBuffer = wordAt(s.inputBuffer);
    return ResultCode::Ok;
}

ResultCode refillInput() {
    StreamState& s = streamState;
    // The valid bytes at and after readPos: 2, 1, or none once reading has run
    // past the end of the data.
    ptrdiff_t valid = s.inputLimit + 2 - s.readPos;
    uint32_t keep = valid > 0 ? uint32_t(valid) : 0;
    uint8_t first = s.readPos[0], second = s.readPos[1];
    s.inputBuffer[0] = first;
    s.inputBuffer[1] = second;
    // Bytes 2 to 4095 become zero. Those after the valid bytes already are
    // (every fill zeroes what it does not deliver), so only the valid ones are
    // cleared: a reader that has run past the end refills at no cost.
    ptrdiff_t end = s.inputLimit + 2 - s.inputBuffer;
    if (end > inputBufferSize) end = inputBufferSize;
    if (end > 2) std::memset(s.inputBuffer + 2, 0, size_t(end - 2));
    uint32_t room = inputBufferSize - keep;
    uint32_t n = s.compressedLeft < room ? s.compressedLeft : room;
    uint32_t got = 0;
    if (n > 0) {  // nothing left: nothing to ask for
        ResultCode rc = fetch(s.inputBuffer + keep, n, &got);
        if (rc != ResultCode::Ok) return rc;
    }
    s.readPos = s.inputBuffer;
    s.inputLimit = s.inputBuffer + keep + got - 2;
    s.bitBuffer = uint16_t(wordAt(s.inputBuffer) >> s.bitCount);
    return ResultCode::Ok;
}

namespace {

// One piece of k bits (k at most 16).
inline ResultCode readPiece(uint16_t* dest, uint8_t k) {
    StreamState& s = streamState;
    uint8_t old = s.bitCount;
    s.bitCount = uint8_t(old + k);
    if (s.bitCount <= 16) {
        *dest = uint16_t(s.bitBuffer & bitMask[k]);
        s.bitBuffer = uint16_t(s.bitBuffer >> k);
        return ResultCode::Ok;
    }
    s.readPos += 2;
    s.bitCount = uint8_t(s.bitCount - 16);
    *dest = uint16_t(((wordAt(s.readPos) << (16 - old)) | s.bitBuffer) & bitMask[k]);
    if (s.readPos >= s.inputLimit) return refillInput();
    s.bitBuffer = uint16_t(wordAt(s.readPos) >> s.bitCount);
    return ResultCode::Ok;
}

}  // namespace

ResultCode readBits(uint16_t* dest, uint16_t count) {
    do {
        uint8_t k = count <= 16 ? uint8_t(count) : uint8_t(16);
        ResultCode rc = readPiece(dest++, k);
        if (rc != ResultCode::Ok) return rc;
        count = uint16_t(count - k);
    } while (count != 0);
    return ResultCode::Ok;
}

ResultCode readShortBits(uint16_t* dest, uint8_t count) {
    if (count > 16) count = 16;
    return readPiece(dest, count);
}

ResultCode readAlignedBytes(uint8_t* dest, uint16_t count) {
    StreamState& s = streamState;
    // The unconsumed rest of a partly used byte is dropped.
    if (s.bitCount > 0) s.readPos += 1;
    if (s.bitCount > 8) s.readPos += 1;
    s.bitCount = 0;
    ResultCode rc = ResultCode::Ok;
    for (;;) {
        if (s.readPos >= s.inputLimit) {
            rc = refillInput();
            if (rc != ResultCode::Ok) break;  // the word state is restored all the same
        }
        if (count == 0) break;
        // Copy what lies before inputLimit in one go; past the end of the data
        // one byte at a time, refilling before each.
        ptrdiff_t before = s.inputLimit - s.readPos;
        uint16_t n = before > 0 ? (before < count ? uint16_t(before) : count) : uint16_t(1);
        std::memcpy(dest, s.readPos, n);
        dest += n;
        s.readPos += n;
        count = uint16_t(count - n);
    }
    if ((s.readPos - s.inputBuffer) & 1) {
        s.bitBuffer = *s.readPos;
        s.readPos -= 1;
        s.bitCount = 8;
    } else {
        s.bitBuffer = wordAt(s.readPos);
    }
    return rc;
}

ResultCode returnUnreadInput() {
    StreamState& s = streamState;
    ptrdiff_t unread = s.inputLimit + 2 - s.readPos;
    if (s.bitCount > 0) unread -= 1;
    if (s.bitCount > 8) unread -= 1;
    // Reading that ran past the end of the data consumed every byte read.
    if (unread < 0) unread = 0;
    return fileSeek(s.archiveFile, -int32_t(unread), FILE_CURRENT_ORIGIN, nullptr);
}

void initOutput() {
    StreamState& s = streamState;
    s.outPos = s.outputWindow;
    s.outLimit = s.outputWindow + outputWindowSize;
}

ResultCode putBytes(const uint8_t* src, uint16_t count) {
    StreamState& s = streamState;
    while (count != 0) {
        size_t room = size_t(s.outLimit - s.outPos);
        uint16_t n = count < room ? count : uint16_t(room);
        std::memcpy(s.outPos, src, n);
        s.outPos += n;
        src += n;
        count = uint16_t(count - n);
        if (s.outPos == s.outLimit) {
            ResultCode rc = flushOutput();
            if (rc != ResultCode::Ok) return rc;
        }
    }
    return ResultCode::Ok;
}

ResultCode flushOutput() {
    StreamState& s = streamState;
    uint16_t n = uint16_t(s.outPos - s.outputWindow);
    s.crc = crc32Update(s.outputWindow, n, s.crc);
    s.outPos = s.outputWindow;
    return fileWrite(s.outputFile, s.outputWindow, n, nullptr);
}

}  // namespace ombrex

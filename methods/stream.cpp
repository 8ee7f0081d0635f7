// The bit reader and the output window over a context's stream.
#include "methods/stream.h"

#include <cstddef>
#include <cstring>

#include "common/crc32.h"

namespace ombrex {

static_assert(offsetof(StreamState, outputWindow) ==
                  offsetof(StreamState, outputHistory) + historySize,
              "a match copy reads the history directly before the window");

const uint16_t bitMask[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000F, 0x001F, 0x003F, 0x007F, 0x00FF,
    0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF, 0xFFFF,
};

namespace {

bool encrypted(const StreamState& s) { return (s.entryFlags & 1) != 0; }

// Reads up to `count` bytes at `at`; `*got` receives how many arrived.
ResultCode fetch(DecodeContext& c, uint8_t* at, uint32_t count, uint32_t* got) {
    StreamState& s = c.stream;
    *got = 0;
    ResultCode rc = sourceRead(c.source, at, count, got);
    if (rc != ResultCode::Ok) return rc;
    if (encrypted(s)) decryptInput(c, at, *got);
    s.compressedLeft -= *got;
    return ResultCode::Ok;
}

}  // namespace

uint64_t methodDataSize(const DecodeContext& c) {
    const StreamState& s = c.stream;
    // An AES entry's size is its encrypted data's alone once its key is accepted.
    if (!encrypted(s) || aesActive(c.aes)) return s.compressedSize;
    return s.compressedSize > 12 ? s.compressedSize - 12 : 0;
}

ResultCode initInput(DecodeContext& c, uint64_t count) {
    StreamState& s = c.stream;
    s.wordsPastData = 0;
    s.compressedLeft = count;
    s.bitCount = 0;
    uint32_t n = count < s.readLimit ? uint32_t(count) : s.readLimit;
    uint32_t got = 0;
    ResultCode rc = fetch(c, s.inputBuffer, n, &got);
    if (rc != ResultCode::Ok) return rc;
    // Bits beyond the data read as zeros, never as an earlier entry's bytes.
    std::memset(s.inputBuffer + got, 0, sizeof s.inputMargin);
    s.readPos = s.inputBuffer;
    s.inputLimit = s.inputBuffer + got - 2;
    s.bitBuffer = wordAt(s.inputBuffer);
    return ResultCode::Ok;
}

ResultCode refillKeeping(DecodeContext& c, uint32_t keep) {
    StreamState& s = c.stream;
    uint8_t kept[16];
    std::memcpy(kept, s.inputLimit + 2 - keep, keep);
    std::memcpy(s.inputBuffer, kept, keep);
    // The buffer ends on a whole word unless the data ends first.
    uint32_t filled = s.readLimit < uint32_t(inputBufferSize) ? s.readLimit : uint32_t(inputBufferSize);
    if (filled < keep + 2) filled = keep + 2;
    const uint32_t room = filled - keep;
    uint32_t n = s.compressedLeft < room ? uint32_t(s.compressedLeft) : room;
    uint32_t got = 0;
    if (n > 0) {  // nothing left: nothing to ask for
        ResultCode rc = fetch(c, s.inputBuffer + keep, n, &got);
        if (rc != ResultCode::Ok) return rc;
    }
    // Bits beyond the data read as zeros.
    std::memset(s.inputBuffer + keep + got, 0, sizeof s.inputMargin);
    s.readPos = s.inputBuffer;
    s.inputLimit = s.inputBuffer + keep + got - 2;
    return ResultCode::Ok;
}

ResultCode refillInput(DecodeContext& c) {
    StreamState& s = c.stream;
    // The valid bytes at and after readPos: 2, 1, or none once reading has run
    // past the end of the data.
    ptrdiff_t valid = s.inputLimit + 2 - s.readPos;
    if (valid <= 0 && s.compressedLeft == 0 && ++s.wordsPastData >= 2) return ResultCode::CrcError;
    uint32_t keep = valid > 0 ? uint32_t(valid) : 0;
    if (valid <= 0) s.inputLimit = s.readPos - 2;  // nothing valid to keep
    ResultCode rc = refillKeeping(c, keep);
    if (rc != ResultCode::Ok) return rc;
    s.bitBuffer = uint16_t(wordAt(s.inputBuffer) >> s.bitCount);
    return ResultCode::Ok;
}

namespace {

// One piece of k bits (k at most 16).
inline ResultCode readPiece(DecodeContext& c, uint16_t* dest, uint8_t k) {
    StreamState& s = c.stream;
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
    if (s.readPos >= s.inputLimit) return refillInput(c);
    s.bitBuffer = uint16_t(wordAt(s.readPos) >> s.bitCount);
    return ResultCode::Ok;
}

}  // namespace

ResultCode readBits(DecodeContext& c, uint16_t* dest, uint16_t count) {
    do {
        uint8_t k = count <= 16 ? uint8_t(count) : uint8_t(16);
        ResultCode rc = readPiece(c, dest++, k);
        if (rc != ResultCode::Ok) return rc;
        count = uint16_t(count - k);
    } while (count != 0);
    return ResultCode::Ok;
}

ResultCode readShortBits(DecodeContext& c, uint16_t* dest, uint8_t count) {
    if (count > 16) count = 16;
    return readPiece(c, dest, count);
}

ResultCode readAlignedBytes(DecodeContext& c, uint8_t* dest, uint16_t count) {
    StreamState& s = c.stream;
    // The unconsumed rest of a partly used byte is dropped.
    if (s.bitCount > 0) s.readPos += 1;
    if (s.bitCount > 8) s.readPos += 1;
    s.bitCount = 0;
    ResultCode rc = ResultCode::Ok;
    for (;;) {
        if (s.readPos >= s.inputLimit) {
            rc = refillInput(c);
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

uint64_t inputConsumed(const DecodeContext& c) {
    const StreamState& s = c.stream;
    if (!s.readPos) return c.source.position;  // nothing read into the buffer yet
    ptrdiff_t unread = s.inputLimit + 2 - s.readPos;
    if (s.bitCount > 0) unread -= 1;
    if (s.bitCount > 8) unread -= 1;
    // Reading that ran past the end of the data consumed every byte read.
    if (unread < 0) unread = 0;
    return c.source.position - uint64_t(unread);
}

void initOutput(DecodeContext& c) {
    StreamState& s = c.stream;
    // Only the bytes that the last entry left in the history need clearing.
    std::memset(s.outputHistory + historySize - s.historyFilled, 0, s.historyFilled);
    s.historyFilled = 0;
    s.outPos = s.outputWindow;
    s.outLimit = s.outputWindow + outputWindowSize;
}

ResultCode putBytes(DecodeContext& c, const uint8_t* src, uint16_t count) {
    StreamState& s = c.stream;
    while (count != 0) {
        size_t room = size_t(s.outLimit - s.outPos);
        uint16_t n = count < room ? count : uint16_t(room);
        std::memcpy(s.outPos, src, n);
        s.outPos += n;
        src += n;
        count = uint16_t(count - n);
        if (s.outPos == s.outLimit) {
            ResultCode rc = flushOutput(c);
            if (rc != ResultCode::Ok) return rc;
        }
    }
    return ResultCode::Ok;
}

ResultCode flushOutput(DecodeContext& c) {
    StreamState& s = c.stream;
    const uint32_t n = uint32_t(s.outPos - s.outputWindow);
    s.crc = crc32Update(s.outputWindow, n, s.crc);
    s.outPos = s.outputWindow;
    ResultCode rc = sinkWrite(c.sink, s.outputWindow, n);
    if (n >= uint32_t(historySize)) {
        std::memcpy(s.outputHistory, s.outputWindow + n - historySize, historySize);
        s.historyFilled = historySize;
    } else if (n > 0) {
        // The filled part moves back by n; the zeros before it stay zeros.
        const uint32_t kept = s.historyFilled < historySize - n ? s.historyFilled : historySize - n;
        std::memmove(s.outputHistory + historySize - n - kept, s.outputHistory + historySize - kept, kept);
        std::memcpy(s.outputHistory + historySize - n, s.outputWindow, n);
        s.historyFilled = kept + n;
    }
    return rc;
}

ResultCode copyMatch(DecodeContext& c, uint32_t distance, uint32_t length) {
    StreamState& s = c.stream;
    while (length != 0) {
        uint8_t* out = s.outPos;
        const uint8_t* from = out - distance;
        uint32_t run = uint32_t(s.outLimit - out);
        if (run > length) run = length;
        if (distance >= run) {
            std::memcpy(out, from, run);
        } else if (distance == 1) {
            std::memset(out, *from, run);
        } else {
            // Each byte after the one it may repeat.
            for (uint32_t i = 0; i < run; ++i) out[i] = from[i];
        }
        s.outPos = out + run;
        length -= run;
        if (s.outPos == s.outLimit) {
            ResultCode rc = flushOutput(c);
            if (rc != ResultCode::Ok) return rc;
        }
    }
    return ResultCode::Ok;
}

}  // namespace ombrex

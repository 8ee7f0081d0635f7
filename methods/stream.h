// Compressed input (the bit reader) and the output window over streamState.
// Bits are delivered least significant first from 16-bit little-endian words,
// at most 16 at a time.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "methods/stream_state.h"

namespace ombrex {

// mask[k] = 2^k - 1 for k = 0 to 16.
extern const uint16_t bitMask[17];

inline uint16_t wordAt(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// First fill, once per entry: the method may read count compressed bytes.
ResultCode initInput(uint32_t count);
// Moves the unconsumed word to the start and reads more; called when readPos
// has reached inputLimit.
ResultCode refillInput();
// Reads count bits (0 to 32767) in pieces of at most 16, one per element.
ResultCode readBits(uint16_t* dest, uint16_t count);
// Reads one piece of count bits (0 to 16).
ResultCode readShortBits(uint16_t* dest, uint8_t count);
// Skips to a byte boundary and copies count raw bytes.
ResultCode readAlignedBytes(uint8_t* dest, uint16_t count);
// Gives the bytes read ahead but not consumed back to the archive by a seek.
ResultCode returnUnreadInput();

// Empties the output window.
void initOutput();
// Appends count (at least 1) bytes, flushing whenever the window fills.
ResultCode putBytes(const uint8_t* src, uint16_t count);
// Folds the filled part into crc and writes it (a write of 0 bytes too).
ResultCode flushOutput();

// Stores one byte in the output window, flushing when it becomes full.
inline ResultCode putByte(uint8_t b) {
    StreamState& s = streamState;
    *s.outPos++ = b;
    if (s.outPos == s.outLimit) return flushOutput();
    return ResultCode::Ok;
}

}  // namespace ombrex

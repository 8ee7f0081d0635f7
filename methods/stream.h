// Compressed input (the bit reader) and the output window over a decoding
// context's stream. Bits are delivered least significant first from 16-bit
// little-endian words, at most 16 at a time.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "methods/decode_context.h"

namespace ombrex {

// mask[k] = 2^k - 1 for k = 0 to 16.
extern const uint16_t bitMask[17];

inline uint16_t wordAt(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// First fill, once per entry: the method may read count compressed bytes.
ResultCode initInput(DecodeContext& c, uint64_t count);
// The bytes of the entry's compressed data that a method reads: the
// compressed size, less the 12-byte encryption header that it counts for an
// encrypted entry (read before the method starts).
uint64_t methodDataSize(const DecodeContext& c);
// Moves the unconsumed word to the start and reads more; called when readPos
// has reached inputLimit. A reader that has gone a whole word past the end of
// the data and needs more gets CrcError: the data ran out.
ResultCode refillInput(DecodeContext& c);
// Moves the last `keep` valid bytes (at most 16) to the start of the buffer and
// reads more after them: for a reader that holds every byte before them in a
// bit buffer of its own. readPos goes to the start, inputLimit after the new
// bytes; bitCount and bitBuffer are left to the caller.
ResultCode refillKeeping(DecodeContext& c, uint32_t keep);
// Reads count bits (0 to 32767) in pieces of at most 16, one per element.
ResultCode readBits(DecodeContext& c, uint16_t* dest, uint16_t count);
// Reads one piece of count bits (0 to 16).
ResultCode readShortBits(DecodeContext& c, uint16_t* dest, uint8_t count);
// Skips to a byte boundary and copies count raw bytes.
ResultCode readAlignedBytes(DecodeContext& c, uint8_t* dest, uint16_t count);
// The bytes of the source that the reader has consumed: those read from it
// less those read ahead and not yet taken. Where the next entry's reader of
// the same data would start.
uint64_t inputConsumed(const DecodeContext& c);

// Empties the output window and zeroes the history before it.
void initOutput(DecodeContext& c);
// Appends count (at least 1) bytes, flushing whenever the window fills.
ResultCode putBytes(DecodeContext& c, const uint8_t* src, uint16_t count);
// Folds the filled part into crc and writes it (a write of 0 bytes too); its
// last bytes become the history.
ResultCode flushOutput(DecodeContext& c);
// Appends `length` bytes copied from `distance` (1 to historySize) behind
// outPos, byte by byte in effect (a byte written earlier in the same copy is
// read again when the source reaches it), flushing whenever the window fills.
// Before the entry's first byte the history reads as zeros.
ResultCode copyMatch(DecodeContext& c, uint32_t distance, uint32_t length);

// Stores one byte in the output window, flushing when it becomes full.
inline ResultCode putByte(DecodeContext& c, uint8_t b) {
    StreamState& s = c.stream;
    *s.outPos++ = b;
    if (s.outPos == s.outLimit) return flushOutput(c);
    return ResultCode::Ok;
}

}  // namespace ombrex

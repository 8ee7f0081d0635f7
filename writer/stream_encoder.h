// The writer's compressing methods fed in pieces: an entry's data passes
// through in blocks, so that a file of any size is compressed in a bounded
// amount of memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "writer/zip_writer.h"

namespace ombrex::writer {

struct EncoderState;

struct StreamEncoder {
    uint16_t method = 0;  // the ZIP method of what comes out
    uint16_t flags = 0;   // the general purpose bits that it needs (level, LZMA's end marker)
    EncoderState* state = nullptr;
};

// Starts mode at level (Deflate, Deflate64, BZip2 or Lzma; Deflate through
// zlib, whose levels end at 9). Refused with a reason when the build has no
// encoder for it.
bool encoderBegin(StreamEncoder* encoder, Mode mode, int level, std::string* error);
// Compresses size bytes, the last of the data when last is set, and appends
// what the encoder gives out to *out.
bool encoderPut(StreamEncoder* encoder, const uint8_t* data, size_t size, bool last, std::string* out,
                std::string* error);
// Releases the encoder, finished or not.
void encoderEnd(StreamEncoder* encoder);

// The deflate level in bits 1 and 2 of the flags, as zip tools note it.
uint16_t levelFlags(int level);

}  // namespace ombrex::writer

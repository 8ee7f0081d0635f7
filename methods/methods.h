// The decompression routines. Each decodes one entry through the decoding
// context that the driver prepared for it and returns a ResultCode.
#pragma once
#include <cstdint>

#include "common/result_code.h"

namespace ombrex {

struct DecodeContext;

ResultCode copyStored(DecodeContext& c);            // method 0
ResultCode inflate(DecodeContext& c);               // method 8
ResultCode inflate64(DecodeContext& c);             // method 9, Deflate64
ResultCode explode(DecodeContext& c);               // method 6
ResultCode unshrink(DecodeContext& c);              // method 1
ResultCode unreduce(DecodeContext& c, int factor);  // methods 2 to 5, factor = method - 1
ResultCode bunzip2(DecodeContext& c);               // method 12
ResultCode unlzma(DecodeContext& c);                // method 14
ResultCode unppmd(DecodeContext& c);                // method 98, PPMd variant I
ResultCode unxz(DecodeContext& c);                  // method 95, XZ
ResultCode unzstd(DecodeContext& c);                // method 93, Zstandard (and 20, its earlier number)

// The most memory that bunzip2, unlzma, unppmd, unxz and unzstd take for an entry of `size`
// bytes whose data begins with head[0..got): read from the same header the
// routine reads. A header that the routine refuses or rejects at once takes
// none of it.
uint64_t bunzip2Memory(const uint8_t* head, uint32_t got, uint64_t size);
uint64_t unlzmaMemory(const uint8_t* head, uint32_t got, uint64_t size);
uint64_t unppmdMemory(const uint8_t* head, uint32_t got, uint64_t size);
uint64_t unxzMemory(const uint8_t* head, uint32_t got, uint64_t size);
uint64_t unzstdMemory(const uint8_t* head, uint32_t got, uint64_t size);

// The name of an XZ filter by its id, or null for an id without one.
const char* xzFilterName(uint64_t id);

}  // namespace ombrex

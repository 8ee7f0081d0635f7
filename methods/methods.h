// The decompression routines. Each works on streamState, prepared by the
// driver for one entry, and returns a ResultCode.
#pragma once
#include <cstdint>

#include "common/result_code.h"

namespace ombrex {

// BZip2's blocks in flight at most (one a processor): each takes 5 bytes per
// byte of the stream's block size. The Windows program keeps one.
#ifdef OMBREX_SIZE_BUILD
constexpr uint32_t bzip2BlocksInFlight = 1;
#else
constexpr uint32_t bzip2BlocksInFlight = 4;
#endif

ResultCode copyStored();              // method 0
ResultCode inflate();                // method 8
ResultCode inflate64();              // method 9, Deflate64
ResultCode explode();                // method 6
ResultCode unshrink();               // method 1
ResultCode unreduce(int factor);     // methods 2 to 5, factor = method - 1
ResultCode bunzip2();                // method 12
ResultCode unlzma();                 // method 14
ResultCode unppmd();                 // method 98, PPMd variant I

}  // namespace ombrex

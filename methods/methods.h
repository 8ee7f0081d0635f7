// The decompression routines. Each works on streamState, prepared by the
// driver for one entry, and returns a ResultCode.
#pragma once
#include "common/result_code.h"

namespace ombrex {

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

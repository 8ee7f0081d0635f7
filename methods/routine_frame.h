// What every decompression routine does around its decoding: the first fill
// of the input and the empty output window before it; the last flush and the
// final report after it; and the count of output against size and progress
// in between.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "methods/bit_cursor.h"
#include "methods/inline_step.h"
#include "methods/progress.h"

namespace ombrex {

// The first failure wins: `next` counts only when nothing failed before.
inline ResultCode keepFirst(ResultCode sofar, ResultCode next) {
    return sofar != ResultCode::Ok ? sofar : next;
}

// The last step of every routine, whatever happened before: the 100 percent
// report, whose cancel turns any result into Aborted.
inline ResultCode finishEntry(DecodeContext& c, ResultCode rc) {
    return reportProgress(c, 0) == progressCancel ? ResultCode::Aborted : rc;
}

// A routine's life:
//     RoutineFrame frame(c);
//     ResultCode rc = frame.open();
//     if (rc == ResultCode::Ok) rc = decode();
//     return frame.close(rc);
// close is right whether open failed, was never called or succeeded.
class RoutineFrame {
public:
    explicit RoutineFrame(DecodeContext& c) : c_(c) {}
    RoutineFrame(const RoutineFrame&) = delete;
    RoutineFrame& operator=(const RoutineFrame&) = delete;

    // The first fill of the entry's compressed data (methodDataSize bytes) and
    // an empty output window with a zeroed history; the fill's failure.
    ResultCode open();
    // After a successful open: the last flush, counting only when nothing
    // failed before. Then the final report.
    ResultCode close(ResultCode rc);

private:
    DecodeContext& c_;
    bool streaming_ = false;
};

// Counts `produced` bytes of output against the bytes still to produce and the
// progress countdown; when the countdown runs out, stores the cursor (so that
// the stream state is current at the event), reports and takes the next
// countdown. False when the report asked to stop. The reader: a BitCursor
// or a BitBuffer.
template <class Reader>
OMBREX_STEP bool countOutput(DecodeContext& c, const Reader& in, int64_t* remaining, int32_t* budget,
                             uint32_t produced) {
    *remaining -= produced;
    *budget -= int32_t(produced);
    if (*budget > 0) return true;
    in.store();
    uint16_t next = reportProgress(c, *remaining);
    if (next == progressCancel) return false;
    *budget = next;
    return true;
}

}  // namespace ombrex

// What every decompression routine does around its decoding: the ring window,
// the first fill of the input and the empty output window before it; the last
// flush, the return of unread input, the release of the window and the final
// report after it; and the count of output against size and progress in between.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "methods/bit_cursor.h"
#include "methods/progress.h"
#include "methods/ring_window.h"

namespace ombrex {

// The first failure wins: `next` counts only when nothing failed before.
inline ResultCode keepFirst(ResultCode sofar, ResultCode next) {
    return sofar != ResultCode::Ok ? sofar : next;
}

// The last step of every routine, whatever happened before: the 100 percent
// report, whose cancel turns any result into Aborted.
inline ResultCode finishEntry(ResultCode rc) {
    return reportProgress(0) == progressCancel ? ResultCode::Aborted : rc;
}

// A routine's life:
//     RoutineFrame frame;
//     ResultCode rc = frame.open(ringSize);
//     if (rc == ResultCode::Ok) rc = decode(frame.window);
//     return frame.close(rc);
// close is right whether open failed, was never called or succeeded.
class RoutineFrame {
public:
    RoutineFrame() = default;
    RoutineFrame(const RoutineFrame&) = delete;
    RoutineFrame& operator=(const RoutineFrame&) = delete;

    // A zero-filled ring of ringSize bytes (a power of two; 0: none), then the
    // first fill of the entry's compressed input and an empty output window.
    // NoMemory, or the fill's failure.
    ResultCode open(uint32_t ringSize);
    // After a successful open: the last flush and the unread input given back,
    // each counting only when nothing failed before. Then the ring released
    // and the final report.
    ResultCode close(ResultCode rc);

    RingWindow window{};

private:
    bool streaming_ = false;
};

// Counts `produced` bytes of output against the bytes still to produce and the
// progress countdown; when the countdown runs out, stores the cursor (so that
// the stream state is current at the event), reports and takes the next
// countdown. False when the report asked to stop.
[[gnu::always_inline]] inline bool countOutput(const BitCursor& in, int64_t* remaining, int32_t* budget,
                                               uint32_t produced) {
    *remaining -= produced;
    *budget -= int32_t(produced);
    if (*budget > 0) return true;
    in.store();
    int64_t left = *remaining;
    uint16_t next = reportProgress(left > INT32_MAX ? INT32_MAX : int32_t(left));
    if (next == progressCancel) return false;
    *budget = next;
    return true;
}

}  // namespace ombrex

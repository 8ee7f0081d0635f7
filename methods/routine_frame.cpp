/*
 * Sets up a routine's streams before decoding and winds them up afterwards.
 */
#include "methods/routine_frame.h"

#include "methods/stream.h"

namespace ombrex {

ResultCode RoutineFrame::open() {
    ResultCode rc = initInput(methodDataSize());
    if (rc != ResultCode::Ok) return rc;
    initOutput();
    streaming_ = true;
    return ResultCode::Ok;
}

ResultCode RoutineFrame::close(ResultCode rc) {
    if (streaming_) {
        // Both calls run even when rc is already a failure; keepFirst only discards their results.
        rc = keepFirst(rc, flushOutput());
        rc = keepFirst(rc, returnUnreadInput());
        streaming_ = false;
    }
    return finishEntry(rc);
}

}  // namespace ombrex

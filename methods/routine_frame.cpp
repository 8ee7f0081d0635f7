/*
 * Brackets a routine's decoding: streaming_ is set once open has prepared both input and output,
 * and close flushes only then.
 */
#include "methods/routine_frame.h"

#include "methods/stream.h"

namespace ombrex {

ResultCode RoutineFrame::open() {
    ResultCode rc = initInput(c_, methodDataSize(c_));
    if (rc != ResultCode::Ok) return rc;
    initOutput(c_);
    streaming_ = true;
    return ResultCode::Ok;
}

ResultCode RoutineFrame::close(ResultCode rc) {
    if (streaming_) {
        // The flush runs even when decoding failed; keepFirst then preserves the earlier failure.
        rc = keepFirst(rc, flushOutput(c_));
        streaming_ = false;
    }
    return finishEntry(c_, rc);
}

}  // namespace ombrex

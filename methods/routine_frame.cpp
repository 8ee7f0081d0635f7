#include "methods/routine_frame.h"

#include "methods/stream.h"
#include "platform/platform.h"

namespace ombrex {

ResultCode RoutineFrame::open(uint32_t ringSize) {
    if (ringSize != 0) {
        window.bytes = static_cast<uint8_t*>(platform::allocZeroed(ringSize));
        if (!window.bytes) return ResultCode::NoMemory;
        window.mask = ringSize - 1;
        window.pos = 0;
    }
    ResultCode rc = initInput(streamState.compressedSize);
    if (rc != ResultCode::Ok) return rc;
    initOutput();
    streaming_ = true;
    return ResultCode::Ok;
}

ResultCode RoutineFrame::close(ResultCode rc) {
    if (streaming_) {
        rc = keepFirst(rc, flushOutput());
        rc = keepFirst(rc, returnUnreadInput());
        streaming_ = false;
    }
    if (window.bytes) platform::freeMemory(window.bytes);
    window = RingWindow{};
    return finishEntry(rc);
}

}  // namespace ombrex

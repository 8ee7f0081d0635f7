// Progress accounting: the step between two percent events and the events
// themselves.
#include "methods/progress.h"

#include <atomic>

#include "methods/stream_state.h"

namespace ombrex {

namespace {
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop is set from signal handlers");
}  // namespace

void requestStop() { stopFlag.store(true, std::memory_order_relaxed); }
void clearStop() { stopFlag.store(false, std::memory_order_relaxed); }
bool stopRequested() { return stopFlag.load(std::memory_order_relaxed); }

OMBREX_PER_THREAD uint16_t progressStep;
OMBREX_PER_THREAD ProgressCallback progressCallback;
OMBREX_PER_THREAD const EntryRecord* currentEntry;
OMBREX_PER_THREAD EventRecorder eventRecorder;
OMBREX_PER_THREAD void* eventRecorderContext;
#ifdef OMBREX_DECODE_AHEAD
OMBREX_PER_THREAD bool entryBeginStopped;
#endif

int sendEvent(int code, int detail) {
    if (stopRequested()) return 1;
    if (eventRecorder) return eventRecorder(eventRecorderContext, code, detail);
    if (!progressCallback) return 0;
    return progressCallback(currentEntry, code, detail);
}

uint16_t beginEntryProgress() {
    // About one per cent of the entry, at least 1000 and at most 32767 bytes.
    uint64_t size = streamState.uncompressedSize;
    if (size >= 3276700)
        progressStep = 32767;
    else
        progressStep = uint16_t(size / 100 < 1000 ? 1000 : size / 100);
#ifdef OMBREX_DECODE_AHEAD
    if (entryBeginStopped) {
        entryBeginStopped = false;
        progressStep = progressCancel;
        return progressStep;
    }
#endif
    if (sendEvent(event::EntryBegin, 0) != 0) progressStep = progressCancel;
    return progressStep;
}

int progressPercent(int64_t remaining, uint64_t total) {
    // More than everything produced (a last item written whole past the end)
    // counts as complete.
    if (total == 0 || remaining <= 0) return 100;
    if (uint64_t(remaining) >= total) return 0;
    // remaining * 100 fits in 64 bits for any size a file can have.
    uint64_t share = (uint64_t(remaining) * 100 + total - 1) / total;
    return int(100 - share);
}

uint16_t reportProgress(int64_t remaining) {
    int percent = progressPercent(remaining, streamState.uncompressedSize);
    if (sendEvent(percent, 0) != 0) progressStep = progressCancel;
    return progressStep;
}

}  // namespace ombrex

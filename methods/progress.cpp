// Progress accounting: the step between two percent events and the events
// themselves.
#include "methods/progress.h"

#include <atomic>

namespace ombrex {

namespace {
// The one state of this layer that is the process's own: a signal reaches no
// decoding context.
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop is set from signal handlers");
}  // namespace

void requestStop() { stopFlag.store(true, std::memory_order_relaxed); }
void clearStop() { stopFlag.store(false, std::memory_order_relaxed); }
bool stopRequested() { return stopFlag.load(std::memory_order_relaxed); }

uint16_t beginEntryProgress(DecodeContext& c) {
    ProgressBudget& p = c.progress;
    // About one per cent of the entry, at least 1000 and at most 32767 bytes.
    uint64_t size = c.stream.uncompressedSize;
    if (size >= 3276700)
        p.step = 32767;
    else
        p.step = uint16_t(size / 100 < 1000 ? 1000 : size / 100);
    if (p.beginStopped) {
        p.beginStopped = false;
        p.step = progressCancel;
        return p.step;
    }
    if (stopRequested() || (p.observer && !p.observer->entryBegin())) p.step = progressCancel;
    return p.step;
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

uint16_t reportProgress(DecodeContext& c, int64_t remaining) {
    ProgressBudget& p = c.progress;
    int percent = progressPercent(remaining, c.stream.uncompressedSize);
    if (stopRequested() || (p.observer && !p.observer->progress(percent))) p.step = progressCancel;
    return p.step;
}

}  // namespace ombrex

// Progress accounting of an entry's decoding: the step between two percent
// events, and the events themselves, told to the context's observer.
#pragma once
#include <cstdint>

#include "methods/decode_context.h"

namespace ombrex {

struct EntryRecord;

// A callback for a routine run on its own, outside a run of the driver (the
// tests' and the fuzz targets' runs adapt it to a DecodeObserver): (entry,
// code, detail) -> 0 to go on, anything else to stop.
using ProgressCallback = int (*)(const EntryRecord* entry, int code, int detail);

// The event code that is no percentage: (-1, 0), the routine announces its
// entry. The driver's own events go to the run's observer
// (engine/extract_observer.h), never through here.
namespace event {
constexpr int EntryBegin = -1;
}  // namespace event

// Computes the step for the entry's uncompressed size and tells the observer
// that the entry begins.
uint16_t beginEntryProgress(DecodeContext& c);
// Tells the percentage for `remaining` bytes still to produce (a negative
// count reads as nothing remaining).
uint16_t reportProgress(DecodeContext& c, int64_t remaining);
// The exact share written, rounded down: 100 - ceil(100 * remaining / total);
// 100 when total is 0 or remaining is 0 or below.
int progressPercent(int64_t remaining, uint64_t total);

// The stop of the whole process (a signal, Ctrl-C): one flag that every
// routine in flight, on any thread, meets at its next event, about every
// 32 KiB of its output; once it is set no observer is told anything and
// every event answers stop. requestStop is safe in a signal handler and in a
// console control handler; clearStop readies the next run.
void requestStop();
void clearStop();
bool stopRequested();

}  // namespace ombrex

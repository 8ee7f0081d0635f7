// Progress accounting and the events of a routine: its begin and its
// percentages.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace ombrex {

struct EntryRecord;

// The callback of a routine run on its own, outside a run of the driver:
// (entry, code, detail) -> 0 to go on, anything else to stop. entry is
// currentEntry.
using ProgressCallback = int (*)(const EntryRecord* entry, int code, int detail);

// The event code that is no percentage: (-1, 0), the routine announces its
// entry. The driver's own events go to the run's observer
// (engine/extract_observer.h), never through here.
namespace event {
constexpr int EntryBegin = -1;
}  // namespace event

// The value of progressStep that marks a stop request.
constexpr uint16_t progressCancel = 65535;

// Bytes between two percent events of the current entry, or progressCancel.
extern OMBREX_PER_THREAD uint16_t progressStep;
// The callback of routines run on their own, or null.
extern OMBREX_PER_THREAD ProgressCallback progressCallback;
// The entry passed with every event to that callback.
extern OMBREX_PER_THREAD const EntryRecord* currentEntry;
// The engine's receiver of the events of this thread's routines during a run
// (engine/routine_events.h); when set, it takes them instead of the callback,
// and its answer counts as the callback's.
using EventRecorder = int (*)(void* context, int code, int detail);
extern OMBREX_PER_THREAD EventRecorder eventRecorder;
extern OMBREX_PER_THREAD void* eventRecorderContext;
#ifdef OMBREX_DECODE_AHEAD
// Set when the EntryBegin event of the entry a routine is about to decode has
// been sent already and answered with a stop (a replay that could not go on,
// see engine/decode_ahead.h): the routine's beginEntryProgress sends nothing,
// takes the stop and clears it.
extern OMBREX_PER_THREAD bool entryBeginStopped;
#endif

// Computes the step for streamState.uncompressedSize and sends EntryBegin.
uint16_t beginEntryProgress();
// Sends the percent event for `remaining` bytes still to produce (a negative
// count reads as nothing remaining).
uint16_t reportProgress(int64_t remaining);
// The exact share written, rounded down: 100 - ceil(100 * remaining / total);
// 100 when total is 0 or remaining is 0 or below.
int progressPercent(int64_t remaining, uint64_t total);
// Sends (code, detail) to the receiver or the callback; returns its answer
// (0 without either). Once a stop is requested it sends nothing and answers
// 1, on every thread.
int sendEvent(int code, int detail);

// The stop of the whole process (a signal, Ctrl-C): one flag that every
// routine in flight, on any thread, meets at its next event, about every
// 32 KiB of its output. requestStop is safe in a signal handler and in a
// console control handler; clearStop readies the next run.
void requestStop();
void clearStop();
bool stopRequested();

}  // namespace ombrex

// Progress accounting and the event callback of a run.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace ombrex {

struct EntryRecord;

// The callback: (entry, code, detail) -> 0 to go on, anything else to stop.
// entry is the catalogue's entry that the event is about.
using ProgressCallback = int (*)(const EntryRecord* entry, int code, int detail);

// Event codes and details.
namespace event {
constexpr int EntryBegin = -1;        // (-1, 0)
constexpr int EntryDone = -1;         // (-1, -1)
constexpr int AskOverwrite = -2;      // (-2, 0)
constexpr int EntryCrcFailed = -2;    // (-2, -2)
constexpr int EntryBadPassword = -3;  // (-3, -3)
constexpr int EntrySkipped = -4;      // (-4, -4)
// The callback's answer to AskOverwrite that lets the file there be replaced
// (any other non-zero answer stops the run; 0 keeps the file unless the
// callback has removed it). The file is replaced once the entry is complete
// and checked.
constexpr int ReplaceAnswer = 0x52504C;
}  // namespace event

// The value of progressStep that marks a stop request.
constexpr uint16_t progressCancel = 65535;

// Bytes between two percent events of the current entry, or progressCancel.
extern OMBREX_PER_THREAD uint16_t progressStep;
// The callback of the current run, or null; set at the start of every run.
extern OMBREX_PER_THREAD ProgressCallback progressCallback;
// The entry passed with every event.
extern OMBREX_PER_THREAD const EntryRecord* currentEntry;
#ifdef OMBREX_DECODE_AHEAD
// A routine that runs ahead of the driver (engine/decode_ahead.h) hands its
// events to this recorder, when set, instead of the callback; its answer
// counts as the callback's.
using EventRecorder = int (*)(void* context, int code, int detail);
extern OMBREX_PER_THREAD EventRecorder eventRecorder;
extern OMBREX_PER_THREAD void* eventRecorderContext;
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
// Sends (code, detail) to the callback; returns its answer (0 without callback).
int sendEvent(int code, int detail);

}  // namespace ombrex

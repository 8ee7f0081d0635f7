// Finishing output files on worker threads. The driver decodes a new file's
// entry into memory and hands the open file to the finisher, which writes,
// dates and closes it while the driver goes on with the next entries; every
// event and question is still the driver's, in the entries' order. The files'
// data is written in that order too, one after the other (a file that the
// driver writes as it decodes waits for the files handed before it), so that
// a full disk fails at the file where it fails in turn.
//
// An entry is told done once it is decoded and checked and its file is
// created: what the finisher does after that (a write, a close) can still
// fail. The driver looks for such a failure before each entry and at the
// run's end; the run then ends with that failure, as it ends when the file is
// finished in turn, and the files of that entry and of every entry handed
// over after it are removed: nothing of a later entry stays.
//
// Memory: the output in the finisher's hands counts in decoding ahead's one
// budget (engine/decode_ahead.h). An entry whose output would not fit it, or
// is larger than aheadKeptMost, is written by the driver as it is decoded; the
// finisher then only dates and closes its file.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "methods/decode_context.h"

namespace ombrex {

constexpr uint32_t maxFinishers = 4;
// Files in the finisher's hands at most, each holding its handle.
constexpr uint32_t finisherHandsMost = 64;

// Worker threads for the runs that follow: 0 finishes every file in turn,
// on the driver's thread. Without a call: one for each processor beyond the
// first, at least one (a close that waits for a scanner takes no processor),
// at most maxFinishers.
void setOutputFinishers(uint32_t threads);

// Dates an output file from its entry when `stamp` is given, and closes it:
// the close's result. The one place where a file of a run is finished.
ResultCode closeOutput(FileHandle file, const EntryRecord& entry, bool stamp);

struct OutputJob;

// The driver's steps, in a run that writes files. finisherTake for a new file
// of `entry`, created at `path` and open as `file`, before its entry is
// decoded: the job, with the kept output that the entry's sink takes, or null
// when the file is finished in turn (no worker). It waits while the
// finisher's hands are full, and for room in the budget while files in hand
// hold what would make it. Then finisherHand once the entry is decoded and
// checked (the job, its handle and its output are the finisher's), or
// finisherDrop when it failed (the handle is the driver's again, to close and
// delete).
OutputJob* finisherTake(const EntryRecord& entry, FileHandle file, const char* path);
KeptOutput* finisherOutput(OutputJob* job);
void finisherHand(OutputJob* job);
void finisherDrop(OutputJob* job);

// The failure of a file handed over, the first in their order; Ok while none.
ResultCode finisherFailure();
// Waits until every file handed over is finished, before the driver looks at
// or replaces a file that may be one of them; their first failure, or Ok.
ResultCode finisherWait();
// At the run's end: waits for every file, removes those from the first that
// failed on, ends the workers; that failure, or Ok.
ResultCode finisherEnd();

}  // namespace ombrex

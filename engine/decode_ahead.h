// Decoding ahead. While the driver works on one entry, entries after it are
// decoded on other threads (in the tools a pool of workers, each with its own
// context; in the stub a thread for each job), each into the output it would
// have written and the events it would have sent. When the
// driver comes to such an entry it sends those events and writes that output
// in their order, in place of running the routine, and answers the events
// as they go: a caller sees what it sees when every entry is decoded in turn.
//
// Only entries that nothing asks about before their data is decoded go
// ahead: files not encrypted, of a method that the method table sends ahead
// and of at least the size it names for it (BZip2, LZMA and PPMd from 256 KiB;
// the faster methods from 4 MiB, one at a time and only when extracting; when
// extracting, of at most aheadKeptMost, whose output is held until its turn),
// with a local header that agrees. In the tools, when extracting, the smaller
// entries of the faster methods go ahead too, up to windowMost jobs in flight:
// such a small job checks its local header on its worker (the driver takes
// what it found), and waits in the queue until enough of them gather, since
// waking a worker costs more than one small entry's work; one that no worker
// has taken when its turn comes is decoded in turn.
// What a job could not decode cleanly (memory, a read, a record it could
// not keep) is decoded again in turn, as if it had never gone ahead; an
// entry the driver skips drops its job.
//
// Memory: the jobs in flight and the output that waits in the finisher's
// hands for its file (engine/output_finisher.h) take aheadMemory at most
// together: one budget, counted for both. A job counts the most that its
// decoder can ask for (what its method reads from the entry's header, see the
// method table), its context, its events (16 bytes each, about one per 32 KiB
// of output) and, when extracting, its output; the small jobs count the
// workers' contexts and tables once, from the first of them; beside them the
// driver's own entry, as ever. A job that would take more than aheadMemory
// alone never goes ahead.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "methods/decode_context.h"
#include "platform/platform.h"

namespace ombrex {

constexpr uint32_t maxAheadThreads = 4;
// Jobs in flight at most in the tools: queued, being decoded, or decoded and
// waiting for their turn (no more than the threads of them large).
constexpr uint32_t windowMost = 64;
constexpr uint64_t aheadKeptMost = 16 * 1024 * 1024;
// The most memory the jobs in flight may take together (see jobMemory).
constexpr uint64_t aheadMemory = 128 * 1024 * 1024;

// Threads for the runs that follow: 0 turns decoding ahead off. leastBytes,
// when given, replaces the method table's sizes for every method, and memory
// aheadMemory (tests send small entries ahead, within small budgets; the
// budget holds for the finisher's output too, with or without threads here).
// Without a call: one thread for each processor beyond the first, at most
// maxAheadThreads.
void setDecodeAhead(uint32_t threads, uint64_t leastBytes = 0, uint64_t memory = aheadMemory);

// The driver's steps. aheadBegin at the start of a run; aheadLook before the
// driver takes `current`, the index-th entry of the list (drops the jobs of
// entries before it, starts jobs after it); aheadReplay in place of the
// routine of `entry`: true when it went ahead, with its events sent, its
// output written to c's sink, c's crc and refusal as the routine leaves them
// and *rc what it returns (the events go to c's observer); aheadEnd at the end.
void aheadBegin(const Archive& archive, bool testOnly, bool allEntries);
void aheadLook(EntryRecord* current, uint32_t index);
// In place of the driver's check of `entry`'s local header: true when a small
// job checked it cleanly, with what catalogueLocalHeader gives (*times: the
// entry's, with the local header's added); false when the driver checks it.
// The stub sends no small jobs ahead.
#if defined(OMBREX_SIZE_BUILD)
inline bool aheadLocalHeader(const EntryRecord*, uint64_t*, EntryProblem*, ExactTimes*) { return false; }
#else
bool aheadLocalHeader(const EntryRecord* entry, uint64_t* dataOffset, EntryProblem* problem, ExactTimes* times);
#endif
bool aheadReplay(DecodeContext& c, const EntryRecord* entry, ResultCode* rc);
void aheadEnd();
// Entries of the last run whose turn replayed what went ahead.
uint32_t aheadReplayCount();

// The one budget, from any thread: aheadMemoryTake takes bytes of it, or
// nothing and false when they would pass it; aheadMemoryGive gives them back.
bool aheadMemoryTake(uint64_t bytes);
void aheadMemoryGive(uint64_t bytes);
// What is left of it now.
uint64_t aheadMemoryLeft();

}  // namespace ombrex

// Decoding ahead. While the driver works on one entry, entries after it that
// take a while to decode are decoded on threads of their own, each into the
// output it would have written and the events it would have sent. When the
// driver comes to such an entry it sends those events and writes that output
// in their order, in place of running the routine, and answers the events
// as they go: a caller sees what it sees when every entry is decoded in turn.
//
// Only entries that nothing asks about before their data is decoded go
// ahead: BZip2, LZMA and PPMd files (the slow methods), not encrypted, of at
// least aheadLeastBytes (when extracting, of at most aheadKeptMost, whose
// output is held until its turn), with a local header that agrees.
// What a job could not decode cleanly (memory, a read, a record it could
// not keep) is decoded again in turn, as if it had never gone ahead; an
// entry the driver skips drops its job.
//
// Memory: the jobs in flight take aheadMemory at most together, counting
// the most that each one's decoder can ask for (what its method reads from
// the entry's header, see bunzip2Memory), its events (16 bytes each, about
// one per 32 KiB of output) and, when extracting, its output; beside them
// the driver's own entry, as ever. A job that would take more than
// aheadMemory alone never goes ahead.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "platform/platform.h"

namespace ombrex {

constexpr uint32_t maxAheadThreads = 4;
constexpr uint64_t aheadLeastBytes = 256 * 1024;
constexpr uint64_t aheadKeptMost = 16 * 1024 * 1024;
// The most memory the jobs in flight may take together (see jobMemory).
constexpr uint64_t aheadMemory = 128 * 1024 * 1024;

#ifdef OMBREX_DECODE_AHEAD

// Threads for the runs that follow: 0 turns decoding ahead off. leastBytes
// replaces aheadLeastBytes and memory aheadMemory (tests send small entries
// ahead, within small budgets). Without a call: one thread for each
// processor beyond the first, at most maxAheadThreads.
void setDecodeAhead(uint32_t threads, uint64_t leastBytes = aheadLeastBytes, uint64_t memory = aheadMemory);

// The driver's steps. aheadBegin at the start of a run; aheadLook before the
// driver takes `current`, the index-th entry of the list (drops the jobs of
// entries before it, starts jobs after it); aheadReplay in place of the
// routine of `entry`: true when it went ahead, with its events sent, its
// output written to streamState.outputFile, streamState.crc and lastRefusal
// as the routine leaves them and *rc what it returns; aheadEnd at the end.
void aheadBegin(const Archive& archive, bool testOnly, bool allEntries);
void aheadLook(EntryRecord* current, uint32_t index);
bool aheadReplay(const EntryRecord* entry, ResultCode* rc);
void aheadEnd();
// Entries of the last run whose turn replayed what went ahead.
uint32_t aheadReplayCount();

#else

inline void aheadBegin(const Archive&, bool, bool) {}
inline void aheadLook(EntryRecord*, uint32_t) {}
inline bool aheadReplay(const EntryRecord*, ResultCode*) { return false; }
inline void aheadEnd() {}

#endif

}  // namespace ombrex

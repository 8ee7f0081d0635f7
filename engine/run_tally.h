// What the events of a run tell beyond its result: the entries that the
// existing-file policy meant to leave alone, counted apart from those that
// failed.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"

namespace ombrex {

// Filled by a front end's callback, one run at a time.
struct RunTally {
    uint32_t kept = 0;                        // existing files kept by the policy
    ResultCode worstFailure = ResultCode::Ok;  // the most severe per-entry outcome that is no policy skip
};

// True when the engine skipped this entry only because the
// existing-file rules of UpdateNewer or FreshenOnly said so: an older or equal
// entry over an existing file, or, when freshening, a file that is missing.
bool skippedByUpdateRule(const char* destination, const EntryRecord& entry, uint32_t flags);

// Counts one per-entry outcome event (EntrySkipped, EntryCrcFailed or
// EntryBadPassword); keptByPolicy says that the skip was the policy's.
void tallyOutcome(RunTally* tally, int code, bool keptByPolicy);

// The run's result with the policy's skips taken out: a run whose only
// outcomes other than success were kept files ends Ok; otherwise the result
// stays the most severe outcome of the entries that were not kept.
ResultCode resultWithoutKept(ResultCode result, const RunTally& tally);

}  // namespace ombrex

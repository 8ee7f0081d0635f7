/*
 * Decides from options and file times whether the existing-file policy left an entry alone, and
 * gathers entry outcomes into a tally. resultWithoutKept reads that tally, so it belongs after the
 * run's last outcome has been counted.
 */
#include "engine/run_tally.h"

#include "engine/paths.h"

namespace ombrex {

bool skippedByUpdateRule(const ExtractOptions& options, const EntryRecord& entry) {
    bool freshen = options.existing == ExistingFiles::Freshen;
    if (options.testOnly || !(freshen || options.existing == ExistingFiles::Newer)) return false;
    uint8_t kind = uint8_t(entry.externalAttributes);
    if (kind & 0x18) return false;  // volume labels and folders are not files of the policy
    if (!options.includeHidden && (kind & 0x02)) return false;
    PathBuffer path;
    if (!path.text ||
        !formOutputPath(path.text, options.destination ? options.destination : "", entry.name, options.storedFolders))
        return false;
    uint16_t date = 0, time = 0;
    // With no file there, freshening skips the entry, while Newer does not.
    if (!findFileTime(path.text, &date, &time, nullptr)) return freshen;
    uint16_t entryDate = entry.modDate, entryTime = entry.modTime;
    // The time decides only between equal dates; an exact tie is not newer, so the entry counts as
    // skipped.
    bool entryNewer = entryDate > date || (entryDate == date && entryTime > time);
    return !entryNewer;
}

void tallyOutcome(RunTally* tally, OutcomeKind kind, bool keptByPolicy) {
    if (keptByPolicy) {
        ++tally->kept;
        return;
    }
    ResultCode outcome = kind == OutcomeKind::Skipped         ? ResultCode::Skipped
                         : kind == OutcomeKind::BadPassword ? ResultCode::BadPassword
                         : kind == OutcomeKind::Done        ? ResultCode::Ok
                                                            : ResultCode::CrcError;
    tally->worstFailure = moreSevere(tally->worstFailure, outcome);
}

ResultCode resultWithoutKept(ResultCode result, const RunTally& tally) {
    // Results that are not entry outcomes pass through unchanged, so kept files cannot hide them.
    return isEntryOutcome(result) && tally.kept > 0 ? tally.worstFailure : result;
}

}  // namespace ombrex

#include "engine/run_tally.h"

#include "engine/extract_driver.h"
#include "engine/paths.h"

namespace ombrex {

bool skippedByUpdateRule(const char* destination, const EntryRecord& entry, uint32_t flags) {
    bool freshen = (flags & ExtractFlags::FreshenOnly) != 0;
    if ((flags & ExtractFlags::TestOnly) || !(freshen || (flags & ExtractFlags::UpdateNewer))) return false;
    uint8_t kind = uint8_t(entry.externalAttributes);
    if (kind & 0x18) return false;  // volume labels and folders are not files of the policy
    if (!(flags & ExtractFlags::IncludeHidden) && (kind & 0x02)) return false;
    const char* name = entry.name;
    char path[pathBufferSize];
    if (!formOutputPath(path, destination ? destination : "", name,
                        (flags & ExtractFlags::UseStoredFolders) != 0))
        return false;
    uint16_t date = 0, time = 0;
    if (!findFileTime(path, &date, &time, nullptr)) return freshen;
    uint16_t entryDate = entry.modDate, entryTime = entry.modTime;
    bool entryNewer = entryDate > date || (entryDate == date && entryTime > time);
    return !entryNewer;
}

void tallyOutcome(RunTally* tally, int code, bool keptByPolicy) {
    if (keptByPolicy) {
        ++tally->kept;
        return;
    }
    ResultCode outcome = code == event::EntrySkipped       ? ResultCode::Skipped
                         : code == event::EntryCrcFailed   ? ResultCode::CrcError
                         : code == event::EntryBadPassword ? ResultCode::BadPassword
                                                           : ResultCode::Ok;
    tally->worstFailure = moreSevere(tally->worstFailure, outcome);
}

ResultCode resultWithoutKept(ResultCode result, const RunTally& tally) {
    return isEntryOutcome(result) && tally.kept > 0 ? tally.worstFailure : result;
}

}  // namespace ombrex

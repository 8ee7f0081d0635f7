#include "engine/existing_file.h"

#include "engine/paths.h"

namespace ombrex {

namespace {

// True when the entry's date and time are later than the file's, compared as
// unsigned 16-bit numbers, the date first.
bool entryIsNewer(uint16_t entryDate, uint16_t entryTime, uint16_t fileDate, uint16_t fileTime) {
    if (entryDate != fileDate) return entryDate > fileDate;
    return entryTime > fileTime;
}
// FileTimeToDosDateTime never gives month 15: this date marks a file whose
// time has no DOS form, which counts as older than any entry.
constexpr uint16_t noDosDate = 0xFFFF;

// Units of the exact times in a second.
constexpr uint64_t unitsPerSecond = 10000000;

// Looks the output file up. Returns whether it exists; *newer tells whether
// the entry is newer than it. A link entry meets what stands at its name
// itself: a link there that leads nowhere counts, as a file with no DOS time.
// An entry's exact time and the file's are both UTC: the entry is newer when
// it is later by a second or more, so that a file system that keeps whole
// seconds finds a file made from the entry as new as it. The MS-DOS time is
// compared as the look-up gives it.
bool existingFile(const char* path, const EntryRecord& entry, bool* newer) {
    if (uint64_t exact = entry.isSymlink() ? 0 : entry.times.time[modifiedTime]) {
        platform::FoundFile found;
        if (!fitsPathBuffer(path) || !platform::findFile(path, &found)) return false;
        *newer = exact >= found.modified + unitsPerSecond;
        return true;
    }
    uint16_t date = noDosDate, time = 0xFFFF;
    if (!findFileTime(path, &date, &time, nullptr) && !(entry.isSymlink() && isLinkPath(path))) return false;
    *newer = date == noDosDate || entryIsNewer(entry.modDate, entry.modTime, date, time);
    return true;
}


}  // namespace

ExistingFileDecision decideExistingFile(const ExtractOptions& options, const EntryRecord& entry,
                                        const char* outputPath, bool* mayExist) {
    using D = ExistingFileDecision;
    bool unused;
    bool& may = mayExist ? *mayExist : unused;
    may = true;
    if (options.testOnly) return D::Extract;
    if (!options.includeHidden && (entry.externalAttributes & 0x02)) return D::Skip;
    if (options.existing == ExistingFiles::Replace) return D::Extract;
    bool newer = false;
    bool exists = existingFile(outputPath, entry, &newer);
    may = exists;
    if (options.existing == ExistingFiles::Freshen) return exists && newer ? D::Extract : D::Skip;
    if (options.existing == ExistingFiles::Newer) return !exists || newer ? D::Extract : D::Skip;
    return exists ? D::Ask : D::Extract;
}

bool outputPathTaken(const char* path) {
    return findFileTime(path, nullptr, nullptr, nullptr) != 0 || isLinkPath(path);
}

}  // namespace ombrex

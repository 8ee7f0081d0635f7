#include "engine/output_stamp.h"

#include "common/zip_numbers.h"
#include "common/zip_records.h"

namespace ombrex {

namespace {

// The DOS attribute bits that a file takes.
constexpr uint32_t keptAttributes =
    dosAttribute::readOnly | dosAttribute::hidden | dosAttribute::system | dosAttribute::archive;
constexpr uint32_t readOnly = dosAttribute::readOnly;
// What a new file gets on POSIX before the umask, as it is created.
constexpr uint32_t createdMode = 0666;
constexpr uint32_t writeBits = 0222;
constexpr uint32_t ownerWrite = 0200;

}  // namespace

platform::FileStamp entryStamp(const EntryRecord& e, bool folder) {
    platform::FileStamp stamp = {};
    stamp.modified = e.times.time[modifiedTime];
    stamp.accessed = e.times.time[accessedTime];
    stamp.created = e.times.time[createdTime];
    // A DOS date with no file-time form leaves 0: the time of writing stays.
    if (!stamp.modified) (void)platform::localDosTime(e.modDate, e.modTime, &stamp.modified);
    stamp.mode = platform::keepMode;
    uint32_t unix = e.unixMode();
    uint32_t type = unix & unixModeBits::typeMask;
    uint32_t wanted = folder ? unixModeBits::folder : unixModeBits::regular;
    // Permission bits of none at all are taken for a writer that kept no
    // mode, rather than for a file that nobody may read.
    bool hasMode = (unix & unixModeBits::permissions) != 0 && (type == 0 || type == wanted);
    if (folder) {
        if (platform::unixModes && hasMode) stamp.mode = unix & unixModeBits::permissions;
        return stamp;
    }
    stamp.attributes = e.externalAttributes & keptAttributes;
    // A Unix file that its owner may not write is read-only on Windows too.
    if (hasMode && !(unix & ownerWrite)) stamp.attributes |= readOnly;
    if (!platform::unixModes) return stamp;
    if (hasMode) stamp.mode = unix & unixModeBits::permissions;
    if (stamp.attributes & readOnly)
        stamp.mode = (stamp.mode == platform::keepMode ? createdMode : stamp.mode) & ~writeBits;
    return stamp;
}

bool stampOutput(FileHandle file, const EntryRecord& entry) {
    if (file == noFile) return true;
    return platform::stampHandle(file, entryStamp(entry, false));
}

}  // namespace ombrex

// What an extracted file or folder takes from its entry once it is complete:
// its times, its DOS attributes and the permission bits of a Unix host.
#pragma once

#include "catalogue/catalogue.h"
#include "files/file_io.h"
#include "platform/platform.h"

namespace ombrex {

// The entry's stamp: its exact times (UTC) where its extra fields give them,
// else its MS-DOS time taken as local time; the read-only, hidden, system and
// archive bits of a file; on POSIX the permission bits (0777) of an entry
// made on a Unix or macOS host, never set-user-id, set-group-id or sticky,
// and a file without write bits where the DOS read-only bit is set.
platform::FileStamp entryStamp(const EntryRecord& entry, bool folder);
// Stamps the open output file of an entry, once its data is checked. True on
// the no-file handle; false when the system refuses any part.
bool stampOutput(FileHandle file, const EntryRecord& entry);

}  // namespace ombrex

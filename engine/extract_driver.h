// The extraction driver: the one entry point of the extraction engine.
#pragma once
#include <cstdint>

#include "catalogue/file_io.h"
#include "common/result_code.h"
#include "common/zip_records.h"
#include "methods/progress.h"

namespace ombrex {

// Option bits of a run.
namespace ExtractFlags {
constexpr uint32_t OverwriteExisting = 0x00010000;
constexpr uint32_t UseStoredFolders = 0x00020000;
constexpr uint32_t UpdateNewer = 0x00040000;
constexpr uint32_t TestOnly = 0x00400000;
constexpr uint32_t FreshenOnly = 0x00800000;
constexpr uint32_t AllEntries = 0x01000000;
constexpr uint32_t IncludeHidden = 0x02000000;
// What the main dialog passes with stored folders on (bit 20 is never examined)
// and off.
constexpr uint32_t ShellStoredFolders = 0x00120000;
constexpr uint32_t ShellFlat = 0x02000000;
}  // namespace ExtractFlags

// The header image, the name and its terminator of the current entry.
constexpr int headerCopySize = hdr::size + pathBufferSize;

// Walks the catalogue's entry list and extracts (or tests) the selected entries.
// destination and password may be null; callback may be null.
ResultCode extractEntries(const char* destination, const char* password, uint32_t flags,
                          ProgressCallback callback);

// Forms the output path of a stored name as the driver does: destination
// prepared by joinPath, then the whole name (stored folders) or its name part
// with blanks as '_'. False when the result would not fit in pathBufferSize,
// and for a name that the driver refuses to write (a name ending in a
// separator is taken as a folder's, any other as a file's): a true result
// names a place inside the destination that is no device.
bool formOutputPath(char* out, const char* destination, const char* storedName,
                    bool useStoredFolders);

}  // namespace ombrex

// The extraction driver: the one entry point of the extraction engine.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "common/zip_records.h"
#include "engine/extract_flags.h"
#include "engine/paths.h"
#include "files/file_io.h"
#include "methods/progress.h"

namespace ombrex {

// Why an entry is skipped, for a caller that names it.
enum class SkipReason : uint8_t {
    None,
    UnsupportedMethod,   // no routine decodes its method
    AesEncryption,       // AES encryption, which no routine decrypts
    Overlaps,            // its data is shared with another entry's
    NoLocalHeader,       // no local header stands where its record points
    LocalDisagrees,      // its local header names another name, method or size
    UnsafeName,          // its name would leave the destination or cannot be a file's
    NameTooLong,         // its name, with the destination, does not fit
    ExistingFileRules,   // hidden, or the file there is kept by the run's flags
    KeptExisting,        // the question about the file there was answered No
    TheArchive,          // it would overwrite the archive itself
    CannotCreate,        // its output file cannot be created
    FolderInTheWay,      // a folder stands where its file goes
    CannotCreateFolder,  // a folder of its output path cannot be made
    LinkInTheWay,        // a link stands at its file, or leads a folder of it outside
    VolumeLabel,         // a volume label, which is not extracted
};

// The reason of the entry whose EntrySkipped event is being sent; None at any
// other time.
SkipReason skipReason();
// The system's error value (Win32 numbering) behind that reason where the
// system refused (a file or folder that cannot be made), else 0.
uint32_t skipError();

// Walks the archive's entry list and extracts (or tests) the selected entries.
// destination and password may be null; callback may be null.
ResultCode extractEntries(const Archive& archive, const char* destination, const char* password, uint32_t flags,
                          ProgressCallback callback);
// The key of the WinZip AES entries of the next extractEntries when it is
// spelt otherwise than its password there (UTF-8 where the password is ANSI
// text); null, or no call, takes the password itself.
void setAesPassword(const char* utf8);

}  // namespace ombrex

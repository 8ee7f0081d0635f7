// The times and modes of the folders a run makes, given at the run's end:
// writing a file into a folder moves its modification time, and a folder
// without write permission would take no more files.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "platform/platform.h"

namespace ombrex {

// The folders whose entries came in a run, each with its entry's stamp, the
// last noted first. Starts zero-filled.
struct FolderStamps {
    struct Folder {
        Folder* next;
        platform::FileStamp stamp;
        uint32_t depth;  // its separators: deeper folders are stamped first
        char path[1];    // zero-terminated, as long as it is
    };
    Folder* first;
    uint32_t count;
};

// Notes the folder at path (made or found in this run) for its entry's stamp.
// A folder that finds no memory keeps the time it has.
void noteFolderStamp(FolderStamps* list, const char* path, const EntryRecord& entry);
// Stamps every noted folder, the deepest first, never through a link, and
// empties the list.
void applyFolderStamps(FolderStamps* list);

}  // namespace ombrex

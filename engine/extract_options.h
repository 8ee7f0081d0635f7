// What a run is asked to do: one value, given whole to extractEntries.
#pragma once
#include <cstdint>

namespace ombrex {

// What a regular entry does about a file that already stands where it goes.
enum class ExistingFiles : uint8_t {
    Ask,      // the observer is asked; without one the file is kept
    Replace,  // replaced without a look at the disk
    Newer,    // replaced when the entry is newer; a missing file is written
    Freshen,  // replaced when the entry is newer; a missing file is not written
};

struct ExtractOptions {
    const char* destination = nullptr;  // the folder, or null: the current one
    const char* password = nullptr;     // null: none
    // The key of the WinZip AES entries when it is spelt otherwise than the
    // password (UTF-8 where the password is ANSI text); null: the password.
    const char* aesPassword = nullptr;
    bool testOnly = false;       // decode and check, write nothing
    bool allEntries = false;     // every entry, whatever its selection mark
    bool storedFolders = false;  // the whole stored name, folders made; else the
                                 // name's last part in the destination itself
    bool includeHidden = false;  // hidden entries are extracted too
    ExistingFiles existing = ExistingFiles::Ask;  // not looked at under testOnly
};

// The options of the front ends for stored folders on or off: hidden entries
// are left out with stored folders and extracted without them.
constexpr ExtractOptions folderOptions(bool storedFolders) {
    ExtractOptions o;
    o.storedFolders = storedFolders;
    o.includeHidden = !storedFolders;
    return o;
}

}  // namespace ombrex

#include "engine/output_folders.h"

#include <cstring>

#include "files/file_io.h"

namespace ombrex {

namespace {

void closePassing(OutputFolders& folders) {
    platform::closeFolder(folders.passing);
    folders.passing = platform::noFolder;
}

// A place without a name holds no folder.
void release(KeptFolder& kept) {
    if (kept.relative) platform::closeFolder(kept.folder);
    platform::freeMemory(kept.relative);
    kept = KeptFolder{nullptr, 0, platform::noFolder};
}

// Keeps folder under the first length bytes of relative, in the next place
// by turns (never that of inUse, which the caller goes on from). False when
// there is no memory for the name: the folder is then the caller's to close.
bool keep(OutputFolders& folders, const char* relative, uint32_t length, platform::Folder folder,
          platform::Folder inUse) {
    KeptFolder* place = &folders.kept[folders.turn++ % keptFolderCount];
    if (place->folder == inUse) place = &folders.kept[folders.turn++ % keptFolderCount];
    auto* name = static_cast<char*>(platform::allocZeroed(length + 1));
    if (!name) return false;
    release(*place);
    std::memcpy(name, relative, length);
    *place = KeptFolder{name, length, folder};
    return true;
}

}  // namespace

void outputFoldersBegin(OutputFolders& folders, const char* destination) {
    // The places start empty (zero-filled, as the run's working block is).
    folders.passing = platform::noFolder;
    // The destination as the user gave it: a link there is the user's.
    platform::Folder root = platform::openFolder(platform::noFolder, "", destination[0] ? destination : ".", true);
    folders.destination = KeptFolder{nullptr, 0, root};
    folders.destinationOpen = root != platform::noFolder;
}

void outputFoldersEnd(OutputFolders& folders) {
    closePassing(folders);
    for (KeptFolder& k : folders.kept) release(k);
    platform::closeFolder(folders.destination.folder);
    folders.destination.folder = platform::noFolder;
    folders.destinationOpen = false;
}

FolderFound outputFolder(OutputFolders& folders, const char* relative, uint32_t length, char* whole, bool make,
                         platform::Folder* folder) {
    closePassing(folders);
    size_t base = std::strlen(whole) - length;  // where relative begins in whole
    if (!folders.destinationOpen) {
        // A destination that was missing at the start is made by the slow
        // way for the first entry that makes folders.
        if (!make) return FolderFound::SlowWay;
        char cut = whole[base];
        whole[base] = 0;
        platform::Folder root = platform::openFolder(platform::noFolder, "", whole[0] ? whole : ".", true);
        whole[base] = cut;
        if (root == platform::noFolder) return FolderFound::SlowWay;
        folders.destination.folder = root;
        folders.destinationOpen = true;
    }
    // The deepest kept folder on the way.
    KeptFolder* from = &folders.destination;
    for (KeptFolder& k : folders.kept)
        if (k.relative && k.length > from->length && k.length <= length && (k.length == length || relative[k.length] == '\\') &&
            std::memcmp(k.relative, relative, k.length) == 0)
            from = &k;
    platform::Folder parent = from->folder;
    FolderFound found = FolderFound::Open;
    // Each folder further on by its name in the one before: whole, cut after
    // it, ends with that name.
    for (uint32_t at = from->length ? from->length + 1 : 0; at < length;) {
        uint32_t end = at;
        while (end < length && relative[end] != '\\') ++end;
        char* name = whole + base + at;
        char cut = whole[base + end];
        whole[base + end] = 0;
        platform::Folder next = platform::openFolder(parent, name, whole, false);
        uint32_t failure = next == platform::noFolder ? platform::lastError() : 0;
        if (failure == platform::errorPathNotFound && make) {
            failure = platform::makeFolder(parent, name, whole);
            if (failure == 0 || failure == platform::errorAlreadyExists) {
                next = platform::openFolder(parent, name, whole, false);
                failure = next == platform::noFolder ? platform::lastError() : 0;
            }
        }
        whole[base + end] = cut;
        if (next == platform::noFolder) {
            found = failure == platform::errorPathNotFound && !make ? FolderFound::Missing : FolderFound::SlowWay;
            break;
        }
        if (!keep(folders, relative, end, next, parent)) {
            // Without memory to keep it, the folder serves this entry only.
            closePassing(folders);
            folders.passing = next;
        }
        parent = next;
        at = end + 1;
    }
    *folder = parent;
    return found;
}

platform::Folder passingFolder(OutputFolders& folders, const char* whole) {
    closePassing(folders);
    folders.passing = platform::openFolder(platform::noFolder, "", whole[0] ? whole : ".", true);
    return folders.passing;
}

}  // namespace ombrex

#include "engine/folder_stamps.h"

#include <cstring>

#include "common/heap_sort.h"
#include "engine/output_stamp.h"

namespace ombrex {

void noteFolderStamp(FolderStamps* list, const char* path, const EntryRecord& entry) {
    if (list->count == list->room) {
        uint32_t room = list->room ? 2 * list->room : 16;
        auto* grown = static_cast<FolderStamps::Folder*>(platform::allocZeroed(room * sizeof(FolderStamps::Folder)));
        if (!grown) return;
        if (list->count) std::memcpy(grown, list->folders, list->count * sizeof(FolderStamps::Folder));
        platform::freeMemory(list->folders);
        list->folders = grown;
        list->room = room;
    }
    size_t n = std::strlen(path);
    auto* copy = static_cast<char*>(platform::allocZeroed(n + 1));
    if (!copy) return;
    std::memcpy(copy, path, n);
    uint32_t depth = 0;
    for (size_t i = 0; i < n; ++i) depth += path[i] == '\\' || path[i] == '/';
    list->folders[list->count++] = FolderStamps::Folder{copy, depth, entryStamp(entry, true)};
}

void applyFolderStamps(FolderStamps* list) {
    // A folder whose mode takes away its write or search permission must not
    // stop its subfolders from being stamped. Times alone may go in any order.
    if (platform::unixModes)
        heapSort(list->folders, list->count,
                 [](const FolderStamps::Folder& a, const FolderStamps::Folder& b) { return a.depth > b.depth; });
    for (uint32_t i = 0; i < list->count; ++i) {
        FolderStamps::Folder& f = list->folders[i];
        platform::Handle h = platform::openFolderToStamp(f.path);
        if (h != platform::noFile) {
            (void)platform::stampHandle(h, f.stamp);
            platform::closeHandle(h);
        }
        platform::freeMemory(f.path);
    }
    platform::freeMemory(list->folders);
    *list = FolderStamps{};
}

}  // namespace ombrex

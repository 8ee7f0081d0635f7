#include "engine/folder_stamps.h"

#include <cstddef>
#include <cstring>

#include "common/heap_sort.h"
#include "engine/output_stamp.h"

namespace ombrex {

using Folder = FolderStamps::Folder;

void noteFolderStamp(FolderStamps* list, const char* path, const EntryRecord& entry) {
    size_t n = std::strlen(path);
    auto* f = static_cast<Folder*>(platform::allocZeroed(offsetof(Folder, path) + n + 1));
    if (!f) return;
    std::memcpy(f->path, path, n);
    f->stamp = entryStamp(entry, true);
    if (platform::unixModes)  // the order of stamping matters only to modes
        for (size_t i = 0; i < n; ++i) f->depth += path[i] == '\\';
    f->next = list->first;
    list->first = f;
    ++list->count;
}

namespace {

void stampFolder(Folder* f) {
    platform::Handle h = platform::openFolderToStamp(f->path);
    if (h == platform::noFile) return;
    (void)platform::stampHandle(h, f->stamp);
    (void)platform::closeHandle(h);
}

}  // namespace

void applyFolderStamps(FolderStamps* list) {
    // A folder whose mode takes away its write or search permission must not
    // stop a folder in it from being stamped; times alone go in any order.
    Folder** order = nullptr;
    if (platform::unixModes && list->count > 1)
        order = static_cast<Folder**>(platform::allocZeroed(list->count * sizeof(Folder*)));
    if (order) {
        uint32_t n = 0;
        for (Folder* f = list->first; f; f = f->next) order[n++] = f;
        heapSort(order, n, [](const Folder* a, const Folder* b) { return a->depth > b->depth; });
        for (uint32_t i = 0; i < n; ++i) stampFolder(order[i]);
        platform::freeMemory(order);
    } else {
        for (Folder* f = list->first; f; f = f->next) stampFolder(f);
    }
    while (Folder* f = list->first) {
        list->first = f->next;
        platform::freeMemory(f);
    }
    list->count = 0;
}

}  // namespace ombrex

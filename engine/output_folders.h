// The folders that a run fills, kept open: each is found or made once, and
// the files in it are made relative to it, so that what stands of an output
// path is checked once per folder and a link in the way makes the system call
// itself fail.
#pragma once
#include <cstdint>

#include "platform/platform.h"

namespace ombrex {

// How many folders stay open at once; they take turns for a new one.
constexpr int keptFolderCount = 16;

// A folder of the run: its path from the destination ("a\b"; the
// destination itself is ""), on the heap, and its open folder.
struct KeptFolder {
    char* relative;
    uint32_t length;
    platform::Folder folder;
};

// The open folders of one run. Only folders opened as folders, never through
// a link, are kept: a link that stands where one of them is expected sends
// its entry to the slow way, which refuses a link that leads out.
struct OutputFolders {
    KeptFolder kept[keptFolderCount];
    KeptFolder destination;        // relative "", opened following links
    bool destinationOpen;          // false: every folder goes the slow way
    platform::Folder passing;      // a folder opened the slow way, for one entry
    uint32_t turn;                 // the place the next folder takes
};

// Opens the destination (prepared: empty, or ending in '\' or ':'), into
// folders as zero-filled.
void outputFoldersBegin(OutputFolders& folders, const char* destination);
// Closes every folder.
void outputFoldersEnd(OutputFolders& folders);

enum class FolderFound {
    Open,      // *folder is open
    Missing,   // not there, and not to be made
    SlowWay,   // a link, a file or a failure on the way: to be checked by path
};

// The folder whose path from the destination is the first length bytes of
// relative (the output name's folder part; separators '\'), and whose whole
// path is whole (the destination followed by those bytes; a writable copy,
// which is cut and restored while folders are made). Missing folders are
// made when make is set. What failed is for the slow way to tell.
FolderFound outputFolder(OutputFolders& folders, const char* relative, uint32_t length, char* whole,
                         bool make, platform::Folder* folder);
// A folder opened by its whole path, following links, after the slow way's
// checks: closed at the next outputFolder or at the end.
platform::Folder passingFolder(OutputFolders& folders, const char* whole);

}  // namespace ombrex

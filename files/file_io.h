// The file primitives. Every access to an archive or output file goes
// through them; on the no-file handle read, write, seek and close succeed and
// do nothing.
#pragma once
#include <cstddef>
#include <climits>
#include <cstdint>

#include "common/result_code.h"
#include "platform/platform.h"

namespace ombrex {

using FileHandle = platform::Handle;
// INVALID_HANDLE_VALUE: no file at all.
constexpr FileHandle noFile = platform::noFile;

// Names and paths are UTF-8 text on every system, as long as the system takes
// them: on Windows 32,767 characters (UTF-16 units: a character beyond U+FFFF
// takes two) through the \\?\ form, of which UTF-8 spends at most three bytes
// on each; on POSIX PATH_MAX bytes with the terminator. One component of a
// path holds at most maxComponentChars characters (Windows) or bytes (POSIX).
// Buffers of this size never stand on a stack: they are a run's working
// block or a PathBuffer.
#ifdef _WIN32
constexpr int maxPathChars = 32767;
constexpr int maxPathBytes = 3 * maxPathChars;
constexpr int maxComponentChars = 255;
#else
constexpr int maxPathChars = PATH_MAX - 1;
constexpr int maxPathBytes = PATH_MAX - 1;
constexpr int maxComponentChars = NAME_MAX;
#endif
constexpr int pathBufferSize = maxPathBytes + 1;
// The characters (UTF-16 units) of the n bytes of UTF-8 text at text. A byte
// that continues a character counts nothing, a lead of four bytes two.
inline size_t textChars(const char* text, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < n; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) chars += b >= 0xF0 ? 2 : 1;
    }
    return chars;
}
// The length of one path component as the file system counts it: UTF-16
// units on Windows, bytes on POSIX.
inline size_t componentLength(const char* text, size_t n) {
#ifdef _WIN32
    return textChars(text, n);
#else
    (void)text;
    return n;
#endif
}
// Whether the n bytes at text fit a path buffer: at most maxPathChars
// characters in at most maxPathBytes bytes.
inline bool fitsPathLength(const char* text, size_t n) {
    return n <= size_t(maxPathBytes) && textChars(text, n) <= size_t(maxPathChars);
}
// The same for the text of two pieces joined, a bytes then b bytes.
inline bool fitsPathLength(const char* a, size_t na, const char* b, size_t nb) {
    return na + nb <= size_t(maxPathBytes) && textChars(a, na) + textChars(b, nb) <= size_t(maxPathChars);
}
// The same for zero-terminated text (reads no further than a buffer's room).
inline bool fitsPathBuffer(const char* text) {
    size_t n = 0;
    while (n <= size_t(maxPathBytes) && text[n]) ++n;
    return fitsPathLength(text, n);
}
// Whether every component of the n bytes of path (between '\' or '/') fits
// what the file system takes for one name.
bool componentsFit(const char* path, size_t n);

// One path buffer of pathBufferSize bytes, zero-filled, from the heap; text
// is null when there was no memory.
struct PathBuffer {
    char* text;
    PathBuffer() : text(static_cast<char*>(platform::allocZeroed(pathBufferSize))) {}
    ~PathBuffer() { platform::freeMemory(text); }
    PathBuffer(const PathBuffer&) = delete;
    PathBuffer& operator=(const PathBuffer&) = delete;
};

constexpr uint32_t FILE_BEGIN_ORIGIN = 0;
constexpr uint32_t FILE_CURRENT_ORIGIN = 1;

ResultCode fileOpenRead(FileHandle* handle, const char* name);
ResultCode fileCreate(FileHandle* handle, const char* name, uint32_t attributes);
ResultCode fileClose(FileHandle handle);
ResultCode fileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* got);
ResultCode fileWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written);
ResultCode fileSeek(FileHandle handle, int32_t distance, uint32_t origin, uint32_t* position);
ResultCode fileDelete(const char* name);
// Creates a new file that nothing stands at yet, a link included (never
// followed). CreateError when anything is there or the creation fails.
ResultCode fileCreateNew(FileHandle* handle, const char* name, uint32_t attributes);
// The same in an open folder: name is the file's name in folder, path its
// whole path (see platform::createNewIn).
ResultCode fileCreateIn(FileHandle* handle, platform::Folder folder, const char* name, const char* path,
                        uint32_t attributes);
// Renames from to to, replacing the file there (a link there is replaced
// itself). WriteError on failure, from left in place.
ResultCode fileReplace(const char* from, const char* to);
// Whether fileReplace could replace the file at name now.
bool fileReplaceable(const char* name);
// Reads up to count bytes at a 64-bit offset without moving the file's
// position; as fileRead otherwise (EndOfFile when nothing is there).
ResultCode fileReadAt(FileHandle handle, uint64_t offset, void* buffer, uint32_t count, uint32_t* got);

// The part of an open file that holds one entry's data, read by position:
// several may read one handle at once, and none moves another's place.
struct EntrySource {
    FileHandle file = noFile;
    uint64_t start = 0;     // the file offset of the data's first byte
    uint64_t length = 0;    // the data's bytes as its entry declares them
    uint64_t position = 0;  // bytes read so far, counted from start
};
// Reads up to count bytes at the source's position and moves it past them
// (reads are not cut at length: the caller asks for what it may read).
// Ok with no bytes on the no-file handle; otherwise as fileRead.
ResultCode sourceRead(EntrySource& source, void* buffer, uint32_t count, uint32_t* got);

// Positions the file at a 64-bit offset from its start. SeekError on failure.
ResultCode fileSeekTo(FileHandle handle, uint64_t position);
// The size of an open file. SeekError when it cannot be told.
ResultCode fileSizeOf(FileHandle handle, uint64_t* size);
// Stamps an open output file with a DOS date and time (local time); Ok on the
// no-file handle. Failure gives WriteError.
ResultCode fileSetTime(FileHandle handle, uint16_t dosDate, uint16_t dosTime);

}  // namespace ombrex

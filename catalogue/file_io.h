// The file primitives. Every access to an archive or output file goes
// through them; on the no-file handle read, write, seek and close succeed and
// do nothing.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "platform/platform.h"

namespace ombrex {

using FileHandle = platform::Handle;
// INVALID_HANDLE_VALUE: no file at all.
constexpr FileHandle noFile = platform::noFile;

// Longest name or path that any buffer of the catalogue and engine holds.
constexpr int maxPathChars = 259;
constexpr int pathBufferSize = maxPathChars + 1;
// True when text has at most maxPathChars characters (reads no further).
inline bool fitsPathBuffer(const char* text) {
    for (int n = 0; n <= maxPathChars; ++n)
        if (text[n] == 0) return true;
    return false;
}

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
// Renames from to to, replacing the file there (a link there is replaced
// itself). WriteError on failure, from left in place.
ResultCode fileReplace(const char* from, const char* to);
// Whether fileReplace could replace the file at name now.
bool fileReplaceable(const char* name);
// Positions the file at a 64-bit offset from its start. SeekError on failure.
ResultCode fileSeekTo(FileHandle handle, uint64_t position);
// The size of an open file. SeekError when it cannot be told.
ResultCode fileSizeOf(FileHandle handle, uint64_t* size);
// Stamps an open output file with a DOS date and time (local time); Ok on the
// no-file handle. Failure gives WriteError.
ResultCode fileSetTime(FileHandle handle, uint16_t dosDate, uint16_t dosTime);

}  // namespace ombrex

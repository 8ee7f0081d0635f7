/*
 * Wraps the platform's file calls so that their outcomes become ResultCodes. Names are measured
 * before the platform sees them, and an overlong one gives the same code as a failed call. The
 * open and create functions store noFile on failure, and most handle functions answer Ok for it,
 * so a caller can run the same steps with no file behind them. Reads through an EntrySource go by
 * offset and keep their place in the source, not in the handle.
 */
#include "files/file_io.h"

namespace ombrex {

bool componentsFit(const char* path, size_t n) {
    size_t start = 0;
    // Running to n inclusive closes the last component, which has no separator after it: for
    // "ab/c", i = 2 checks two bytes and i = 4 checks one. Empty components have length 0 and
    // pass.
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && path[i] != '\\' && path[i] != '/') continue;
        if (componentLength(path + start, i - start) > size_t(maxComponentChars)) return false;
        start = i + 1;
    }
    return true;
}

ResultCode fileOpenRead(FileHandle* handle, const char* name) {
    // A name longer than any buffer of the system holds never reaches it.
    *handle = fitsPathBuffer(name) ? platform::openRead(name) : noFile;
    return *handle == noFile ? ResultCode::OpenError : ResultCode::Ok;
}

ResultCode fileCreate(FileHandle* handle, const char* name, uint32_t attributes) {
    *handle = fitsPathBuffer(name) ? platform::createFile(name, attributes) : noFile;
    return *handle == noFile ? ResultCode::CreateError : ResultCode::Ok;
}

ResultCode fileCreateNew(FileHandle* handle, const char* name, uint32_t attributes) {
    *handle = fitsPathBuffer(name) ? platform::createNew(name, attributes) : noFile;
    return *handle == noFile ? ResultCode::CreateError : ResultCode::Ok;
}

ResultCode fileCreateIn(FileHandle* handle, platform::Folder folder, const char* name, const char* path,
                        uint32_t attributes) {
    *handle = fitsPathBuffer(path) ? platform::createNewIn(folder, name, path, attributes) : noFile;
    return *handle == noFile ? ResultCode::CreateError : ResultCode::Ok;
}

ResultCode fileReplace(const char* from, const char* to) {
    // Both names are measured before the rename is tried, so an overlong one leaves both files
    // untouched.
    return fitsPathBuffer(from) && fitsPathBuffer(to) && platform::replaceFile(from, to) ? ResultCode::Ok
                                                                                         : ResultCode::WriteError;
}

bool fileReplaceable(const char* name) { return fitsPathBuffer(name) && platform::replaceable(name); }

ResultCode fileClose(FileHandle handle) {
    if (handle == noFile) return ResultCode::Ok;
    return platform::closeHandle(handle) ? ResultCode::Ok : ResultCode::CloseError;
}

ResultCode fileRead(FileHandle handle, void* buffer, uint32_t count, uint32_t* got) {
    // Here *got is left as it was, unlike in fileReadAt, so a caller that uses it must set it
    // beforehand.
    if (handle == noFile) return ResultCode::Ok;
    uint32_t n = 0;
    bool ok = platform::readFile(handle, buffer, count, &n);
    if (got) *got = n;
    // Nothing delivered for a read of one or more bytes is the end of the
    // file, whatever the call said.
    if (count != 0 && n == 0) return ResultCode::EndOfFile;
    // A failed call that still delivered bytes ends here as ReadError, with their number already
    // in *got.
    return ok ? ResultCode::Ok : ResultCode::ReadError;
}

ResultCode fileReadAt(FileHandle handle, uint64_t offset, void* buffer, uint32_t count, uint32_t* got) {
    if (handle == noFile) {
        if (got) *got = 0;
        return ResultCode::Ok;
    }
    uint32_t n = 0;
    bool ok = platform::readAt(handle, offset, buffer, count, &n);
    if (got) *got = n;
    // As fileRead: nothing delivered for a read of one or more bytes is the end.
    if (count != 0 && n == 0) return ResultCode::EndOfFile;
    return ok ? ResultCode::Ok : ResultCode::ReadError;
}

ResultCode sourceRead(EntrySource& source, void* buffer, uint32_t count, uint32_t* got) {
    uint32_t n = 0;
    // The offset is absolute in the file: with start 100 and position 20, the read begins at byte
    // 120.
    ResultCode rc = fileReadAt(source.file, source.start + source.position, buffer, count, &n);
    // The position never moves by more than was asked for, and it moves by the bytes delivered
    // even when rc is an error.
    if (n > count) n = count;
    source.position += n;
    if (got) *got = n;
    return rc;
}

ResultCode fileWrite(FileHandle handle, const void* buffer, uint32_t count, uint32_t* written) {
    if (handle == noFile) return ResultCode::Ok;
    uint32_t n = 0;
    bool ok = platform::writeFile(handle, buffer, count, &n);
    if (written) *written = n;
    // A short write is a failure even if the call succeeded; *written still tells how much went
    // out.
    return ok && n == count ? ResultCode::Ok : ResultCode::WriteError;
}

ResultCode fileSeek(FileHandle handle, int32_t distance, uint32_t origin, uint32_t* position) {
    if (handle == noFile) return ResultCode::Ok;
    uint32_t at = platform::setFilePointer(handle, distance, origin);
    if (position) *position = at;
    // 0xFFFFFFFF is the failure mark, and *position has received it by then.
    return at == 0xFFFFFFFF ? ResultCode::SeekError : ResultCode::Ok;
}

ResultCode fileSeekTo(FileHandle handle, uint64_t position) {
    if (handle == noFile) return ResultCode::Ok;
    return platform::seekTo(handle, position) ? ResultCode::Ok : ResultCode::SeekError;
}

ResultCode fileSizeOf(FileHandle handle, uint64_t* size) {
    *size = 0;
    // The size is already 0 here, so the no-file handle reads as an empty file.
    if (handle == noFile) return ResultCode::Ok;
    return platform::fileSize64(handle, size) ? ResultCode::Ok : ResultCode::SeekError;
}

ResultCode fileDelete(const char* name) {
    if (!fitsPathBuffer(name)) return ResultCode::DeleteError;
    // A read-only file can go once its attributes are normal.
    if (!platform::setAttributesNormal(name)) return ResultCode::DeleteError;
    return platform::deleteFile(name) ? ResultCode::Ok : ResultCode::DeleteError;
}

ResultCode fileSetTime(FileHandle handle, uint16_t dosDate, uint16_t dosTime) {
    if (handle == noFile) return ResultCode::Ok;
    return platform::setFileDosTime(handle, dosDate, dosTime) ? ResultCode::Ok : ResultCode::WriteError;
}

}  // namespace ombrex

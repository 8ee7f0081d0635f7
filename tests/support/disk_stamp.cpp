/*
 * Reads a path's times and its attributes or mode into one form for both platforms, with times in
 * 100-ns units since 1601. A path that can't be read leaves found false and the other fields zero.
 */
#include "tests/support/disk_stamp.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/platform.h"
#else
#include <sys/stat.h>
#endif

namespace ombrex::test {

#ifdef _WIN32
DiskStamp diskStamp(const std::string& path) {
    DiskStamp s;
    wchar_t wide[1024];
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!platform::widen(path.c_str(), wide, 1024) || !GetFileAttributesExW(wide, GetFileExInfoStandard, &data))
        return s;
    s.found = true;
    s.modified = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    s.accessed = (uint64_t(data.ftLastAccessTime.dwHighDateTime) << 32) | data.ftLastAccessTime.dwLowDateTime;
    s.attributes = data.dwFileAttributes;
    return s;
}

uint32_t currentUmask() { return 0; }
#else
DiskStamp diskStamp(const std::string& path) {
    DiskStamp s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return s;
    s.found = true;
    // 1.5 s after the Unix epoch gives 116444736010000000 + 5000000.
    auto units = [](const struct timespec& t) { return unixUnits(t.tv_sec) + uint64_t(t.tv_nsec) / 100; };
    s.modified = units(st.st_mtim);
    s.accessed = units(st.st_atim);
    // Drops the file type bits: 0100644 becomes 0644.
    s.mode = uint32_t(st.st_mode) & 07777;
    return s;
}

uint32_t currentUmask() {
    // umask can only be read by setting it, so the old value is put back at once.
    mode_t mask = umask(022);
    umask(mask);
    return uint32_t(mask);
}
#endif

}  // namespace ombrex::test

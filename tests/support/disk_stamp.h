// What a file or folder on disk carries after extraction: its times, its DOS
// attributes (Win32) and its permission bits (POSIX).
#pragma once
#include <cstdint>
#include <string>

namespace ombrex::test {

struct DiskStamp {
    bool found = false;
    uint64_t modified = 0;    // 100-ns units since 1601-01-01 UTC
    uint64_t accessed = 0;
    uint32_t attributes = 0;  // Win32: the DOS attribute bits
    uint32_t mode = 0;        // POSIX: st_mode & 07777
};
// The stamp of what stands at path (a UTF-8 path), never following a link.
DiskStamp diskStamp(const std::string& path);
// The process's umask (POSIX); 0 on Windows.
uint32_t currentUmask();
// A Unix time in the units of DiskStamp.
constexpr uint64_t unixUnits(int64_t seconds) { return uint64_t(seconds + 11644473600) * 10000000; }

}  // namespace ombrex::test

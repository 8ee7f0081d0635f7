// The same services as the Win32 layer, over POSIX calls. Names arrive with
// '\' separators and become '/' names at the system call; the OEM and ANSI code
// pages are both taken as the bytes themselves.
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_time.h"

namespace ombrex::platform {

namespace {

// A name in the form the system takes: '\' turned into '/'. False (with
// ENAMETOOLONG) when it does not fit.
struct SystemName {
    char text[PATH_MAX];
    bool ok;
    explicit SystemName(const char* name) {
        size_t n = std::strlen(name);
        ok = n < sizeof text;
        if (!ok) {
            text[0] = 0;
            errno = ENAMETOOLONG;
            return;
        }
        for (size_t i = 0; i <= n; ++i) text[i] = name[i] == '\\' ? '/' : name[i];
    }
};

int fd(Handle h) { return static_cast<int>(h); }

// The system calls made, for the tests that keep the calls per file in budget.
std::atomic<uint64_t> callCount{0};
template <typename T>
T counted(T result) {
    callCount.fetch_add(1, std::memory_order_relaxed);
    return result;
}

// Seconds between 1601-01-01 and 1970-01-01, and 100-ns units in a second.
constexpr int64_t unixEpochSeconds = 11644473600;
constexpr uint64_t unitsPerSecond = 10000000;

// The Win32 error value that stands for an errno value.
uint32_t errorValue(int error) {
    constexpr uint32_t genericFailure = 31, nameTooLong = 206;
    switch (error) {
    case EEXIST: return errorFileExists;
    case ENOENT:
    case ENOTDIR: return errorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP: return errorAccessDenied;
    case ENAMETOOLONG: return nameTooLong;
    default: return genericFailure;
    }
}

// DOS attribute bits of what stat found.
uint32_t dosAttributes(const struct stat& st) {
    uint32_t attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
    if (!(st.st_mode & S_IWUSR)) attributes |= 0x01;
    return attributes;
}

}  // namespace

Handle openRead(const char* name) {
    SystemName path(name);
    if (!path.ok) return noFile;
    int f = counted(::open(path.text, O_RDONLY | O_CLOEXEC));
    if (f < 0) return noFile;
    // A folder opens on POSIX, but it is no file to read.
    struct stat st;
    if (counted(fstat(f, &st)) != 0 || S_ISDIR(st.st_mode)) {
        counted(::close(f));
        return noFile;
    }
    return f;
}

Handle createFile(const char* name, uint32_t attributes) {
    SystemName path(name);
    if (!path.ok) return noFile;
    // Replacing a read-only file is refused, as the file system of the Windows
    // program refuses it, whoever the caller is.
    struct stat st;
    if (counted(stat(path.text, &st)) == 0 && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        errno = EACCES;
        return noFile;
    }
    int f = counted(::open(path.text, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (f < 0) return noFile;
    if (attributes & 0x01) {
        // Read-only from now on; the open handle still writes.
        if (counted(fstat(f, &st)) == 0) (void)counted(fchmod(f, st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)));
    }
    return f;
}

bool closeHandle(Handle h) { return counted(::close(fd(h))) == 0; }

// Calls read(into, room, done) until count bytes have come, the file ends or
// a call fails (an interrupted one is made again); at least one call, even
// for no bytes, so that a handle not open for reading fails.
template <typename Read>
bool readAll(char* buffer, uint32_t count, uint32_t* got, Read read) {
    uint32_t total = 0;
    bool ok = true;
    do {
        ssize_t n = read(buffer + total, count - total, total);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;  // end of file
        total += uint32_t(n);
    } while (total < count);
    *got = total;
    return ok;
}

bool readFile(Handle h, void* buffer, uint32_t count, uint32_t* got) {
    return readAll(static_cast<char*>(buffer), count, got,
                   [h](char* into, uint32_t room, uint32_t) { return counted(::read(fd(h), into, room)); });
}

bool readAt(Handle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* got) {
    return readAll(static_cast<char*>(buffer), count, got, [h, offset](char* into, uint32_t room, uint32_t done) {
        return counted(::pread(fd(h), into, room, off_t(offset + done)));
    });
}

bool writeFile(Handle h, const void* buffer, uint32_t count, uint32_t* written) {
    uint32_t total = 0;
    bool ok = true;
    do {
        ssize_t n = counted(::write(fd(h), static_cast<const char*>(buffer) + total, count - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0 && count != 0) {
            ok = false;
            break;
        }
        total += uint32_t(n);
    } while (total < count);
    *written = total;
    return ok;
}

uint32_t setFilePointer(Handle h, int32_t distance, uint32_t origin) {
    constexpr uint32_t failed = 0xFFFFFFFF;
    off_t base;
    if (origin == 0) {
        base = 0;
    } else if (origin == 1) {
        base = counted(::lseek(fd(h), 0, SEEK_CUR));
    } else if (origin == 2) {
        struct stat st;
        base = counted(fstat(fd(h), &st)) == 0 ? st.st_size : -1;
    } else {
        return failed;
    }
    if (base < 0) return failed;
    // Without a high part, a position must lie in 0 .. 0xFFFFFFFE; the file
    // pointer stays where it was when it does not.
    long long target = static_cast<long long>(base) + distance;
    if (target < 0 || target >= static_cast<long long>(failed)) return failed;
    if (counted(::lseek(fd(h), static_cast<off_t>(target), SEEK_SET)) < 0) return failed;
    return static_cast<uint32_t>(target);
}

uint32_t fileSize(Handle h) {
    struct stat st;
    if (counted(fstat(fd(h), &st)) != 0) return 0xFFFFFFFF;
    return static_cast<uint32_t>(st.st_size);  // the low part, as GetFileSize gives it
}

bool seekTo(Handle h, uint64_t position) {
    if (position > uint64_t(INT64_MAX)) return false;
    return counted(::lseek(fd(h), static_cast<off_t>(position), SEEK_SET)) >= 0;
}

bool fileSize64(Handle h, uint64_t* size) {
    struct stat st;
    if (counted(fstat(fd(h), &st)) != 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

bool localDosTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
    struct tm t = {};
    t.tm_year = 80 + (dosDate >> 9);
    t.tm_mon = ((dosDate >> 5) & 15) - 1;
    t.tm_mday = dosDate & 31;
    t.tm_hour = dosTime >> 11;
    t.tm_min = (dosTime >> 5) & 63;
    t.tm_sec = (dosTime & 31) * 2;
    // Local time to UTC by the zone's offset at that moment, as mktime would
    // give it; localtime_r reads the zone once for the process, where mktime
    // looks at the zone's file again for every file.
    time_t asUtc = timegm(&t);
    if (asUtc == time_t(-1)) return false;
    struct tm local;
    if (!localtime_r(&asUtc, &local)) return false;
    time_t when = asUtc - local.tm_gmtoff;
    // Near a change of offset the moment itself may have the other one.
    if (localtime_r(&when, &local) && asUtc - local.tm_gmtoff != when) when = asUtc - local.tm_gmtoff;
    if (int64_t(when) < -unixEpochSeconds) return false;
    *fileTime = uint64_t(int64_t(when) + unixEpochSeconds) * unitsPerSecond;
    return true;
}

bool setFileDosTime(Handle h, uint16_t dosDate, uint16_t dosTime) {
    uint64_t when = 0;
    return localDosTime(dosDate, dosTime, &when) && stampHandle(h, FileStamp{when, 0, 0, 0, keepMode});
}

namespace {

// The process's umask: from /proc, which reads it without changing it; else
// by umask itself, set meanwhile to a stricter mask than any, so that a file
// another thread creates in that moment is never more open than it asked.
mode_t creationMask = 022;
OnceFlag maskRead = {};

void readCreationMask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                creationMask = mode_t(value & 0777);
                std::fclose(status);
                return;
            }
        }
        std::fclose(status);
    }
    creationMask = umask(0777);
    umask(creationMask);
}

// 100-ns units since 1601 as a time for futimens; UTIME_OMIT for 0.
struct timespec unixTime(uint64_t units) {
    struct timespec t = {};
    if (units == 0) {
        t.tv_nsec = UTIME_OMIT;
        return t;
    }
    t.tv_sec = time_t(int64_t(units / unitsPerSecond) - unixEpochSeconds);
    t.tv_nsec = long(units % unitsPerSecond) * 100;
    return t;
}

}  // namespace

bool stampHandle(Handle h, const FileStamp& stamp) {
    bool ok = true;
    if (stamp.modified || stamp.accessed) {
        struct timespec times[2] = {unixTime(stamp.accessed), unixTime(stamp.modified)};
        ok = counted(futimens(fd(h), times)) == 0;
    }
    if (stamp.mode != keepMode) {
        runOnce(&maskRead, readCreationMask);
        ok = counted(fchmod(fd(h), mode_t(stamp.mode & 0777 & ~creationMask))) == 0 && ok;
    }
    return ok;
}

Handle openFolderToStamp(const char* name) {
    SystemName path(name);
    if (!path.ok) return noFile;
    int f = counted(::open(path.text, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return f < 0 ? noFile : f;
}

bool resolvedName(const char* name, char* dst, size_t size) {
    SystemName path(name);
    char resolved[PATH_MAX];
    if (!path.ok || !counted(realpath(path.text, resolved)) || std::strlen(resolved) >= size) return false;
    for (size_t i = 0;; ++i) {
        dst[i] = resolved[i] == '/' ? '\\' : resolved[i];
        if (!resolved[i]) return true;
    }
}

bool setAttributesNormal(const char* name) {
    SystemName path(name);
    if (!path.ok) return false;
    struct stat st;
    if (counted(stat(path.text, &st)) != 0) return false;
    if (st.st_mode & S_IWUSR) return true;
    return counted(chmod(path.text, (st.st_mode & 07777) | S_IWUSR)) == 0;
}

bool deleteFile(const char* name) {
    SystemName path(name);
    return path.ok && counted(unlink(path.text)) == 0;
}

bool findFile(const char* name, FoundFile* found) {
    SystemName path(name);
    struct stat st;
    if (!path.ok || counted(stat(path.text, &st)) != 0) return false;
    found->attributes = dosAttributes(st);
    found->modified = uint64_t(int64_t(st.st_mtim.tv_sec) + unixEpochSeconds) * unitsPerSecond +
                      uint64_t(st.st_mtim.tv_nsec) / 100;
    // The last-write time as the file system keeps it (UTC), in DOS form when
    // it falls in the years 1980 to 2107 that the DOS form can hold.
    struct tm t;
    time_t when = st.st_mtime;
    found->hasDosTime = false;
    found->dosDate = 0;
    found->dosTime = 0;
    if (gmtime_r(&when, &t) && t.tm_year >= 80 && t.tm_year <= 207) {
        found->hasDosTime = true;
        found->dosDate = packDosDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        found->dosTime = packDosTime(t.tm_hour, t.tm_min, t.tm_sec);
    }
    return true;
}

uint32_t createDirectory(const char* name) {
    SystemName path(name);
    if (!path.ok) return errorValue(ENAMETOOLONG);
    if (counted(mkdir(path.text, 0777)) == 0) return 0;
    return errno == EEXIST ? errorAlreadyExists : errorValue(errno);
}

uint32_t currentDirectory(char* buffer, uint32_t size) {
    if (size == 0 || !counted(getcwd(buffer, size))) {
        if (size) buffer[0] = 0;
        return 0;
    }
    uint32_t n = 0;
    for (; buffer[n]; ++n)
        if (buffer[n] == '/') buffer[n] = '\\';
    return n;
}

bool setCurrentDirectory(const char* name) {
    SystemName path(name);
    return path.ok && counted(chdir(path.text)) == 0;
}

uint32_t tickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

void* allocZeroed(size_t size) { return std::calloc(1, size ? size : 1); }

void freeMemory(void* block) { std::free(block); }

void runOnce(OnceFlag* flag, void (*make)()) {
    static_assert(sizeof(pthread_once_t) <= sizeof flag->state, "a once flag fits its storage");
    // PTHREAD_ONCE_INIT is zero on the systems we build for, as the flag's bytes are.
    pthread_once(reinterpret_cast<pthread_once_t*>(flag->state), make);
}

namespace {

struct ThreadStart {
    void (*work)(void*);
    void* context;
};

void* runThread(void* start) {
    ThreadStart s = *static_cast<ThreadStart*>(start);
    std::free(start);
    s.work(s.context);
    return nullptr;
}

}  // namespace

ThreadHandle startThread(void (*work)(void*), void* context) {
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (!start) return 0;
    *start = {work, context};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, runThread, start) != 0) {
        std::free(start);
        return 0;
    }
    static_assert(sizeof(pthread_t) <= sizeof(ThreadHandle), "a thread fits its handle");
    return ThreadHandle(thread);
}

void waitThread(ThreadHandle thread) { pthread_join(pthread_t(thread), nullptr); }

uint32_t processorCount() {
    cpu_set_t offered;
    if (sched_getaffinity(0, sizeof offered, &offered) == 0 && CPU_COUNT(&offered) > 0)
        return uint32_t(CPU_COUNT(&offered));
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? uint32_t(n) : 1;
}

// PTHREAD_MUTEX_INITIALIZER and PTHREAD_COND_INITIALIZER are zeros on the
// systems we build for, as the storage's bytes are.
static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock::state), "a mutex fits its storage");
static_assert(sizeof(pthread_cond_t) <= sizeof(Wakeup::state), "a condition fits its storage");
void acquire(Lock* lock) { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(lock->state)); }
void release(Lock* lock) { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(lock->state)); }
void sleepUnder(Wakeup* wakeup, Lock* lock) {
    pthread_cond_wait(reinterpret_cast<pthread_cond_t*>(wakeup->state), reinterpret_cast<pthread_mutex_t*>(lock->state));
}
void wakeOne(Wakeup* wakeup) { pthread_cond_signal(reinterpret_cast<pthread_cond_t*>(wakeup->state)); }
void wakeAll(Wakeup* wakeup) { pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(wakeup->state)); }


bool mapReadOnly(Handle h, MappedView* view, uint32_t most) {
    view->bytes = nullptr;
    view->size = 0;
    view->mapping = 0;
    struct stat st;
    if (counted(fstat(fd(h), &st)) != 0) return false;
    // An empty file has no view, as on Windows, where a mapping of zero bytes
    // is refused.
    if (st.st_size <= 0) return false;
    uint32_t size = static_cast<unsigned long long>(st.st_size) < most ? uint32_t(st.st_size) : most;
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd(h), 0);
    if (bytes == MAP_FAILED) return false;
    view->bytes = static_cast<const uint8_t*>(bytes);
    view->size = size;
    return true;
}

void unmap(MappedView* view) {
    if (view->bytes) munmap(const_cast<uint8_t*>(view->bytes), view->size);
    view->bytes = nullptr;
    view->size = 0;
    view->mapping = 0;
}

namespace {

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

}  // namespace

bool handleIdentity(Handle h, FileIdentity* identity) {
    struct stat st;
    if (counted(fstat(fd(h), &st)) != 0) return false;
    *identity = identityOf(st);
    return true;
}

bool nameIdentity(const char* name, FileIdentity* identity) {
    SystemName path(name);
    struct stat st;
    if (!path.ok || counted(stat(path.text, &st)) != 0) return false;
    *identity = identityOf(st);
    return true;
}

bool isLink(const char* name) {
    SystemName path(name);
    struct stat st;
    return path.ok && counted(lstat(path.text, &st)) == 0 && S_ISLNK(st.st_mode);
}

Handle createNew(const char* name, uint32_t attributes) { return createNewIn(noFolder, "", name, attributes); }

bool replaceFile(const char* from, const char* to) {
    SystemName source(from), target(to);
    if (!source.ok || !target.ok) return false;
    // MoveFileExW does not replace a read-only file; nor does this layer.
    struct stat st;
    if (counted(lstat(target.text, &st)) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
        errno = EACCES;
        return false;
    }
    return counted(std::rename(source.text, target.text)) == 0;
}

bool replaceable(const char* name) {
    SystemName path(name);
    struct stat st;
    if (!path.ok || counted(lstat(path.text, &st)) != 0) return path.ok;
    // rename moves no file over a folder.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) {
        errno = EACCES;
        return false;
    }
    return true;
}

uint32_t makeLink(const char* target, const char* name, bool) {
    SystemName text(target), path(name);
    if (!text.ok || !path.ok) return errorValue(ENAMETOOLONG);
    return symlink(text.text, path.text) == 0 ? 0 : errorValue(errno);
}

bool removeLink(const char* name) { return deleteFile(name); }

uint32_t lastError() { return errorValue(errno); }

namespace {

// The folder's descriptor for the *at calls, the current folder's for none.
int atFolder(Folder parent) { return parent == noFolder ? AT_FDCWD : static_cast<int>(parent); }

// The name that an *at call takes: the whole path, in the system's form, when
// there is no parent; name itself otherwise ('\' never stands in one name).
const char* atName(Folder parent, const char* name, const SystemName& whole) {
    return parent == noFolder ? whole.text : name;
}

}  // namespace

Folder openFolder(Folder parent, const char* name, const char* path, bool followLinks) {
    SystemName whole(parent == noFolder ? path : "");
    if (!whole.ok) return noFolder;
    // A folder to make things in and look through: no right to read it is
    // needed (O_PATH), and none to leave it as another program left it.
    int flags = O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
#ifdef O_PATH
    flags |= O_PATH;
#else
    flags |= O_RDONLY;
#endif
    int f = counted(::openat(atFolder(parent), atName(parent, name, whole), flags));
    return f < 0 ? noFolder : Folder(f);
}

uint32_t makeFolder(Folder parent, const char* name, const char* path) {
    SystemName whole(parent == noFolder ? path : "");
    if (!whole.ok) return errorValue(ENAMETOOLONG);
    if (counted(mkdirat(atFolder(parent), atName(parent, name, whole), 0777)) == 0) return 0;
    return errno == EEXIST ? errorAlreadyExists : errorValue(errno);
}

Handle createNewIn(Folder parent, const char* name, const char* path, uint32_t attributes) {
    SystemName whole(parent == noFolder ? path : "");
    if (!whole.ok) return noFile;
    int f = counted(::openat(atFolder(parent), atName(parent, name, whole),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (f < 0) return noFile;
    // Read-only from now on; the open handle still writes.
    struct stat st;
    if ((attributes & 0x01) && counted(fstat(f, &st)) == 0)
        (void)counted(fchmod(f, st.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH)));
    return f;
}

void closeFolder(Folder folder) {
    if (folder != noFolder) (void)counted(::close(static_cast<int>(folder)));
}

uint64_t fileSystemCalls() { return callCount.load(std::memory_order_relaxed); }

}  // namespace ombrex::platform

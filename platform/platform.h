// Operating-system services: one small function per system call that the file
// primitives, path operations and catalogue need. platform/win32 makes the real
// Win32 calls; platform/posix is our own layer with the same promises.
//
// Names handed to these functions are UTF-8 text and use '\' as separator.
// The Win32 layer widens them to UTF-16 and calls the W forms of the file
// calls, so that every character reaches the file system as itself; the
// POSIX layer turns '\' into '/' at the system call.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ombrex::platform {

// A file handle. `noFile` is INVALID_HANDLE_VALUE: no file at all.
using Handle = intptr_t;
constexpr Handle noFile = -1;

// CreateFileW(GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING). noFile on failure.
Handle openRead(const char* name);
// CreateFileW(GENERIC_WRITE, no sharing, CREATE_ALWAYS, attributes). noFile on
// failure. A link at name is never followed: it makes the call fail.
Handle createFile(const char* name, uint32_t attributes);
// CloseHandle.
bool closeHandle(Handle h);
// ReadFile of count bytes; *got receives the count read, also on failure.
bool readFile(Handle h, void* buffer, uint32_t count, uint32_t* got);
// count bytes at a 64-bit offset from the file's start (pread on POSIX; on
// Windows SetFilePointer and ReadFile as one step under a process-wide
// lock), so that threads may read one handle side by side and no caller
// depends on where the file's position was left. *got receives the count
// read, also on failure; the end of the file reads as no bytes, not as a
// failure.
bool readAt(Handle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* got);
// WriteFile of count bytes; *written receives the count written, also on failure.
bool writeFile(Handle h, const void* buffer, uint32_t count, uint32_t* written);
// SetFilePointer, no high part; origin 0 = FILE_BEGIN, 1 = FILE_CURRENT.
// Returns the new position, or 0xFFFFFFFF on failure.
uint32_t setFilePointer(Handle h, int32_t distance, uint32_t origin);
// GetFileSize (low part); 0xFFFFFFFF on failure.
uint32_t fileSize(Handle h);
// SetFilePointer from the start with the high half of a 64-bit position. False
// on failure, the file pointer then where it was.
bool seekTo(Handle h, uint64_t position);
// GetFileSize with its high half. False on failure.
bool fileSize64(Handle h, uint64_t* size);
// Stamps an open file with a DOS date and time, taken as local time.
bool setFileDosTime(Handle h, uint16_t dosDate, uint16_t dosTime);

// What a written file or folder takes once it is complete. Times count 100 ns
// since 1601-01-01 UTC, as Windows keeps them; 0 leaves a time as it is.
struct FileStamp {
    uint64_t modified;
    uint64_t accessed;
    uint64_t created;     // Win32 only: POSIX has no creation time to set
    uint32_t attributes;  // Win32 only: the DOS attribute bits to give it, 0 to leave them
    uint32_t mode;        // POSIX only: permission bits, the umask not yet applied; keepMode to leave them
};
constexpr uint32_t keepMode = 0xFFFFFFFF;
// Stamps an open file or folder through its handle: futimens (to the
// nanosecond) and fchmod with the mode under the process's umask, read once;
// SetFileInformationByHandle(FileBasicInfo), times and attributes in one call.
bool stampHandle(Handle h, const FileStamp& stamp);
// Opens a folder to stamp it, never through a link at name (open with
// O_DIRECTORY | O_NOFOLLOW, which refuses a link; CreateFileW with
// FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, which opens a
// junction or link as itself). noFile on failure.
Handle openFolderToStamp(const char* name);
// A DOS date and time, taken as local time, in the units of FileStamp. False,
// *fileTime left as it was, when it has no such form.
bool localDosTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime);

// The name with every link of it resolved (realpath), in dst (size bytes,
// '\' separators). False when it cannot be resolved; Win32 resolves none.
bool resolvedName(const char* name, char* dst, size_t size);
#ifdef _WIN32
constexpr bool resolvesLinks = false;
#else
constexpr bool resolvesLinks = true;
#endif

// SetFileAttributesW(name, FILE_ATTRIBUTE_NORMAL).
bool setAttributesNormal(const char* name);
// DeleteFileW.
bool deleteFile(const char* name);

// What FindFirstFileW finds for a name.
struct FoundFile {
    uint32_t attributes;  // DOS attribute bits: 0x01 read-only, 0x10 folder, ...
    bool hasDosTime;      // FileTimeToDosDateTime succeeded on the last-write time
    uint16_t dosDate;
    uint16_t dosTime;     // last-write time as the file system keeps it (no local conversion)
    uint64_t modified;    // the last-write time in 100-ns units since 1601 UTC
};
// FindFirstFileW + FindClose + FileTimeToDosDateTime. False when nothing matches.
bool findFile(const char* name, FoundFile* found);

// CreateDirectoryW: 0 on success, else the GetLastError value
// (183 already exists, 3 path not found, anything else another error).
uint32_t createDirectory(const char* name);
constexpr uint32_t errorAlreadyExists = 183;
constexpr uint32_t errorPathNotFound = 3;

// GetCurrentDirectoryW as UTF-8 text into size bytes; returns the length, 0
// on failure or when it does not fit. The POSIX layer reports the folder with
// '\' separators.
uint32_t currentDirectory(char* buffer, uint32_t size);
// SetCurrentDirectoryW.
bool setCurrentDirectory(const char* name);

// Whether a path may begin with a drive ("C:"), and whether two names that
// differ only in letter case name one file: Win32, not POSIX.
// Whether files take Unix permission bits (FileStamp::mode): POSIX, not Win32.
#ifdef _WIN32
constexpr bool drivesInPaths = true;
constexpr bool namesIgnoreCase = true;
constexpr bool unixModes = false;
#else
constexpr bool drivesInPaths = false;
constexpr bool namesIgnoreCase = false;
constexpr bool unixModes = true;
#endif

#ifdef _WIN32
// Keeps the loading of DLLs to the system folder, so that the program's own
// folder (a Downloads folder, for a downloaded installer) offers it none:
// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) where kernel32 has
// it, else SetDllDirectoryW(L"") and loadSystemLibrary's full paths. Each
// program's first act; true when the search itself is restricted.
bool restrictDllSearch();
// A system DLL (a bare file name) from the system folder alone, or null:
// LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32, or by its full path
// where the search could not be restricted. An HMODULE.
void* loadSystemLibrary(const char* name);
// Text in the system's OEM code page (length bytes) as UTF-8 in dst (size
// bytes, zero-terminated): whole characters, at most maxUnits UTF-16 units of
// them. *written receives the bytes written; returns whether characters were
// left out. A byte that the code page does not map becomes its stand-in.
bool oemToText(char* dst, size_t size, size_t maxUnits, const uint8_t* oem, size_t length, uint32_t* written);
// UTF-8 text to UTF-16 for a W call, into room wide characters (terminator
// included), and UTF-16 back to UTF-8 into size bytes. False, with an empty
// result, when the text is not well formed or does not fit.
bool widen(const char* utf8, wchar_t* out, int room);
bool narrow(const wchar_t* wide, char* out, int size);
#endif

// Milliseconds since the system started, wrapping (GetTickCount;
// CLOCK_MONOTONIC).
uint32_t tickCount();

// GlobalAlloc(GPTR): zero-filled memory, or null. GlobalFree.
void* allocZeroed(size_t size);
void freeMemory(void* block);

// Threads, for work split into parts that share nothing while they run
// (BZip2 blocks, entries decoded ahead). startThread runs work(context) on a thread
// of its own (CreateThread; pthread_create): 0 when none could start, and
// the caller then does the work itself. waitThread waits for the thread to
// end and releases it (WaitForSingleObject and CloseHandle; pthread_join);
// what the thread wrote is then the caller's to read. processorCount: the
// processors the system offers the process (GetSystemInfo; its affinity
// mask, as taskset leaves it), at least 1.
using ThreadHandle = intptr_t;
ThreadHandle startThread(void (*work)(void*), void* context);
void waitThread(ThreadHandle thread);
uint32_t processorCount();

// Runs make() once for the process, whichever thread asks first; every caller
// returns once it has run (InitOnceExecuteOnce; pthread_once). `flag` is a
// zero-filled OnceFlag of static storage.
struct OnceFlag {
    alignas(8) uint8_t state[16];
};
void runOnce(OnceFlag* flag, void (*make)());

// A lock between threads and a wake-up that threads wait for under it
// (SRWLOCK and CONDITION_VARIABLE; pthread_mutex_t and pthread_cond_t), each
// ready to use when zero-filled. sleepUnder gives up the lock while it waits
// and holds it again when it returns, which it may do without a wake-up: its
// caller looks again at what it waits for.
struct Lock {
    alignas(8) uint8_t state[48];
};
struct Wakeup {
    alignas(8) uint8_t state[48];
};
void acquire(Lock* lock);
void release(Lock* lock);
void sleepUnder(Wakeup* wakeup, Lock* lock);
void wakeOne(Wakeup* wakeup);
void wakeAll(Wakeup* wakeup);
// Tells the processor that the thread spins on a value another thread is
// about to write (the PAUSE instruction, as YieldProcessor gives it).
inline void pause() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// A read-only view of the first bytes of an open file, the whole file when it
// has no more than `most`: GetFileSize, CreateFileMappingA with PAGE_READONLY
// | SEC_COMMIT, MapViewOfFile(FILE_MAP_READ) of that many bytes. A file of
// gigabytes costs no more address space than its head.
struct MappedView {
    const uint8_t* bytes;
    uint32_t size;
    intptr_t mapping;  // the mapping object (Win32); unused on POSIX
};
bool mapReadOnly(Handle h, MappedView* view, uint32_t most);
void unmap(MappedView* view);

}  // namespace ombrex::platform

namespace ombrex::platform {

// What tells two files apart whatever names reach them: the device and inode
// (POSIX), the volume serial number and file index (Win32).
struct FileIdentity {
    uint64_t volume;
    uint64_t index;
    bool operator==(const FileIdentity& o) const { return volume == o.volume && index == o.index; }
};
// fstat / GetFileInformationByHandle of an open file.
bool handleIdentity(Handle h, FileIdentity* identity);
// The same for the file that name leads to (a link is followed). False when
// nothing is there.
bool nameIdentity(const char* name, FileIdentity* identity);
// Whether name itself, not followed, is a symbolic link or another reparse
// point (lstat; GetFileAttributesW with FILE_ATTRIBUTE_REPARSE_POINT).
bool isLink(const char* name);
// Creates a new file for writing, never through a link: fails when anything
// stands at name, a dangling link included (O_CREAT | O_EXCL | O_NOFOLLOW;
// CreateFileW with CREATE_NEW). noFile on failure.
Handle createNew(const char* name, uint32_t attributes);
// Renames from to to, replacing a file there; a link at to is replaced itself,
// never followed (rename; MoveFileExW with MOVEFILE_REPLACE_EXISTING). A
// read-only file at to is refused on both.
bool replaceFile(const char* from, const char* to);
// Whether replaceFile could replace the file at name now: it is no folder and
// no read-only file, and (Win32) no other program holds it open without letting it be
// deleted (CreateFileW with DELETE access).
bool replaceable(const char* name);
// Makes a symbolic link at name whose target is the text target (relative
// to the link's folder, '\' separators): symlink, with '/' separators; on
// Win32 CreateSymbolicLinkW, where kernel32 has it, with
// SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (again without it where the
// system does not know the flag) and SYMBOLIC_LINK_FLAG_DIRECTORY for a
// folder target. 0 on success, else the Win32 error value: a call that
// answers success and leaves no link at name (Wine) gives
// errorNotSupported, a system without the call errorCallNotImplemented.
uint32_t makeLink(const char* target, const char* name, bool folderTarget);
// Removes the link at name itself, not what it leads to (unlink;
// DeleteFileW, or RemoveDirectoryW for a folder link).
bool removeLink(const char* name);
// Whether makeLink needs to know that a target is a folder (Win32).
#ifdef _WIN32
constexpr bool linksKnowFolders = true;
#else
constexpr bool linksKnowFolders = false;
#endif
constexpr uint32_t errorNotSupported = 50;
constexpr uint32_t errorCallNotImplemented = 120;
constexpr uint32_t errorPrivilegeNotHeld = 1314;
// The last failure of these calls as a Win32 error value (GetLastError; on
// POSIX errno mapped: 3 path not found, 5 access denied, 80 file exists, ...).
uint32_t lastError();
constexpr uint32_t errorAccessDenied = 5;
constexpr uint32_t errorFileExists = 80;
constexpr uint32_t errorNameTooLong = 206;

// A folder held open so that what goes in it is made relative to it: a
// directory descriptor on POSIX; on Win32, whose calls name files by whole
// paths, a mark that the folder was found to be a folder. Each call below
// takes the name in parent (one component) and the whole path that leads to
// it: POSIX uses the first (the whole path when parent is noFolder), Win32
// the second.
using Folder = intptr_t;
constexpr Folder noFolder = -1;
// Opens a folder, never through a link at name itself unless followLinks:
// openat(O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); GetFileAttributesW, which must
// give a folder that is no reparse point. noFolder on failure, lastError()
// then errorPathNotFound when nothing is there.
Folder openFolder(Folder parent, const char* name, const char* path, bool followLinks);
// mkdirat / CreateDirectoryW: 0, or the error (errorAlreadyExists, ...).
uint32_t makeFolder(Folder parent, const char* name, const char* path);
// A new file for writing, never through a link, as createNew:
// openat(O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC); CreateFileW(CREATE_NEW).
Handle createNewIn(Folder parent, const char* name, const char* path, uint32_t attributes);
void closeFolder(Folder folder);

// The calls into the file system this layer has made since the process
// began: on POSIX every system call, on Win32 every call that names, opens,
// closes or describes a file or folder (not reads and writes). The Windows
// program counts none (0).
uint64_t fileSystemCalls();

}  // namespace ombrex::platform

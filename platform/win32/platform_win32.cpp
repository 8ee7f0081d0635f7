// The Win32 services behind the file primitives, path operations and
// catalogue: each function makes the one system call it is named for.
#include "platform/platform.h"

#include <windows.h>

#include <atomic>
#include <cstring>

namespace ombrex::platform {

namespace {

HANDLE toWin(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle fromWin(HANDLE h) { return reinterpret_cast<Handle>(h); }

#ifndef OMBREX_SIZE_BUILD
// The file-system calls made, for the tests that keep the calls per file in
// budget; the Windows program counts none.
std::atomic<uint32_t> callCount{0};
template <typename T>
T counted(T result) {
    callCount.fetch_add(1, std::memory_order_relaxed);
    return result;
}
#else
template <typename T>
T counted(T result) {
    return result;
}
#endif

// The units below which a name goes to the system as it is: CreateDirectoryW
// takes no more than MAX_PATH - 12 in that form.
constexpr int shortNameUnits = MAX_PATH - 12;
// The \\?\ form takes this many units, its prefix and terminator included.
constexpr int longNameUnits = 32768;

// Names reach this layer as UTF-8 text and are given to the W form of each
// call as UTF-16. A long name goes in the \\?\ form, which turns off the
// system's own normalising: it is formed from the full path that
// GetFullPathNameW gives ("." and ".." resolved, '/' as '\', trailing dots and
// blanks gone, as the short form would have them), and \\server\share\...
// becomes \\?\UNC\server\share\.... A name that does not convert or does
// not fit leaves text empty, which every call refuses.
struct WideName {
    wchar_t small[shortNameUnits];
    wchar_t* text = small;
    wchar_t* large = nullptr;
    // Out of line: it stands in every call that names a file.
    explicit __attribute__((noinline)) WideName(const char* name) {
        if (widen(name, small, shortNameUnits)) return;
        small[0] = 0;
        // The name as given, then its full form behind room for the prefix.
        large = static_cast<wchar_t*>(allocZeroed(2 * (longNameUnits + 8) * sizeof(wchar_t)));
        if (!large || !widen(name, large, longNameUnits)) return;
        if (large[0] == '\\' && large[1] == '\\' && (large[2] == '?' || large[2] == '.') && large[3] == '\\') {
            text = large;  // already a device form
            return;
        }
        wchar_t* full = large + longNameUnits + 16;
        DWORD n = GetFullPathNameW(large, longNameUnits, full, nullptr);
        if (n == 0 || n >= DWORD(longNameUnits)) return;
        if (full[0] == '\\' && full[1] == '\\') {
            text = full - 6;  // \\server\share: \\?\UNC\server\share
            std::memcpy(text, L"\\\\?\\UNC", 7 * sizeof(wchar_t));
        } else {
            text = full - 4;
            std::memcpy(text, L"\\\\?\\", 4 * sizeof(wchar_t));
        }
    }
    __attribute__((noinline)) ~WideName() { freeMemory(large); }
    WideName(const WideName&) = delete;
    WideName& operator=(const WideName&) = delete;
};

}  // namespace

Handle openRead(const char* name) {
    return fromWin(counted(CreateFileW(WideName(name).text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr)));
}

Handle createFile(const char* name, uint32_t attributes) {
    // CREATE_ALWAYS would write through a symbolic link or junction.
    if (isLink(name)) return noFile;
    return fromWin(counted(CreateFileW(WideName(name).text, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                               nullptr)));
}

bool resolvedName(const char*, char*, size_t) { return false; }

bool closeHandle(Handle h) { return counted(CloseHandle(toWin(h))) != 0; }

bool readFile(Handle h, void* buffer, uint32_t count, uint32_t* got) {
    DWORD n = 0;
    BOOL ok = ReadFile(toWin(h), buffer, count, &n, nullptr);
    *got = n;
    return ok != 0;
}

// A seek and its read as one step for every thread of the process. A read
// at an OVERLAPPED offset would need no lock, but Wine answers each one
// through its server, about twelve times as slow on an archive of many small
// entries. The lock is a flag: taken without contention it costs no system
// call, and a thread that finds it taken gives up its turn until it is free.
namespace {
std::atomic_flag positionedRead = ATOMIC_FLAG_INIT;
}  // namespace

bool readAt(Handle h, uint64_t offset, void* buffer, uint32_t count, uint32_t* got) {
    LONG high = LONG(offset >> 32);
    DWORD n = 0;
    while (positionedRead.test_and_set(std::memory_order_acquire)) Sleep(0);
    SetLastError(NO_ERROR);
    BOOL ok = (SetFilePointer(toWin(h), LONG(offset), &high, FILE_BEGIN) != INVALID_SET_FILE_POINTER ||
               GetLastError() == NO_ERROR) &&
              ReadFile(toWin(h), buffer, count, &n, nullptr);
    positionedRead.clear(std::memory_order_release);
    *got = n;
    // A read that starts at or past the end of the file says so by an error.
    return ok != 0 || GetLastError() == ERROR_HANDLE_EOF;
}

bool writeFile(Handle h, const void* buffer, uint32_t count, uint32_t* written) {
    DWORD n = 0;
    BOOL ok = WriteFile(toWin(h), buffer, count, &n, nullptr);
    *written = n;
    return ok != 0;
}

uint32_t setFilePointer(Handle h, int32_t distance, uint32_t origin) {
    return SetFilePointer(toWin(h), distance, nullptr, origin);
}

uint32_t fileSize(Handle h) { return GetFileSize(toWin(h), nullptr); }

bool widen(const char* utf8, wchar_t* out, int room) {
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, room) > 0) return true;
    if (room > 0) out[0] = 0;
    return false;
}

bool narrow(const wchar_t* wide, char* out, int size) {
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, nullptr, nullptr) > 0) return true;
    if (size > 0) out[0] = 0;
    return false;
}

bool oemToText(char* dst, size_t size, size_t maxUnits, const uint8_t* oem, size_t length, uint32_t* written) {
    // Two bytes a character at most in any OEM code page: this many bytes
    // hold every character that can be kept, and one more to tell a cut.
    size_t taken = length < 2 * maxUnits + 2 ? length : 2 * maxUnits + 2;
    auto* wide = static_cast<wchar_t*>(allocZeroed((taken + 1) * sizeof(wchar_t)));
    if (!wide) taken = 0;
    int n = taken ? MultiByteToWideChar(CP_OEMCP, 0, reinterpret_cast<const char*>(oem), int(taken), wide,
                                        int(taken + 1))
                  : 0;
    if (n < 0) n = 0;
    size_t kept = size_t(n) < maxUnits ? size_t(n) : maxUnits;
    for (;;) {
        // A pair of surrogates stays whole.
        if (kept > 0 && kept < size_t(n) && wide[kept - 1] >= 0xD800 && wide[kept - 1] <= 0xDBFF) --kept;
        // As many characters as their UTF-8 leaves room for: three bytes
        // at most for each unit too many.
        int need = kept ? WideCharToMultiByte(CP_UTF8, 0, wide, int(kept), nullptr, 0, nullptr, nullptr) : 0;
        if (need <= int(size) - 1) break;
        kept -= (size_t(need) - (size - 1) + 2) / 3;
    }
    int m = kept ? WideCharToMultiByte(CP_UTF8, 0, wide, int(kept), dst, int(size) - 1, nullptr, nullptr) : 0;
    freeMemory(wide);
    if (m < 0) m = 0;
    dst[m] = 0;
    *written = uint32_t(m);
    return kept < size_t(n) || taken < length;
}

bool seekTo(Handle h, uint64_t position) {
    if (position > 0x7FFFFFFFFFFFFFFFull) return false;
    LONG high = LONG(position >> 32);
    DWORD low = SetFilePointer(toWin(h), LONG(uint32_t(position)), &high, FILE_BEGIN);
    // A low half of 0xFFFFFFFF is also a valid position: the error tells.
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

bool fileSize64(Handle h, uint64_t* size) {
    DWORD high = 0;
    DWORD low = GetFileSize(toWin(h), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = (uint64_t(high) << 32) | low;
    return true;
}

bool localDosTime(uint16_t dosDate, uint16_t dosTime, uint64_t* fileTime) {
    FILETIME local, utc;
    if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
    *fileTime = (uint64_t(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    return true;
}

bool setFileDosTime(Handle h, uint16_t dosDate, uint16_t dosTime) {
    uint64_t when = 0;
    return localDosTime(dosDate, dosTime, &when) && stampHandle(h, FileStamp{when, 0, 0, 0, keepMode});
}

bool stampHandle(Handle h, const FileStamp& stamp) {
    // Zero in any field of the record leaves that time or the attributes as
    // they are.
    FILE_BASIC_INFO info = {};
    info.CreationTime.QuadPart = LONGLONG(stamp.created);
    info.LastAccessTime.QuadPart = LONGLONG(stamp.accessed);
    info.LastWriteTime.QuadPart = LONGLONG(stamp.modified);
    info.FileAttributes = stamp.attributes;
    return counted(SetFileInformationByHandle(toWin(h), FileBasicInfo, &info, sizeof info)) != 0;
}

Handle openFolderToStamp(const char* name) {
    HANDLE h = counted(CreateFileW(WideName(name).text, FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // A junction or link at name is opened as itself, never followed.
    return fromWin(h);
}

bool setAttributesNormal(const char* name) {
    return counted(SetFileAttributesW(WideName(name).text, FILE_ATTRIBUTE_NORMAL)) != 0;
}

bool deleteFile(const char* name) { return counted(DeleteFileW(WideName(name).text)) != 0; }

bool findFile(const char* name, FoundFile* found) {
    WIN32_FIND_DATAW data;
    HANDLE search = counted(FindFirstFileW(WideName(name).text, &data));
    if (search == INVALID_HANDLE_VALUE) return false;
    counted(FindClose(search));
    found->attributes = data.dwFileAttributes;
    found->modified = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    WORD date = 0, time = 0;
    found->hasDosTime = FileTimeToDosDateTime(&data.ftLastWriteTime, &date, &time) != 0;
    found->dosDate = date;
    found->dosTime = time;
    return true;
}

uint32_t createDirectory(const char* name) {
    if (counted(CreateDirectoryW(WideName(name).text, nullptr))) return 0;
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

uint32_t currentDirectory(char* buffer, uint32_t size) {
    DWORD need = GetCurrentDirectoryW(0, nullptr);
    auto* wide = static_cast<wchar_t*>(need ? allocZeroed(size_t(need) * sizeof(wchar_t)) : nullptr);
    // A folder that does not fit makes the call return the room it needs.
    DWORD n = wide ? GetCurrentDirectoryW(need, wide) : 0;
    bool ok = n != 0 && n < need && narrow(wide, buffer, int(size));
    freeMemory(wide);
    if (!ok) {
        if (size) buffer[0] = 0;
        return 0;
    }
    return uint32_t(lstrlenA(buffer));
}

bool setCurrentDirectory(const char* name) { return SetCurrentDirectoryW(WideName(name).text) != 0; }

uint32_t tickCount() { return GetTickCount(); }

void* allocZeroed(size_t size) { return reinterpret_cast<void*>(GlobalAlloc(GPTR, size)); }

void freeMemory(void* block) {
    if (block) GlobalFree(reinterpret_cast<HGLOBAL>(block));
}

namespace {

BOOL CALLBACK runMake(PINIT_ONCE, PVOID make, PVOID*) {
    reinterpret_cast<void (*)()>(make)();
    return TRUE;
}

}  // namespace

void runOnce(OnceFlag* flag, void (*make)()) {
    static_assert(sizeof(INIT_ONCE) <= sizeof flag->state, "a once flag fits its storage");
    // INIT_ONCE_STATIC_INIT is all zeros, as the flag's bytes are.
    InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(flag->state), runMake, reinterpret_cast<PVOID>(make), nullptr);
}

namespace {

struct ThreadStart {
    void (*work)(void*);
    void* context;
};

DWORD WINAPI runThread(LPVOID start) {
    ThreadStart s = *static_cast<ThreadStart*>(start);
    GlobalFree(start);
    s.work(s.context);
    return 0;
}

}  // namespace

ThreadHandle startThread(void (*work)(void*), void* context) {
    auto* start = static_cast<ThreadStart*>(allocZeroed(sizeof(ThreadStart)));
    if (!start) return 0;
    *start = {work, context};
    HANDLE thread = CreateThread(nullptr, 0, runThread, start, 0, nullptr);
    if (!thread) GlobalFree(start);
    return ThreadHandle(thread);
}

void waitThread(ThreadHandle thread) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
    CloseHandle(reinterpret_cast<HANDLE>(thread));
}

// SRWLOCK_INIT and CONDITION_VARIABLE_INIT are zeros, as the storage's bytes are.
static_assert(sizeof(SRWLOCK) <= sizeof(Lock::state), "a lock fits its storage");
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(Wakeup::state), "a condition fits its storage");
void acquire(Lock* lock) { AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock->state)); }
void release(Lock* lock) { ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(lock->state)); }
void sleepUnder(Wakeup* wakeup, Lock* lock) {
    SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(wakeup->state),
                              reinterpret_cast<PSRWLOCK>(lock->state), INFINITE, 0);
}
void wakeOne(Wakeup* wakeup) { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(wakeup->state)); }
void wakeAll(Wakeup* wakeup) { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(wakeup->state)); }

uint32_t processorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

bool mapReadOnly(Handle h, MappedView* view, uint32_t most) {
    view->bytes = nullptr;
    view->size = 0;
    view->mapping = 0;
    uint64_t whole = 0;
    // An empty file cannot be mapped: CreateFileMappingA refuses a zero size.
    if (!fileSize64(h, &whole) || whole == 0) return false;
    DWORD size = whole < most ? DWORD(whole) : most;
    HANDLE mapping = CreateFileMappingA(toWin(h), nullptr, PAGE_READONLY | SEC_COMMIT, 0, size, nullptr);
    if (!mapping) return false;
    void* bytes = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
    if (!bytes) {
        CloseHandle(mapping);
        return false;
    }
    view->bytes = static_cast<const uint8_t*>(bytes);
    view->size = size;
    view->mapping = reinterpret_cast<intptr_t>(mapping);
    return true;
}

void unmap(MappedView* view) {
    if (view->bytes) UnmapViewOfFile(view->bytes);
    if (view->mapping) CloseHandle(reinterpret_cast<HANDLE>(view->mapping));
    view->bytes = nullptr;
    view->size = 0;
    view->mapping = 0;
}


namespace {
// SetDefaultDllDirectories took effect.
bool searchRestricted = false;
}  // namespace

bool restrictDllSearch() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return false;
    using SetDefault = BOOL(WINAPI*)(DWORD);
    using SetDirectory = BOOL(WINAPI*)(LPCWSTR);
    // Looked up: systems before Windows 8 (without its update) lack it.
    auto setDefault = reinterpret_cast<SetDefault>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    searchRestricted = setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!searchRestricted) {
        auto setDirectory =
            reinterpret_cast<SetDirectory>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")));
        if (setDirectory) setDirectory(L"");
    }
    return searchRestricted;
}

void* loadSystemLibrary(const char* name) {
    WCHAR path[MAX_PATH + 32];
    const size_t length = std::strlen(name);
    if (length == 0 || length >= 32) return nullptr;
    if (searchRestricted) {
        for (size_t i = 0; i <= length; ++i) path[i] = WCHAR(uint8_t(name[i]));
        return LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    UINT n = GetSystemDirectoryW(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    path[n++] = L'\\';
    for (size_t i = 0; i <= length; ++i) path[n + i] = WCHAR(uint8_t(name[i]));
    return LoadLibraryW(path);
}

}  // namespace ombrex::platform

namespace ombrex::platform {

bool handleIdentity(Handle h, FileIdentity* identity) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!counted(GetFileInformationByHandle(toWin(h), &info))) return false;
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool nameIdentity(const char* name, FileIdentity* identity) {
    // No access asked for: the open neither meets nor disturbs the sharing
    // modes of handles already open, the archive's own included. Backup
    // semantics let a folder open too.
    HANDLE h = counted(CreateFileW(WideName(name).text, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = handleIdentity(fromWin(h), identity);
    counted(CloseHandle(h));
    return ok;
}

bool isLink(const char* name) {
    DWORD attributes = counted(GetFileAttributesW(WideName(name).text));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

Handle createNew(const char* name, uint32_t attributes) {
    return fromWin(counted(CreateFileW(WideName(name).text, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes,
                               nullptr)));
}

bool replaceFile(const char* from, const char* to) {
    WideName target(to);
    // Windows refuses to replace a read-only file; Wine replaces it. The file
    // is kept on both.
    DWORD attributes = counted(GetFileAttributesW(target.text));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return counted(MoveFileExW(WideName(from).text, target.text, MOVEFILE_REPLACE_EXISTING)) != 0;
}

bool replaceable(const char* name) {
    WideName target(name);
    DWORD attributes = counted(GetFileAttributesW(target.text));
    // MoveFileExW moves no file over a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    HANDLE h = counted(CreateFileW(target.text, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (h == INVALID_HANDLE_VALUE) return false;
    counted(CloseHandle(h));
    return true;
}

uint32_t makeLink(const char* target, const char* name, bool folderTarget) {
    using Make = BOOLEAN(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
    // Vista and later; the oldest systems the program starts on have none.
    auto make = reinterpret_cast<Make>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateSymbolicLinkW")));
    if (!make) return ERROR_CALL_NOT_IMPLEMENTED;
    WideName link(name), to(target);
    if (!link.text[0] || !to.text[0]) return ERROR_FILENAME_EXCED_RANGE;
    DWORD flags = folderTarget ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    // Without Developer Mode the flag is refused by what it asks; systems
    // before it refuse the flag itself.
    constexpr DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!make(link.text, to.text, flags | unprivileged)) {
        if (GetLastError() != ERROR_INVALID_PARAMETER) return GetLastError();
        if (!make(link.text, to.text, flags)) return GetLastError();
    }
    // Wine answers success and makes nothing.
    DWORD attributes = GetFileAttributesW(link.text);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ERROR_NOT_SUPPORTED;
    return 0;
}

bool removeLink(const char* name) {
    WideName link(name);
    return DeleteFileW(link.text) || RemoveDirectoryW(link.text);
}

uint32_t lastError() { return GetLastError(); }

Folder openFolder(Folder, const char*, const char* path, bool followLinks) {
    DWORD attributes = counted(GetFileAttributesW(WideName(path).text));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) SetLastError(ERROR_PATH_NOT_FOUND);
        return noFolder;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (!followLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        SetLastError(ERROR_DIRECTORY);
        return noFolder;
    }
    return 1;
}

uint32_t makeFolder(Folder, const char*, const char* path) { return createDirectory(path); }

Handle createNewIn(Folder, const char*, const char* path, uint32_t attributes) { return createNew(path, attributes); }

void closeFolder(Folder) {}

uint64_t fileSystemCalls() {
#ifndef OMBREX_SIZE_BUILD
    return callCount.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

}  // namespace ombrex::platform

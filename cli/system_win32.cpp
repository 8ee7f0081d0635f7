// The tool's system services on Windows: the UTF-16 command line, files by
// their names through the W calls, the console, and Ctrl-C.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "cli/cli.h"
#include "methods/progress.h"
#include "platform/platform.h"

namespace ombrex::cli {
namespace {

// Turns Windows calls that speak UTF-16 into the UTF-8 strings the rest of the tool uses: names go
// in through wide() and come back through utf8(). Console prompts share one line reader, which
// takes UTF-16 from a real console and plain bytes from redirected input. The interrupted flag
// links the control handler to the readers: the handler sets it, the readers give up once they see
// it, and only installInterruptHandler() clears it.
volatile LONG interrupted = 0;
// Windows keeps a list of handlers and would add onControl again on a second call, so this allows
// one registration at a time.
bool handlerInstalled = false;

// Converts in two passes, the first only to learn the length. Invalid UTF-8 gives an empty string
// instead of replacement characters, and callers take empty as a name that cannot be used.
std::wstring wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &out[0], n);
    return out;
}

// The length is passed explicitly, so no terminating zero is counted or written into the result.
std::string utf8(const wchar_t* text, size_t length) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, int(length), &out[0], n, nullptr, nullptr);
    return out;
}

// The system's words for an error, without the closing line break.
std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    // Inserts are ignored because no arguments are passed for placeholders such as %1. The system
    // allocates the text, so it has to go back through LocalFree.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n ? utf8(text, n) : std::string();
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(code) : message;
}

// The file a second press removes before the process ends.
wchar_t cleanupPath[32768];

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    // A second press ends the process the usual way. The first reaches every
    // thread of the run.
    if (InterlockedExchange(&interrupted, 1) != 0) {
        if (cleanupPath[0]) DeleteFileW(cleanupPath);
        return FALSE;
    }
    requestStop();
    return TRUE;
}

// GetConsoleMode fails for a file or a pipe, so nullptr means that input is redirected.
HANDLE consoleInput() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    return in != INVALID_HANDLE_VALUE && in && GetConsoleMode(in, &mode) ? in : nullptr;
}

// Reads one line: from the console as UTF-16, or from redirected input as
// bytes. False at end of input, on an error or an interrupt.
bool readLine(std::string* line) {
    line->clear();
    if (HANDLE in = consoleInput()) {
        std::wstring text;
        for (;;) {
            wchar_t c;
            DWORD got = 0;
            if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0 || interrupted) return false;
            if (c == L'\r') continue;
            if (c == L'\n') break;
            // Units are gathered first and converted together, since a character outside the BMP
            // arrives as two units that have no UTF-8 form apart.
            text.push_back(c);
        }
        *line = utf8(text.data(), text.size());
        return true;
    }
    for (;;) {
        int c = std::fgetc(stdin);
        if (c == EOF || interrupted) return false;
        if (c == '\n') break;
        if (c != '\r') line->push_back(char(c));
    }
    return true;
}

bool isConsole(DWORD which) {
    DWORD mode;
    HANDLE h = GetStdHandle(which);
    return h != INVALID_HANDLE_VALUE && h && GetConsoleMode(h, &mode);
}

}  // namespace

std::vector<std::string> commandWords(int, char**) {
    // No DLL from this program's folder: shell32, for the command line, is
    // taken from the system folder, after the search is restricted.
    platform::restrictDllSearch();
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> words;
    using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
    HMODULE shell = static_cast<HMODULE>(platform::loadSystemLibrary("shell32.dll"));
    auto split = shell ? reinterpret_cast<Split>(reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")))
                       : nullptr;
    if (!split) return words;
    int count = 0;
    wchar_t** argv = split(GetCommandLineW(), &count);
    if (!argv) return words;
    for (int i = 1; i < count; ++i) words.push_back(utf8(argv[i], std::wcslen(argv[i])));
    LocalFree(argv);
    return words;
}

bool pathInfo(const std::string& path, PathInfo* info, std::string* reason) {
    std::wstring name = wide(path);
    // FindFirstFileW for the size and times would take wildcards; the
    // attribute call reads the name as it is and follows links.
    HANDLE h = name.empty() ? INVALID_HANDLE_VALUE
                            : CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = name.empty() ? ERROR_INVALID_NAME : GetLastError();
        *reason = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? "no such file" : systemMessage(code);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION data{};
    bool ok = GetFileInformationByHandle(h, &data) != 0;
    // Taken before CloseHandle, which may overwrite the last error.
    DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) {
        *reason = systemMessage(code);
        return false;
    }
    info->isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info->isFile = !info->isFolder && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    info->readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    // The high half counts units of 4 GiB: high 1 and low 5 give 4294967301 bytes.
    info->size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    // FILETIME counts 100 ns steps from 1601.
    uint64_t ticks = uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32 | data.ftLastWriteTime.dwLowDateTime;
    // Ticks become seconds, then the seconds from 1601 to 1970 come off, so 116444736000000000
    // ticks give 0, the Unix epoch.
    info->modified = int64_t(ticks / 10000000) - 11644473600LL;
    return true;
}

FILE* openFile(const std::string& path, const char* mode) {
    std::wstring name = wide(path);
    std::wstring wideMode(mode, mode + std::strlen(mode));
    if (name.empty()) {
        // No system call has failed here, so errno is set by hand for callers that read it.
        errno = ENOENT;
        return nullptr;
    }
    return _wfopen(name.c_str(), wideMode.c_str());
}

std::string programPath() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, &buffer[0], DWORD(buffer.size()));
    // A path that does not fit is cut and the buffer size returned, so n equal to the size counts
    // as failure.
    if (n == 0 || n >= buffer.size()) return {};
    return utf8(buffer.data(), n);
}

bool engineName(const std::string& path, std::string* out) {
    // The engine's file calls take UTF-8 text, as the command line gave it.
    *out = path;
    // Fails only for a non-empty path that is not valid UTF-8.
    return path.empty() || !wide(path).empty();
}

// Goes through wide() because a path built from a narrow string would be read in the ANSI code
// page.
std::filesystem::path engineNamePath(const std::string& name) { return std::filesystem::path(wide(name)); }

// '\' and '/' both separate folders here.
std::string pathProblem(const std::string&) { return {}; }

bool stdinIsTerminal() { return isConsole(STD_INPUT_HANDLE); }
bool stderrIsTerminal() { return isConsole(STD_ERROR_HANDLE); }

bool askLine(const std::string& question, std::string* answer) {
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    bool ok = readLine(answer) && !interrupted;
    if (!ok) std::fputc('\n', stderr);
    return ok;
}

bool askSecret(const std::string& question, std::string* answer) {
    // Must come before echo is turned off: with the handler in place, a first Ctrl-C makes
    // readLine return, and the saved mode is put back.
    installInterruptHandler();
    HANDLE in = consoleInput();
    DWORD saved = 0;
    bool canHide = in && GetConsoleMode(in, &saved);
    // Clears only the echo bit; line input stays as it was.
    if (canHide) SetConsoleMode(in, saved & ~DWORD(ENABLE_ECHO_INPUT));
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    bool ok = readLine(answer);
    if (canHide) {
        SetConsoleMode(in, saved);
        std::fputc('\n', stderr);  // the Enter that was not echoed
    }
    removeInterruptHandler();
    if (!ok && !canHide) std::fputc('\n', stderr);
    return ok;
}

void installInterruptHandler() {
    InterlockedExchange(&interrupted, 0);
    clearStop();
    if (!handlerInstalled) handlerInstalled = SetConsoleCtrlHandler(onControl, TRUE) != 0;
}

// Leaves the interrupted flag alone, so interruptRequested() still reports a stop after
// askSecret() has returned.
void removeInterruptHandler() {
    if (handlerInstalled) SetConsoleCtrlHandler(onControl, FALSE);
    handlerInstalled = false;
}

bool interruptRequested() { return interrupted != 0; }

void setInterruptCleanup(const std::string& path) {
    cleanupPath[0] = 0;
    std::wstring name = wide(path);
    if (name.size() < sizeof cleanupPath / sizeof cleanupPath[0])
        std::memcpy(cleanupPath, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
}

}  // namespace ombrex::cli

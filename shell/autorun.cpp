// The autorun step: after a clean run, the OPEN command of the extracted
// top-level AUTORUN.INF starts in the destination, split into its program
// and arguments as a command line is.
#include <windows.h>
#include <shellapi.h>

#include "shell/shell.h"

namespace ombrex {

int runAutorun() {
    // An empty "To:" field extracted into the current folder, so that is
    // where the file and the working folder are.
    WCHAR folder[520];
    if (destinationFolder[0]) {
        if (!platform::widen(destinationFolder, folder, 520)) return 0;
    } else {
        DWORD n = GetCurrentDirectoryW(520, folder);
        if (n == 0 || n >= 520) return 0;
    }
    WCHAR infPath[520 + 16];
    lstrcpyW(infPath, folder);
    int length = lstrlenW(infPath);
    if (length == 0 || infPath[length - 1] != L'\\') infPath[length++] = L'\\';
    lstrcpyW(infPath + length, L"AUTORUN.INF");

    WCHAR command[MAX_PATH];
    if (!GetPrivateProfileStringW(L"autorun", L"OPEN", L"", command, MAX_PATH, infPath)) return 0;
    if (!command[0]) return 0;
    // The value is a command line: a program and its arguments.
    return runCommandLine(command, folder, false, false);
}

}  // namespace ombrex

// The autorun step: after a clean run, the OPEN command of the extracted
// top-level AUTORUN.INF starts in the destination.
#include <windows.h>
#include <shellapi.h>

#include "shell/shell.h"

namespace ombrex {

void runAutorun() {
    // An empty "To:" field extracted into the current folder, so that is
    // where the file and the working folder are.
    WCHAR folder[520];
    if (destinationFolder[0]) {
        if (!platform::widen(destinationFolder, folder, 520)) return;
    } else {
        DWORD n = GetCurrentDirectoryW(520, folder);
        if (n == 0 || n >= 520) return;
    }
    WCHAR infPath[520 + 16];
    lstrcpyW(infPath, folder);
    int length = lstrlenW(infPath);
    if (length == 0 || infPath[length - 1] != L'\\') infPath[length++] = L'\\';
    lstrcpyW(infPath + length, L"AUTORUN.INF");

    WCHAR command[MAX_PATH];
    if (!GetPrivateProfileStringW(L"autorun", L"OPEN", L"", command, MAX_PATH, infPath)) return;
    if (!command[0]) return;
    ShellExecuteW(nullptr, L"open", command, nullptr, folder, SW_SHOW);
}

}  // namespace ombrex

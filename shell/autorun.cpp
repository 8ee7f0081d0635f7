// The autorun step: after a clean run, the OPEN command of the extracted
// top-level AUTORUN.INF starts in the destination.
#include <windows.h>
#include <shellapi.h>

#include "shell/shell.h"

namespace ombrex {

void runAutorun() {
    // An empty "To:" field extracted into the current folder, so that is
    // where the file and the working folder are.
    char folder[sizeof destinationFolder];
    lstrcpyA(folder, destinationFolder);
    if (!folder[0] && !GetCurrentDirectoryA(sizeof folder, folder)) return;
    char infPath[sizeof folder + 16];
    lstrcpyA(infPath, folder);
    int length = lstrlenA(infPath);
    if (length == 0 || infPath[length - 1] != '\\') infPath[length++] = '\\';
    lstrcpyA(infPath + length, "AUTORUN.INF");

    char command[MAX_PATH];
    if (!GetPrivateProfileStringA("autorun", "OPEN", "", command, sizeof command, infPath)) return;
    if (!command[0]) return;
    ShellExecuteA(nullptr, "open", command, nullptr, folder, SW_SHOW);
}

}  // namespace ombrex

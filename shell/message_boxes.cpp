// Message boxes under the shell's caption: the messages of the string table,
// by MessageId or by string id, and texts of the program's own.
#include <windows.h>

#include "shell/shell.h"

namespace ombrex {

void showText(HWND owner, const char* text) {
    if (switches.silent && switches.quiet) return;
    char caption[256];
    caption[0] = 0;
    LoadStringA(instanceHandle, IDS_CAPTION, caption, sizeof caption);
    if (caption[0] && text[0]) MessageBoxA(owner, text, caption, MB_OK);
}

void showString(HWND owner, int stringId) {
    char text[256];
    text[0] = 0;
    LoadStringA(instanceHandle, stringId, text, sizeof text);
    showText(owner, text);
}

void showMessage(HWND owner, MessageId id) {
    if (int stringId = messageStringId(id)) showString(owner, stringId);
}

}  // namespace ombrex

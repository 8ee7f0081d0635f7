// Message boxes under the shell's caption: the messages of the string table,
// by MessageId or by string id, and texts of the program's own.
#include <windows.h>

#include "shell/shell.h"

namespace ombrex {

namespace {

void showWide(HWND owner, const WCHAR* text) {
    if (switches.quiet && (switches.silent || switches.testOnly)) return;
    WCHAR caption[256];
    if (loadCaption(caption, 256) && text[0]) MessageBoxW(owner, text, caption, MB_OK);
}

}  // namespace

bool loadCaption(WCHAR* caption, int size) {
    caption[0] = 0;
    LoadStringW(instanceHandle, IDS_CAPTION, caption, size);
    return caption[0] != 0;
}

void showText(HWND owner, const char* text) { showWide(owner, WideText(text).text); }

void showString(HWND owner, int stringId) {
    WCHAR text[256];
    text[0] = 0;
    LoadStringW(instanceHandle, stringId, text, 256);
    showWide(owner, text);
}

void showMessage(HWND owner, MessageId id) {
    if (int stringId = messageStringId(id)) showString(owner, stringId);
}

}  // namespace ombrex

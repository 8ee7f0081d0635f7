// What the shell says to the user: message boxes for a MessageId, and the
// status callback of a run (status line, questions, cancel).
#include <windows.h>

#include "engine/extract_driver.h"
#include "engine/paths.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

// Shows text under the shell's caption; nothing when either is missing.
void showText(HWND owner, const char* text) {
    char caption[256];
    caption[0] = 0;
    LoadStringA(instanceHandle, IDS_CAPTION, caption, sizeof caption);
    if (caption[0] && text[0]) MessageBoxA(owner, text, caption, MB_OK);
}

// Removes the output file that the engine would write for this entry, so
// that the engine, finding it gone, extracts the entry anew.
void deleteOutputFile(const char* storedName) {
    char path[pathBufferSize];
    if (!formOutputPath(path, destinationFolder, storedName, useStoredFolders)) return;
    toOem(path, path);
    // The platform layer hands the OEM name to DeleteFile as the engine's own
    // file calls do, so the file deleted is the one the engine looks for.
    platform::deleteFile(path);
}

void setStatusLine(const char* text) {
    SetDlgItemTextA(mainDialog, IDC_STATUS_LINE, text);
    // Nothing pumps messages during a run: paint now, or the text never shows.
    UpdateWindow(GetDlgItem(mainDialog, IDC_STATUS_LINE));
}

}  // namespace

void showMessage(HWND owner, MessageId id) {
    char text[256];
    text[0] = 0;
    int stringId = messageStringId(id);
    if (stringId) LoadStringA(instanceHandle, stringId, text, sizeof text);
    showText(owner, text);
}

void showString(HWND owner, int stringId) {
    char text[256];
    text[0] = 0;
    LoadStringA(instanceHandle, stringId, text, sizeof text);
    showText(owner, text);
}

int statusCallback(const uint8_t* header, int code, int detail) {
    // Clicks on the dialog while a run goes on are questions, never commands.
    // All pending ones leave the queue first: the question's own message loop
    // would otherwise hand the later ones to the controls.
    int clicks = 0;
    MSG click;
    while (PeekMessageA(&click, mainDialog, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE)) ++clicks;
    bool cancelled = false;
    for (; clicks > 0; --clicks) {
        if (MessageBoxA(mainDialog, TXT_CANCEL_QUESTION, TXT_CAPTION, MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
            cancelled = true;
    }
    if (cancelled) return -1;

    const char* name = reinterpret_cast<const char*>(header) + hdr::size;
    char text[1024];
    if (detail >= 0) {
        if (code >= 0) {
            wsprintfA(text, TXT_STATUS_FORMAT, name, code);
            setStatusLine(text);
        } else if (code == event::AskOverwrite) {
            wsprintfA(text, TXT_OVERWRITE, name);
            if (MessageBoxA(mainDialog, text, TXT_WARNING, MB_YESNO) == IDYES) deleteOutputFile(name);
        }
        return 0;
    }
    if (code == event::EntryCrcFailed) {
        wsprintfA(text, TXT_BAD_CHECKSUM, name);
        return MessageBoxA(mainDialog, text, TXT_WARNING, MB_OKCANCEL) == IDCANCEL ? -1 : 0;
    }
    if (code == event::EntryBadPassword) {
        wsprintfA(text, TXT_MISSING_PASSWORD, name);
        MessageBoxA(mainDialog, text, TXT_WARNING, MB_OK);
    }
    return 0;
}

}  // namespace ombrex

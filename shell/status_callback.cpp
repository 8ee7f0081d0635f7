// The status callback of a run started from the main dialog: the status
// line, the overwrite, checksum and password questions, and the cancel
// question for clicks during the run.
#include <windows.h>

#include "engine/extract_driver.h"
#include "engine/output_file.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

void setStatusLine(const char* text) {
    SetDlgItemTextA(mainDialog, IDC_STATUS_LINE, text);
    // Nothing pumps messages during a run: paint now, or the text never shows.
    UpdateWindow(GetDlgItem(mainDialog, IDC_STATUS_LINE));
}

}  // namespace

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
            if (MessageBoxA(mainDialog, text, TXT_WARNING, MB_YESNO) == IDYES) deleteOutputFile(destinationFolder, name, useStoredFolders);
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

// The status callback of every run: the status line and the progress bar,
// the overwrite, checksum and password questions, the cancel question for
// clicks during the run, and the console lines of a run without the dialog.
#include <windows.h>

#include "engine/extract_driver.h"
#include "engine/run_tally.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

RunState runState;

namespace {

void setStatusLine(const WCHAR* text) {
    SetDlgItemTextW(mainDialog, IDC_STATUS_LINE, text);
    // Nothing pumps messages during a run: paint now, or the text never shows.
    UpdateWindow(GetDlgItem(mainDialog, IDC_STATUS_LINE));
}

// A warning about one entry: its text holds the entry's name.
int warningBox(const char* text, UINT buttons) {
    return MessageBoxW(mainDialog, WideText(text).text, WideText(TXT_WARNING).text, buttons);
}

// Clicks on the dialog while a run goes on are questions, never commands.
// All pending ones leave the queue first: the question's own message loop
// would otherwise hand the later ones to the controls. True on a Yes.
bool cancelAsked() {
    int clicks = 0;
    MSG click;
    while (PeekMessageA(&click, mainDialog, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE)) ++clicks;
    bool cancelled = false;
    if (clicks == 0) return false;
    // The program's caption, as branded; the question is asked under the
    // built-in one rather than not at all.
    WCHAR caption[256];
    if (!loadCaption(caption, 256)) lstrcpyW(caption, WideText(TXT_CAPTION).text);
    WideText question(TXT_CANCEL_QUESTION);
    for (; clicks > 0; --clicks) {
        if (MessageBoxW(mainDialog, question.text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES) cancelled = true;
    }
    return cancelled;
}

// Whether the existing output file of the entry goes: the policy, an answer
// for all files given earlier in the run, or the question.
bool replaceExisting(const char* name) {
    OverwritePolicy policy = runState.policy;
    if (policy == OverwritePolicy::Ask && switches.silent && switches.quiet) policy = OverwritePolicy::None;
    if (policy == OverwritePolicy::None) {
        runState.keptByPolicy = true;
        return false;
    }
    if (policy == OverwritePolicy::All) return true;
    if (!runState.answeredForAll) {
        OverwriteAnswer answer = askOverwrite(mainDialog, name);
        runState.answeredForAll = answer == OverwriteAnswer::YesToAll || answer == OverwriteAnswer::NoToAll;
        runState.replaceAll = answer == OverwriteAnswer::YesToAll;
        return answer == OverwriteAnswer::Yes || answer == OverwriteAnswer::YesToAll;
    }
    return runState.replaceAll;
}

// An entry's outcome: the progress bar, the tally of kept files and the
// console line.
void noteOutcome(const EntryRecord* entry, const char* name, int code) {
    endEntryProgress(entry);
    if (code == event::EntryDone) {
        consoleLine(runState.flags & ExtractFlags::TestOnly ? TXT_CONSOLE_TESTED : TXT_CONSOLE_EXTRACTED, name);
        return;
    }
    bool kept = code == event::EntrySkipped &&
                (runState.keptByPolicy || skippedByUpdateRule(destinationFolder, *entry, runState.flags));
    runState.keptByPolicy = false;
    tallyOutcome(&runState.tally, code, kept);
    consoleLine(code == event::EntryCrcFailed     ? TXT_CONSOLE_BAD_CRC
                : code == event::EntryBadPassword ? TXT_MISSING_PASSWORD
                : kept                            ? TXT_CONSOLE_KEPT
                                                  : TXT_CONSOLE_SKIPPED,
                name);
}

}  // namespace

int statusCallback(const EntryRecord* entry, int code, int detail) {
    if (mainDialog && cancelAsked()) return -1;

    const char* name = entry->name;
    char text[1024];
    if (detail >= 0) {
        if (code >= 0) {
            showEntryProgress(entry, code);
            if (mainDialog) {
                // Formed in UTF-16, so that the name's room counts characters.
                WCHAR line[1024];
                wsprintfW(line, WideText(TXT_STATUS_FORMAT).text, WideText(name).text, code);
                setStatusLine(line);
            }
        } else if (code == event::AskOverwrite) {
            // The engine replaces the file once the entry is complete and checked.
            if (replaceExisting(name)) return event::ReplaceAnswer;
        }
        return 0;
    }
    if (code == event::EntryDone || code == event::EntrySkipped || code == event::EntryCrcFailed ||
        code == event::EntryBadPassword)
        noteOutcome(entry, name, code);
    // Without the dialog nobody is there to answer: the run goes on.
    if (!mainDialog) return 0;
    if (code == event::EntryCrcFailed) {
        wsprintfA(text, TXT_BAD_CHECKSUM, name);
        return warningBox(text, MB_OKCANCEL) == IDCANCEL ? -1 : 0;
    }
    if (code == event::EntryBadPassword) {
        wsprintfA(text, TXT_MISSING_PASSWORD, name);
        warningBox(text, MB_OK);
    }
    return 0;
}

}  // namespace ombrex

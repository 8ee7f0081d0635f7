// The observer of every run (ShellRun): the status line and the progress bar,
// the overwrite, checksum and password questions, the cancel question for
// clicks during the run, and the console lines of a run without the dialog.
#include <windows.h>

#include "engine/run_tally.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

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
    // Escape asks as the Cancel button does; other keys have nothing to do.
    while (PeekMessageA(&click, mainDialog, WM_KEYDOWN, WM_KEYDOWN, PM_REMOVE))
        if (click.wParam == VK_ESCAPE) ++clicks;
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

// A click on the dialog since the last event, answered Yes to the cancel
// question.
bool stopAsked() { return mainDialog && cancelAsked(); }

bool failedDecoding(OutcomeKind kind) {
    return kind == OutcomeKind::DamagedData || kind == OutcomeKind::ChecksumMismatch;
}

}  // namespace

// Whether the existing output file of the entry goes: the policy, an answer
// for all files given earlier in the run, or the question.
bool ShellRun::replaceExisting(const char* name) {
    OverwritePolicy asked = policy;
    if (asked == OverwritePolicy::Ask && switches.silent && switches.quiet) asked = OverwritePolicy::None;
    if (asked == OverwritePolicy::None) {
        keptByPolicy = true;
        return false;
    }
    if (asked == OverwritePolicy::All) return true;
    if (!answeredForAll) {
        OverwriteAnswer answer = askOverwrite(mainDialog, name);
        answeredForAll = answer == OverwriteAnswer::YesToAll || answer == OverwriteAnswer::NoToAll;
        replaceAll = answer == OverwriteAnswer::YesToAll;
        return answer == OverwriteAnswer::Yes || answer == OverwriteAnswer::YesToAll;
    }
    return replaceAll;
}

// An entry's outcome: the progress bar, the tally of kept files and the
// console line.
void ShellRun::noteOutcome(const EntryRecord& entry, const EntryOutcome& outcome) {
    const char* name = entry.name;
    endEntryProgress(entry);
    if (outcome.kind == OutcomeKind::Done) {
        consoleLine(options.testOnly ? TXT_CONSOLE_TESTED : TXT_CONSOLE_EXTRACTED, name);
        return;
    }
    bool kept = outcome.kind == OutcomeKind::Skipped && (keptByPolicy || skippedByUpdateRule(options, entry));
    keptByPolicy = false;
    tallyOutcome(&tally, outcome.kind, kept);
    if (passwordRetryArmed && outcome.kind == OutcomeKind::Skipped && !kept) ++skippedBeside;
    consoleLine(failedDecoding(outcome.kind)                ? TXT_CONSOLE_BAD_CRC
                : outcome.kind == OutcomeKind::BadPassword ? TXT_MISSING_PASSWORD
                : kept                                     ? TXT_CONSOLE_KEPT
                                                           : TXT_CONSOLE_SKIPPED,
                name);
}

Reply ShellRun::entryBegin(const EntryRecord&) { return stopAsked() ? Reply::Stop : Reply::GoOn; }

Reply ShellRun::progress(const EntryRecord& entry, int percent) {
    if (stopAsked()) return Reply::Stop;
    showEntryProgress(entry, percent);
    if (mainDialog) {
        // Formed in UTF-16, so that the name's room counts characters.
        WCHAR line[1024];
        wsprintfW(line, WideText(TXT_STATUS_FORMAT).text, WideText(entry.name).text, percent);
        setStatusLine(line);
    }
    return Reply::GoOn;
}

OverwriteChoice ShellRun::existingFile(const EntryRecord& entry) {
    if (stopAsked()) return OverwriteChoice::Stop;
    // The engine replaces the file once the entry is complete and checked.
    return replaceExisting(entry.name) ? OverwriteChoice::Replace : OverwriteChoice::Keep;
}

Reply ShellRun::entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) {
    if (stopAsked()) return Reply::Stop;
    noteOutcome(entry, outcome);
    // Without the dialog nobody is there to answer: the run goes on.
    if (!mainDialog) return Reply::GoOn;
    char text[1024];
    if (failedDecoding(outcome.kind)) {
        wsprintfA(text, TXT_BAD_CHECKSUM, entry.name);
        return warningBox(text, MB_OKCANCEL) == IDCANCEL ? Reply::Stop : Reply::GoOn;
    }
    if (outcome.kind == OutcomeKind::BadPassword && passwordRetryArmed) {
        // Tried again once the password has been asked for again.
        for (EntryRecord* listed = archive.head; listed; listed = listed->next)
            if (listed == &entry) listed->selected = 2;
        ++passwordStopped;
    } else if (outcome.kind == OutcomeKind::BadPassword) {
        wsprintfA(text, TXT_MISSING_PASSWORD, entry.name);
        warningBox(text, MB_OK);
    }
    return Reply::GoOn;
}

}  // namespace ombrex

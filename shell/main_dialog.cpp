// The main dialog: the count line, the Extract and Browse commands, and the
// dialog procedure that opens Extract Options and Select Files.
#include <windows.h>
#include <shlobj.h>

#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

// The controls that a run disables; Cancel stays enabled.
constexpr int runLockedControls[] = {IDC_EXTRACT, IDC_OPTIONS, IDC_BROWSE, IDC_CONTENTS,
                                     IDC_DESTINATION};

// Writes "archive (selected of total files)" into the count line.
void showCountLine(HWND dialog) {
    DWORD selectedCount = 0;
    for (const EntryRecord* entry = archive.head; entry; entry = entry->next)
        if (entry->selected == 1) ++selectedCount;
    WCHAR format[256];
    if (!LoadStringW(instanceHandle, IDS_COUNT_LINE, format, 256)) return;
    WCHAR line[1024];
    wsprintfW(line, format, WideText(archiveFileName).text, int(selectedCount), int(entryTotal));
    SetDlgItemTextW(dialog, IDC_COUNT_LINE, line);
}

void enableRunControls(HWND dialog, BOOL enable) {
    for (int id : runLockedControls) EnableWindow(GetDlgItem(dialog, id), enable);
}

void extractCommand(HWND dialog) {
    HWND field = GetDlgItem(dialog, IDC_DESTINATION);
    int units = GetWindowTextLengthW(field);
    if (units >= maxPathChars) {
        showString(dialog, IDS_DESTINATION_LONG);
        return;
    }
    WCHAR* wide = newWidePath();
    PathBuffer typed;
    bool taken = wide && typed.text;
    if (taken) {
        GetWindowTextW(field, wide, widePathRoom);
        taken = platform::narrow(wide, typed.text, folderTextSize) && takeDestination(dialog, typed.text);
    }
    platform::freeMemory(wide);
    if (!taken) return;

    // The password is asked for when it is needed; Cancel leaves the dialog
    // idle, as it was.
    if (!encryptionKey[0] && archiveEncrypted && !askPassword(dialog, false)) return;
    makeMissingDestination();

    enableRunControls(dialog, FALSE);
    UpdateWindow(dialog);
    ResultCode result = runAskingAgain(dialog);
    if (result != ResultCode::Ok) showMessage(dialog, messageForResult(uint8_t(result)));
    enableRunControls(dialog, TRUE);
    if (result != ResultCode::Ok) return;

    showFinishMessage(dialog);
    // The command runs before the dialog goes: once it is destroyed, the quit
    // message waits in the queue and would end any box at once.
    ShowWindow(dialog, SW_HIDE);
    exitAfterDialog = runAfterCleanRun();
    DestroyWindow(dialog);
}

// Grows the introduction line, and the dialog with it, until its text shows
// whole: an installer's maker may give more than its three lines hold.
void fitIntroduction(HWND dialog) {
    HWND intro = GetDlgItem(dialog, IDC_INTRO);
    WCHAR text[1024];
    if (!intro || !GetWindowTextW(intro, text, 1024)) return;
    RECT place;
    GetWindowRect(intro, &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    RECT needed = {0, 0, place.right - place.left, 0};
    HDC dc = GetDC(intro);
    HGDIOBJ font = SelectObject(dc, HGDIOBJ(SendMessageW(intro, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text, -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, font);
    ReleaseDC(intro, dc);
    int grow = needed.bottom - (place.bottom - place.top);
    if (grow <= 0) return;
    // Everything below the line moves down by what it grows.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(child, &r);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
        if (child != intro && r.top >= place.bottom - 2)
            SetWindowPos(child, nullptr, r.left, r.top + grow, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    SetWindowPos(intro, nullptr, 0, 0, place.right - place.left, place.bottom - place.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT frame;
    GetWindowRect(dialog, &frame);
    SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top + grow,
                 SWP_NOMOVE | SWP_NOZORDER);
}

void browseCommand(HWND dialog) {
    WCHAR displayName[MAX_PATH];
    WideText title(TXT_BROWSE_TITLE);
    BROWSEINFOW info = {};
    info.hwndOwner = dialog;
    info.pszDisplayName = displayName;
    info.lpszTitle = title.text;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = browseCallback;
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    // Null means that the user cancelled, and the field keeps its text.
    if (!chosen) return;
    WCHAR path[MAX_PATH];
    // Only the field changes here; destinationFolder follows when Extract takes the text.
    if (SHGetPathFromIDListW(chosen, path)) SetDlgItemTextW(dialog, IDC_DESTINATION, path);
    // The item list belongs to the caller, whether or not it gave a path.
    CoTaskMemFree(chosen);
}

}  // namespace

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            destinationFolder[0] = 0;
            if (switches.destinationGiven)
                lstrcpyA(destinationFolder, switches.destination);
            else
                platform::currentDirectory(destinationFolder, sizeof destinationFolder);
            SetWindowTextW(GetDlgItem(dialog, IDC_DESTINATION), WideText(destinationFolder).text);
            showCountLine(dialog);
            fitIntroduction(dialog);
            mainDialog = dialog;
            return TRUE;

        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_EXTRACT: extractCommand(dialog); break;
                case IDC_CANCEL: DestroyWindow(dialog); break;
                case IDC_OPTIONS:
                    DialogBoxParamA(instanceHandle, MAKEINTRESOURCEA(IDD_OPTIONS), dialog,
                                    optionsDialogProc, 0);
                    break;
                case IDC_BROWSE: browseCommand(dialog); break;
                case IDC_CONTENTS:
                    if (DialogBoxParamA(instanceHandle, MAKEINTRESOURCEA(IDD_SELECT_FILES), dialog,
                                        selectFilesDialogProc, 0) == 1)
                        showCountLine(dialog);
                    break;
            }
            return TRUE;

        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) != SC_CLOSE) return FALSE;
            DestroyWindow(dialog);
            return TRUE;

        case WM_CLOSE:
            DestroyWindow(dialog);
            return TRUE;

        case WM_DESTROY:
            PostQuitMessage(0);
            return TRUE;
    }
    return FALSE;
}

int CALLBACK browseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
    // The selection can be set only once the browser window exists, which this message reports.
    if (message != BFFM_INITIALIZED) return 0;
    OSVERSIONINFOA version = {};
    // GetVersionExA fails unless the size is filled in beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        // The NT browser takes the folder as UTF-16, with the W message.
        WCHAR wide[MAX_PATH];
        if (platform::widen(destinationFolder, wide, MAX_PATH))
            SendMessageA(window, BFFM_SETSELECTIONW, TRUE, LPARAM(wide));
    } else {
        SendMessageA(window, BFFM_SETSELECTIONA, TRUE, LPARAM(destinationFolder));
    }
    return 0;
}

}  // namespace ombrex

// The program's own small dialogs and lines: the usage box in columns, the
// list of entries on the console (/l), the password prompt, the licence page
// and the message after a clean run.
#include <windows.h>

#include "common/sfx_settings.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

// Every box of ours carries the caption of the message boxes, which an
// installer's maker may have set.
void setCaption(HWND dialog) {
    WCHAR caption[256];
    if (loadCaption(caption, 256)) SetWindowTextW(dialog, caption);
}

// Places a dialog over the middle of its owner, or of the screen.
void centre(HWND dialog) {
    RECT frame, over;
    GetWindowRect(dialog, &frame);
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (!owner || !GetWindowRect(owner, &over)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &over, 0);
    int x = (over.left + over.right - (frame.right - frame.left)) / 2;
    int y = (over.top + over.bottom - (frame.bottom - frame.top)) / 2;
    SetWindowPos(dialog, nullptr, x > 0 ? x : 0, y > 0 ? y : 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

HFONT usageFont;  // fixed pitch, so that the columns line up

// The usage box: its text in a font of fixed pitch, the box sized to it.
INT_PTR CALLBACK usageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            setCaption(dialog);
            HWND text = GetDlgItem(dialog, IDC_QUESTION_TEXT);
            const char* usage = reinterpret_cast<const char*>(lParam);
            HDC dc = GetDC(dialog);
            int height = -MulDiv(9, GetDeviceCaps(dc, LOGPIXELSY), 72);
            usageFont = CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
            HGDIOBJ old = SelectObject(dc, usageFont);
            RECT needed = {0, 0, 0, 0};
            DrawTextA(dc, usage, -1, &needed, DT_CALCRECT | DT_NOPREFIX);
            SelectObject(dc, old);
            ReleaseDC(dialog, dc);
            SendMessageW(text, WM_SETFONT, WPARAM(usageFont), FALSE);
            SetWindowTextA(text, usage);
            // The text's room, the button under it, the box around both.
            RECT place, button, frame, client;
            GetWindowRect(text, &place);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
            HWND ok = GetDlgItem(dialog, IDOK);
            GetWindowRect(ok, &button);
            GetWindowRect(dialog, &frame);
            GetClientRect(dialog, &client);
            int width = needed.right + 2, textHeight = needed.bottom + 2;
            int buttonWidth = button.right - button.left, buttonHeight = button.bottom - button.top;
            int clientWidth = place.left * 2 + width, clientHeight = place.top * 3 + textHeight + buttonHeight;
            SetWindowPos(text, nullptr, place.left, place.top, width, textHeight, SWP_NOZORDER);
            SetWindowPos(ok, nullptr, (clientWidth - buttonWidth) / 2, place.top * 2 + textHeight, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER);
            SetWindowPos(dialog, nullptr, 0, 0, clientWidth + (frame.right - frame.left) - client.right,
                         clientHeight + (frame.bottom - frame.top) - client.bottom, SWP_NOMOVE | SWP_NOZORDER);
            centre(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, IDOK);
            return TRUE;
        case WM_DESTROY:
            if (usageFont) DeleteObject(usageFont);
            usageFont = nullptr;
            return FALSE;
    }
    return FALSE;
}

// lParam: true when a password given before was wrong.
INT_PTR CALLBACK passwordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            centre(dialog);
            if (lParam) SetDlgItemTextA(dialog, IDC_PASSWORD_TEXT, TXT_PASSWORD_AGAIN);
            SendDlgItemMessageA(dialog, IDC_PASSWORD, EM_LIMITTEXT, sizeof encryptionKey - 1, 0);
            SetFocus(GetDlgItem(dialog, IDC_PASSWORD));
            return FALSE;  // the focus is in the field
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                WCHAR typed[256];
                typed[0] = 0;
                GetDlgItemTextW(dialog, IDC_PASSWORD, typed, 256);
                // The traditional key in the ANSI code page, as the Options
                // field gives it, and the AES key in UTF-8.
                GetDlgItemTextA(dialog, IDC_PASSWORD, encryptionKey, sizeof encryptionKey);
                platform::narrow(typed, aesKey, sizeof aesKey);
                EndDialog(dialog, IDOK);
            } else if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
            }
            return TRUE;
    }
    return FALSE;
}

// The RCDATA text of an installer (UTF-8, no terminator) as UTF-16, in memory
// of its own; null when there is none.
WCHAR* resourceText(uint32_t id) {
    HRSRC found = FindResourceA(instanceHandle, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = found ? LoadResource(instanceHandle, found) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    int size = bytes ? int(SizeofResource(instanceHandle, found)) : 0;
    if (size <= 0 || size > int(maxLicenseBytes)) return nullptr;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
    // Room for a carriage return before every line feed, as edit fields want.
    WCHAR* text = length > 0 ? static_cast<WCHAR*>(platform::allocZeroed(uint32_t(length) * 4 + 2)) : nullptr;
    if (!text) return nullptr;
    WCHAR* wide = text + length;
    MultiByteToWideChar(CP_UTF8, 0, bytes, size, wide, length);
    int out = 0;
    for (int i = 0; i < length; ++i) {
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) text[out++] = L'\r';
        text[out++] = wide[i];
    }
    text[out] = 0;
    return text;
}

WCHAR* licenseText;

INT_PTR CALLBACK licenseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            SetDlgItemTextW(dialog, IDC_LICENSE_TEXT, licenseText);
            SetFocus(GetDlgItem(dialog, IDCANCEL));
            return FALSE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
            return TRUE;
    }
    return FALSE;
}

// "  12345678  2024-05-06 07:08  name": a size right-aligned in 12 places.
void listLine(const EntryRecord* entry) {
    char size[24];
    int at = sizeof size - 1;
    size[at] = 0;
    uint64_t bytes = entry->uncompressedSize;
    do {
        size[--at] = char('0' + bytes % 10);
        bytes /= 10;
    } while (bytes && at > 0);
    uint16_t date = entry->modDate, time = entry->modTime;
    char line[64];
    wsprintfA(line, "%12s  %04d-%02d-%02d %02d:%02d  %%s", size + at, 1980 + (date >> 9), (date >> 5) & 15, date & 31,
              time >> 11, (time >> 5) & 63);
    consoleLine(line, entry->name);
}

}  // namespace

void showUsageBox(const char* text) {
    if (switches.quiet && (switches.silent || switches.testOnly)) return;
    DialogBoxParamA(instanceHandle, MAKEINTRESOURCEA(IDD_USAGE), nullptr, usageDialogProc, LPARAM(text));
}

void listEntries() {
    openConsole();
    for (const EntryRecord* entry = archive.head; entry; entry = entry->next) listLine(entry);
}

bool askPassword(HWND owner, bool again) {
    return DialogBoxParamA(instanceHandle, MAKEINTRESOURCEA(IDD_PASSWORD), owner, passwordDialogProc, again) == IDOK;
}

LicenseAnswer askLicense(bool unattended) {
    licenseText = resourceText(licenseResourceId);
    if (!licenseText) return LicenseAnswer::NoLicense;
    bool accepted = switches.accept;
    if (!accepted && !unattended)
        accepted = DialogBoxParamA(instanceHandle, MAKEINTRESOURCEA(IDD_LICENSE), nullptr, licenseDialogProc, 0) == IDOK;
    platform::freeMemory(licenseText);
    licenseText = nullptr;
    return accepted ? LicenseAnswer::Accepted : LicenseAnswer::Refused;
}

bool passwordRetryArmed;
uint32_t passwordStopped;
uint32_t skippedBeside;

ResultCode runAskingAgain(HWND owner) {
    passwordRetryArmed = true;
    passwordStopped = skippedBeside = 0;
    ResultCode result = runExtraction();
    passwordRetryArmed = false;
    // The first run marked the entries the password stopped with 2.
    uint8_t* chosen = passwordStopped ? static_cast<uint8_t*>(platform::allocZeroed(entryTotal + 1)) : nullptr;
    bool again = chosen && result == ResultCode::BadPassword && askPassword(owner, true);
    uint32_t index = 0;
    for (EntryRecord* entry = archive.head; entry; entry = entry->next, ++index) {
        if (chosen && index < entryTotal) chosen[index] = entry->selected ? 1 : 0;
        entry->selected = again ? entry->selected == 2 : entry->selected != 0;
    }
    if (again) {
        ResultCode second = runExtraction();
        // What the first run met besides the password still counts.
        result = second == ResultCode::Ok && skippedBeside ? ResultCode::Skipped : second;
        index = 0;
        for (EntryRecord* entry = archive.head; entry && index < entryTotal; entry = entry->next, ++index)
            entry->selected = chosen[index];
    }
    platform::freeMemory(chosen);
    return result;
}

void showFinishMessage(HWND owner) {
    WCHAR* text = resourceText(finishResourceId);
    if (!text) return;
    WCHAR caption[256];
    loadCaption(caption, 256);
    MessageBoxW(owner, text, caption, MB_OK | MB_ICONINFORMATION);
    platform::freeMemory(text);
}

}  // namespace ombrex

// The Extract Options dialog: stored folders on or off, and the key.
#include <windows.h>

#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            CheckDlgButton(dialog, IDC_STORED_FOLDERS, useStoredFolders ? BST_CHECKED : BST_UNCHECKED);
            EnableWindow(GetDlgItem(dialog, IDC_KEY_GROUP), archiveEncrypted);
            EnableWindow(GetDlgItem(dialog, IDC_KEY), archiveEncrypted);
            // The field starts empty whatever the key holds; the engine takes
            // the whole key, so the field takes as much as the key can hold.
            SendDlgItemMessageA(dialog, IDC_KEY, EM_LIMITTEXT, sizeof encryptionKey - 1, 0);
            return TRUE;

        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    useStoredFolders = IsDlgButtonChecked(dialog, IDC_STORED_FOLDERS) == BST_CHECKED;
                    if (archiveEncrypted) {
                        encryptionKey[0] = 0;
                        GetDlgItemTextA(dialog, IDC_KEY, encryptionKey, sizeof encryptionKey);
                        // The same key for AES entries, whose writers take UTF-8.
                        WCHAR typed[256];
                        typed[0] = 0;
                        GetDlgItemTextW(dialog, IDC_KEY, typed, 256);
                        platform::narrow(typed, aesKey, sizeof aesKey);
                    }
                    EndDialog(dialog, 1);
                    break;
                case IDCANCEL: EndDialog(dialog, 2); break;
            }
            return TRUE;

        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) != SC_CLOSE) return FALSE;
            EndDialog(dialog, 2);
            return TRUE;
    }
    return FALSE;
}

}  // namespace ombrex

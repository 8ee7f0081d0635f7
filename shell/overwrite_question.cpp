// The overwrite question: the message box's text and buttons Yes and No, and
// beside them Yes to All and No to All.
#include <windows.h>

#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

INT_PTR CALLBACK overwriteDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetDlgItemTextW(dialog, IDC_QUESTION_TEXT, WideText(reinterpret_cast<const char*>(lParam)).text);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDYES: EndDialog(dialog, INT_PTR(OverwriteAnswer::Yes)); break;
                case IDC_YES_TO_ALL: EndDialog(dialog, INT_PTR(OverwriteAnswer::YesToAll)); break;
                // Escape and the close box are No, the answer that changes nothing.
                case IDNO:
                case IDCANCEL: EndDialog(dialog, INT_PTR(OverwriteAnswer::No)); break;
                case IDC_NO_TO_ALL: EndDialog(dialog, INT_PTR(OverwriteAnswer::NoToAll)); break;
            }
            return TRUE;
    }
    return FALSE;
}

}  // namespace

OverwriteAnswer askOverwrite(HWND owner, const char* name) {
    char text[1024];
    wsprintfA(text, TXT_OVERWRITE, name);
    INT_PTR answer = DialogBoxParamA(instanceHandle, MAKEINTRESOURCEA(IDD_OVERWRITE), owner,
                                     overwriteDialogProc, LPARAM(text));
    return answer < 0 ? OverwriteAnswer::No : OverwriteAnswer(answer);
}

}  // namespace ombrex

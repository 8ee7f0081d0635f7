// The Select Files dialog: one list-view row per entry; the selected rows
// become the entries to extract.
#include <windows.h>
#include <commctrl.h>

#include "methods/method_table.h"
#include "methods/winzip_aes.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

struct Column {
    int headingId;
    int share;  // of the list's width, in quarters
};
constexpr Column fileListColumns[] = {
    {IDS_COL_NAME, 1},
    {IDS_COL_PATH, 2},
    {IDS_COL_METHOD, 1},
};

}  // namespace

void addFileRow(HWND listView, int row, const EntryRecord* entry) {
    const char* name = entry->name;
    // No byte of a UTF-8 character is a '\\' but the character itself.
    const char* lastSeparator = nullptr;
    for (const char* p = name; *p; ++p)
        if (*p == '\\') lastSeparator = p;

    // A file in a folder shows its name and, apart, its folders; a top-level
    // file and a folder entry (whose name ends in '\\') show the whole name.
    auto* folders = static_cast<char*>(platform::allocZeroed(size_t(entry->nameLength) + 1));
    if (!folders) return;
    const char* shownName = name;
    if (lastSeparator && lastSeparator[1]) {
        shownName = lastSeparator + 1;
        lstrcpynA(folders, name, int(shownName - name) + 1);
    }

    WideText wideName(shownName);
    LVITEMW item = {};
    item.mask = LVIF_TEXT | LVIF_STATE | LVIF_PARAM;
    item.iItem = row;
    item.pszText = wideName.text;
    item.lParam = LPARAM(entry);
    item.stateMask = LVIS_SELECTED;
    item.state = entry->selected ? LVIS_SELECTED : 0;
    SendMessageW(listView, LVM_INSERTITEMW, 0, LPARAM(&item));

    WideText wideFolders(folders);
    platform::freeMemory(folders);
    item.mask = LVIF_TEXT;
    item.iSubItem = 1;
    item.pszText = wideFolders.text;
    SendMessageW(listView, LVM_SETITEMW, 0, LPARAM(&item));

    char method[128];
    if (LoadStringA(instanceHandle, methodListName(entryDataMethod(*entry)), method, sizeof method)) {
        LVITEMA methodItem = {};
        methodItem.mask = LVIF_TEXT;
        methodItem.iItem = row;
        methodItem.iSubItem = 2;
        methodItem.pszText = method;
        SendMessageA(listView, LVM_SETITEMA, 0, LPARAM(&methodItem));
    }
}

void fillFileList(HWND dialog) {
    HWND listView = GetDlgItem(dialog, IDC_FILE_LIST);
    // The columns share the list's width, at any DPI, with room kept for the
    // vertical scroll bar, so that none runs past the edge.
    RECT client;
    GetClientRect(listView, &client);
    int width = client.right - GetSystemMetrics(SM_CXVSCROLL);
    int index = 0;
    for (const Column& column : fileListColumns) {
        char heading[256];
        heading[0] = 0;
        LoadStringA(instanceHandle, column.headingId, heading, sizeof heading);
        LVCOLUMNA format = {};
        format.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        format.fmt = LVCFMT_LEFT;
        format.cx = width * column.share / 4;
        format.pszText = heading;
        format.iSubItem = index;
        SendMessageA(listView, LVM_INSERTCOLUMNA, index, LPARAM(&format));
        ++index;
    }
    int row = 0;
    for (const EntryRecord* entry = archive.head; entry; entry = entry->next) addFileRow(listView, row++, entry);
}

INT_PTR CALLBACK selectFilesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            fillFileList(dialog);
            SetFocus(GetDlgItem(dialog, IDC_FILE_LIST));
            return FALSE;

        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK: {
                    for (EntryRecord* entry = archive.head; entry; entry = entry->next) entry->selected = 0;
                    HWND listView = GetDlgItem(dialog, IDC_FILE_LIST);
                    int row = -1;
                    while ((row = int(SendMessageA(listView, LVM_GETNEXTITEM, WPARAM(row),
                                                   LVNI_SELECTED))) != -1) {
                        LVITEMA item = {};
                        item.mask = LVIF_PARAM;
                        item.iItem = row;
                        if (SendMessageA(listView, LVM_GETITEMA, 0, LPARAM(&item)) && item.lParam)
                            reinterpret_cast<EntryRecord*>(item.lParam)->selected = 1;
                    }
                    EndDialog(dialog, 1);
                    break;
                }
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

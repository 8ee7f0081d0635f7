// Start-up and the main dialog: the entry point, the main routine, the choice
// of the archive, the Extract and Browse commands and the autorun step.
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include "engine/extract_driver.h"
#include "engine/paths.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

HINSTANCE instanceHandle;
char archiveFileName[MAX_PATH];
EntryRecord* entryList;
DWORD entryTotal;
bool archiveEncrypted;
bool autorunPresent;
bool useStoredFolders = true;
char encryptionKey[256];
char destinationFolder[520];
HWND mainDialog;

namespace {

// The controls that a run disables; Cancel stays enabled.
constexpr int runLockedControls[] = {IDC_EXTRACT, IDC_OPTIONS, IDC_BROWSE, IDC_CONTENTS,
                                     IDC_DESTINATION};

// True when a destination, with the separator that the engine adds, still
// leaves the engine's path buffers room for a name.
bool destinationFits(const char* folder, int length) {
    bool needsSeparator = length > 0 && folder[length - 1] != '\\' && folder[length - 1] != ':';
    return length + (needsSeparator ? 1 : 0) < maxPathChars;
}

// Creates a destination folder and its missing parents.
bool makeDestination(const char* folder) {
    char path[sizeof destinationFolder];
    lstrcpyA(path, folder);
    int length = lstrlenA(path);
    // The folder itself, not a root such as "C:\" or "\".
    if (length > 1 && path[length - 1] == '\\' && path[length - 2] != ':') path[length - 1] = 0;
    return makeFolders(path) != 0;
}

// Writes "archive (selected of total files)" into line 1002.
void showCountLine(HWND dialog) {
    DWORD selectedCount = 0;
    for (const EntryRecord* entry = entryList; entry; entry = entry->next)
        if (entry->selected == 1) ++selectedCount;
    char format[256];
    if (!LoadStringA(instanceHandle, IDS_COUNT_LINE, format, sizeof format)) return;
    char line[1024];
    wsprintfA(line, format, archiveFileName, int(selectedCount), int(entryTotal));
    SetDlgItemTextA(dialog, IDC_COUNT_LINE, line);
}

void enableRunControls(HWND dialog, BOOL enable) {
    for (int id : runLockedControls) EnableWindow(GetDlgItem(dialog, id), enable);
}

// Runs the OPEN command of the extracted AUTORUN.INF in the destination.
void runAutorun() {
    // An empty "To:" field extracted into the current folder, so that is
    // where the file and the working folder are.
    char folder[sizeof destinationFolder];
    lstrcpyA(folder, destinationFolder);
    if (!folder[0] && !GetCurrentDirectoryA(sizeof folder, folder)) return;
    char infPath[sizeof folder + 16];
    lstrcpyA(infPath, folder);
    int length = lstrlenA(infPath);
    if (length == 0 || infPath[length - 1] != '\\') infPath[length++] = '\\';
    lstrcpyA(infPath + length, "AUTORUN.INF");

    char command[MAX_PATH];
    if (!GetPrivateProfileStringA("autorun", "OPEN", "", command, sizeof command, infPath)) return;
    if (!command[0]) return;
    ShellExecuteA(nullptr, "open", command, nullptr, folder, SW_SHOW);
}

void extractCommand(HWND dialog) {
    HWND field = GetDlgItem(dialog, IDC_DESTINATION);
    char typed[sizeof destinationFolder];
    if (GetWindowTextLengthA(field) >= int(sizeof typed)) {
        showString(dialog, IDS_DESTINATION_LONG);
        return;
    }
    GetWindowTextA(field, typed, sizeof typed);
    // A relative folder is resolved once, here: once it is the current
    // folder, the engine would resolve it a second time below itself.
    char full[sizeof destinationFolder];
    full[0] = 0;
    bool fits = true;
    if (typed[0]) {
        DWORD length = GetFullPathNameA(typed, sizeof full, full, nullptr);
        if (length == 0) lstrcpyA(full, typed);
        fits = length < sizeof full;
    }
    if (!fits || !destinationFits(full, lstrlenA(full))) {
        showString(dialog, IDS_DESTINATION_LONG);
        return;
    }
    lstrcpyA(destinationFolder, full);
    bool entered = destinationFolder[0] && SetCurrentDirectoryA(destinationFolder);

    if (!encryptionKey[0] && archiveEncrypted) {
        showMessage(dialog, 14);
        return;
    }

    // The engine makes folders only for stored folders: without them a
    // destination that does not exist yet would skip every entry.
    if (destinationFolder[0] && !entered && makeDestination(destinationFolder))
        SetCurrentDirectoryA(destinationFolder);

    enableRunControls(dialog, FALSE);
    UpdateWindow(dialog);
    uint32_t flags = useStoredFolders ? ExtractFlags::ShellStoredFolders : ExtractFlags::ShellFlat;
    ResultCode result = extractEntries(destinationFolder, encryptionKey, flags, statusCallback);
    if (result != ResultCode::Ok) showMessage(dialog, messageForResult(uint8_t(result)));
    enableRunControls(dialog, TRUE);
    if (result != ResultCode::Ok) return;

    DestroyWindow(dialog);
    if (autorunPresent) runAutorun();
}

void browseCommand(HWND dialog) {
    char displayName[MAX_PATH];
    BROWSEINFOA info = {};
    info.hwndOwner = dialog;
    info.pszDisplayName = displayName;
    info.lpszTitle = TXT_BROWSE_TITLE;
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = browseCallback;
    LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
    if (!chosen) return;
    char path[MAX_PATH];
    if (SHGetPathFromIDListA(chosen, path)) SetDlgItemTextA(dialog, IDC_DESTINATION, path);
    CoTaskMemFree(chosen);
}

}  // namespace

bool chooseArchive(const char* arguments) {
    entryTotal = 0;
    archiveFileName[0] = 0;

    DWORD attributes = arguments[0] ? GetFileAttributesA(arguments) : INVALID_FILE_ATTRIBUTES;
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!fitsPathBuffer(arguments)) {
            showString(nullptr, IDS_ARCHIVE_PATH_LONG);
            return false;
        }
        lstrcpyA(archiveFileName, arguments);
    } else {
        DWORD length = GetModuleFileNameA(instanceHandle, archiveFileName, sizeof archiveFileName);
        if (length >= sizeof archiveFileName) {
            archiveFileName[0] = 0;
            showString(nullptr, IDS_ARCHIVE_PATH_LONG);
            return false;
        }
        archiveFileName[length] = 0;
    }
    if (!archiveFileName[0]) {
        showMessage(nullptr, 1);
        return false;
    }
    if (catalogueOpen(archiveFileName) != ResultCode::Ok) {
        showMessage(nullptr, 2);
        return false;
    }

    catalogueEntries(&entryList, nullptr, nullptr);
    autorunPresent = false;
    for (EntryRecord* entry = entryList; entry; entry = entry->next) {
        if (entry->flags() & 1) archiveEncrypted = true;
        // The whole stored name is compared: only a top-level file counts.
        if (lstrcmpiA(entry->name, "AUTORUN.INF") == 0) autorunPresent = true;
        entry->selected = 1;
        ++entryTotal;
    }
    return true;
}

INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            destinationFolder[0] = 0;
            if (GetCurrentDirectoryA(sizeof destinationFolder, destinationFolder) >=
                sizeof destinationFolder)
                destinationFolder[0] = 0;
            SetWindowTextA(GetDlgItem(dialog, IDC_DESTINATION), destinationFolder);
            showCountLine(dialog);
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
    if (message != BFFM_INITIALIZED) return 0;
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return 0;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        // The NT browser takes the folder as UTF-16, with the W message.
        WCHAR wide[MAX_PATH];
        if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, destinationFolder, -1, wide, MAX_PATH))
            SendMessageA(window, BFFM_SETSELECTIONW, TRUE, LPARAM(wide));
    } else {
        SendMessageA(window, BFFM_SETSELECTIONA, TRUE, LPARAM(destinationFolder));
    }
    return 0;
}

}  // namespace ombrex

using namespace ombrex;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int showCommand) {
    instanceHandle = instance;
    encryptionKey[0] = 0;

    if (!previous) {
        WNDCLASSA windowClass = {};
        windowClass.style = CS_GLOBALCLASS;
        windowClass.lpfnWndProc = DefDlgProcA;
        windowClass.cbWndExtra = DLGWINDOWEXTRA;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        windowClass.lpszClassName = MAIN_DIALOG_CLASS;
        if (!RegisterClassA(&windowClass)) return 0;
    }
    InitCommonControls();

    if (!chooseArchive(arguments)) {
        ignore(catalogueClose(true));
        return 0;
    }
    HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, mainDialogProc, 0);
    if (!dialog) {
        ignore(catalogueClose(true));
        return 0;
    }
    HICON smallIcon = HICON(LoadImageA(instance, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 16, 16, 0));
    if (smallIcon) SendMessageA(dialog, WM_SETICON, ICON_SMALL, LPARAM(smallIcon));
    ShowWindow(dialog, showCommand);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }

    if (smallIcon) DestroyIcon(smallIcon);
    ignore(catalogueClose(true));
    return int(message.wParam);
}

// The process starts here: the argument string is the command line after the
// program's name and the blanks that follow it.
// The linker's table of the constructors of static objects: -1, the
// constructors, 0. Without the C runtime's start-up they are run here.
extern "C" void (*__CTOR_LIST__[])();

static void runStaticConstructors() {
    int count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    for (int i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

extern "C" void WinMainCRTStartup() {
    runStaticConstructors();
    const char* arguments = GetCommandLineA();
    if (*arguments == '"') {
        arguments = CharNextA(arguments);
        while (*arguments && *arguments != '"') arguments = CharNextA(arguments);
        if (*arguments == '"') arguments = CharNextA(arguments);
    } else {
        while (static_cast<unsigned char>(*arguments) > ' ') arguments = CharNextA(arguments);
    }
    while (*arguments == ' ' || *arguments == '\t') arguments = CharNextA(arguments);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int showCommand = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess(UINT(WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(arguments), showCommand)));
}

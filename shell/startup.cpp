// Start-up: the process entry point, the main routine, the shell's state and
// the choice of the archive.
#include <windows.h>
#include <commctrl.h>
#include <delayimp.h>

#include "engine/paths.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

HINSTANCE instanceHandle;
char archiveFileName[pathBufferSize];
Archive archive;
DWORD entryTotal;
bool archiveEncrypted;
bool autorunPresent;
bool useStoredFolders = true;
char encryptionKey[256];
char aesKey[3 * 256];
char destinationFolder[folderTextSize];
HWND mainDialog;
ResultCode openResult;
int exitAfterDialog;

namespace {

// The argument string after the program's name, as UTF-8 text: a command
// line holds at most 32767 characters.
char argumentText[3 * 32768];

bool namesExistingFile(const char* arguments) {
    DWORD attributes = arguments[0] ? GetFileAttributesW(WideText(arguments).text) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool chooseArchive(const char* arguments) {
    entryTotal = 0;
    archiveFileName[0] = 0;

    openResult = ResultCode::OpenError;
    if (namesExistingFile(arguments)) {
        if (!fitsPathBuffer(arguments)) {
            showString(nullptr, IDS_ARCHIVE_PATH_LONG);
            return false;
        }
        lstrcpyA(archiveFileName, arguments);
    } else {
        WCHAR* own = newWidePath();
        DWORD length = own ? GetModuleFileNameW(instanceHandle, own, widePathRoom) : 0;
        bool named = length != 0 && length <= DWORD(maxPathChars) && platform::narrow(own, archiveFileName, sizeof archiveFileName);
        platform::freeMemory(own);
        if (!named) {
            archiveFileName[0] = 0;
            showString(nullptr, IDS_ARCHIVE_PATH_LONG);
            return false;
        }
    }
    if (!archiveFileName[0]) {
        showMessage(nullptr, message::CannotOpen);
        return false;
    }
    openResult = catalogueOpen(&archive, archiveFileName);
    if (openResult != ResultCode::Ok) {
        showMessage(nullptr, message::Corrupt);
        return false;
    }

    autorunPresent = false;
    for (EntryRecord* entry = archive.head; entry; entry = entry->next) {
        if (entry->flags & 1) archiveEncrypted = true;
        // The whole stored name is compared: only a top-level file counts.
        if (lstrcmpiA(entry->name, "AUTORUN.INF") == 0) autorunPresent = true;
        entry->selected = 1;
        ++entryTotal;
    }
    return true;
}

}  // namespace ombrex

using namespace ombrex;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR arguments, int showCommand) {
    instanceHandle = instance;
    encryptionKey[0] = 0;
    aesKey[0] = 0;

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

    // A line that names an existing file is the archive, never switches.
    SwitchLine line = namesExistingFile(arguments) ? SwitchLine::NotSwitches : readSwitches(arguments, &switches);
    if (line == SwitchLine::Bad) {
        reportBadSwitch();
        return exitBadSwitches;
    }
    if (switches.usage) {
        showUsage(nullptr);
        return 0;
    }
    // /s on the command line: nobody is there to read a licence. An installer
    // silent by its maker's settings still shows it to whoever started it.
    bool silentAsked = switches.silent;
    // The maker's settings, where the command line does not say otherwise.
    loadInstallerSettings(&switches);
    if (switches.keyGiven) {
        lstrcpyA(encryptionKey, switches.key);
        lstrcpyA(aesKey, switches.aesKey);
    }
    bool withoutDialog = switches.silent || switches.testOnly || switches.list;
    // Nobody answers questions in a run without the dialog, unless /o:ask
    // says so: a silent run replaces what it finds, as an upgrade should.
    if (withoutDialog && !switches.overwriteGiven)
        switches.overwrite = switches.silent && !switches.testOnly ? OverwritePolicy::All : OverwritePolicy::None;

    if (!chooseArchive(line == SwitchLine::Read ? "" : arguments)) {
        ignore(catalogueClose(&archive, true));
        return withoutDialog ? int(openResult) : 0;
    }
    if (switches.list) {
        listEntries();
        ignore(catalogueClose(&archive, true));
        return 0;
    }
    // A licence comes before anything is extracted.
    if (!switches.testOnly && askLicense(silentAsked) == LicenseAnswer::Refused) {
        if (silentAsked && openConsole()) consoleResult(exitBadSwitches, TXT_LICENSE_NEEDED);
        ignore(catalogueClose(&archive, true));
        return silentAsked ? exitBadSwitches : 0;
    }
    if (withoutDialog) {
        int exitCode = temporaryRunRequested() ? runInTemporaryFolder() : runWithoutDialog();
        ignore(catalogueClose(&archive, true));
        return exitCode;
    }
    HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), nullptr, mainDialogProc, 0);
    if (!dialog) {
        ignore(catalogueClose(&archive, true));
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
    ignore(catalogueClose(&archive, true));
    return exitAfterDialog;
}

// The linker's table of the constructors of static objects: -1, the
// constructors, 0. Without the C runtime's start-up they are run here.
extern "C" void (*__CTOR_LIST__[])();

static void runStaticConstructors() {
    int count = 0;
    while (__CTOR_LIST__[count + 1]) ++count;
    for (int i = count; i >= 1; --i) __CTOR_LIST__[i]();
}

// Every DLL the program imports beyond kernel32 and msvcrt (user32, gdi32,
// shell32, ole32, comctl32) is imported through a delay-import library
// (shell/CMakeLists.txt), so that the loader never looks for one, nor for
// what it imports, before the search is restricted: the program binds them
// itself, from the system folder alone.
extern "C" const ImgDelayDescr user32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libuser32_delay_a");
extern "C" const ImgDelayDescr gdi32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libgdi32_delay_a");
extern "C" const ImgDelayDescr shell32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libshell32_delay_a");
extern "C" const ImgDelayDescr ole32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libole32_delay_a");
extern "C" const ImgDelayDescr comctl32Imports __asm__("__DELAY_IMPORT_DESCRIPTOR_libcomctl32_delay_a");

// Binds one slot of a late DLL's import table: the DLL from the system
// folder (once), then the function the slot stands for. The program's own
// helper, in place of the toolchain's, which brings unloading, bound imports
// and hooks that it never uses (1.5 KiB). A DLL or function that is not
// there ends the process as the toolchain's would: with the exception that
// delay-loading raises for it.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr d, FARPROC* slot) {
    const uint8_t* image = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    HMODULE* module = reinterpret_cast<HMODULE*>(const_cast<uint8_t*>(image) + d->rvaHmod);
    if (!*module) *module = HMODULE(platform::loadSystemLibrary(reinterpret_cast<const char*>(image + d->rvaDLLName)));
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + d->rvaINT);
    const IMAGE_THUNK_DATA& name = names[slot - reinterpret_cast<FARPROC*>(const_cast<uint8_t*>(image) + d->rvaIAT)];
    const char* function =
        IMAGE_SNAP_BY_ORDINAL(name.u1.Ordinal)
            ? MAKEINTRESOURCEA(IMAGE_ORDINAL(name.u1.Ordinal))
            : reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + name.u1.AddressOfData)->Name;
    FARPROC found = *module ? GetProcAddress(*module, function) : nullptr;
    if (!found)
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, (*module ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND)),
                       0, 0, nullptr);
    *slot = found;
    return found;
}

// Fills every slot of the late DLLs' import tables at once, before any call
// goes through one (this linker leaves their slots empty, not pointing at
// the loading thunks).
static void bindLateImports() {
    const uint8_t* image = reinterpret_cast<const uint8_t*>(GetModuleHandleA(nullptr));
    for (const ImgDelayDescr* d : {&user32Imports, &gdi32Imports, &shell32Imports, &ole32Imports, &comctl32Imports}) {
        FARPROC* slots = reinterpret_cast<FARPROC*>(const_cast<uint8_t*>(image) + d->rvaIAT);
        const IMAGE_THUNK_DATA* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + d->rvaINT);
        for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) __delayLoadHelper2(d, &slots[i]);
    }
}

// The process starts here: the argument string is the command line after the
// program's name and the blanks that follow it.
extern "C" void WinMainCRTStartup() {
    // Before anything can load a DLL.
    platform::restrictDllSearch();
    bindLateImports();
    runStaticConstructors();
    // The line is read in UTF-16, so that a name in it keeps every character.
    const WCHAR* line = GetCommandLineW();
    if (*line == L'"') {
        line = CharNextW(line);
        while (*line && *line != L'"') line = CharNextW(line);
        if (*line == L'"') line = CharNextW(line);
    } else {
        while (*line > L' ') line = CharNextW(line);
    }
    while (*line == L' ' || *line == L'\t') line = CharNextW(line);
    const char* arguments = platform::narrow(line, argumentText, sizeof argumentText) ? argumentText : "";

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    int showCommand = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
    ExitProcess(UINT(WinMain(GetModuleHandleA(nullptr), nullptr, const_cast<LPSTR>(arguments), showCommand)));
}

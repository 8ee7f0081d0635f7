// The installer settings that `ombrex pack` writes into the program's
// resources: silent, an overwrite policy, a starting destination, stored
// folders off, and a command to run after a clean run. The switches of the
// command line win over them. Without a record, or with a damaged one, the
// program behaves as it always does.
//
// Run and clean up (--temp-run): the archive is extracted into a new folder
// under the temporary folder, the command runs there, the program waits for
// it and for every process it starts (one job holds them all), deletes the
// folder and ends with the command's exit code. A silent run, or --wait,
// waits for the command of --run in the same way.
#include <windows.h>
#include <shellapi.h>

#include "common/sfx_settings.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

static_assert(stubResource::mainDialog == IDD_MAIN && stubResource::icon == IDI_APP &&
                  stubResource::captionString == IDS_CAPTION && stubResource::manifest == IDR_MANIFEST,
              "ombrex pack rewrites the resources by these ids");

namespace {

// The exit code of a run in a temporary folder whose command could not start.
constexpr DWORD commandNotStarted = 127;

SfxSettings installerSettings;
WCHAR temporaryFolder[MAX_PATH];  // the folder of a run in a temporary folder
// Room for a command line: the settings' command and the words after "--".
constexpr int commandRoom = settingsRec::maxCommand + 1 + 1024 + 2;

// The starting destination, its environment variables expanded; false when
// none is set or it does not fit.
bool installerDestination(char* folder, int size) {
    if (!installerSettings.destination[0]) return false;
    WCHAR given[settingsRec::maxDestination + 1], expanded[520];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, installerSettings.destination, -1, given, 520))
        return false;
    DWORD length = ExpandEnvironmentStringsW(given, expanded, 520);
    if (length == 0 || length > 520) return false;
    return platform::narrow(expanded, folder, size);
}

// A new folder of our own under the temporary folder.
bool makeTemporaryFolder() {
    WCHAR base[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, base);
    if (length == 0 || length > MAX_PATH - 24) return false;
    DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 12);
    for (int attempt = 0; attempt < 64; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        wsprintfW(temporaryFolder, L"%sombrex-run-%08lx", base, seed);
        if (CreateDirectoryW(temporaryFolder, nullptr)) return true;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    temporaryFolder[0] = 0;
    return false;
}

// Deletes folder and everything in it, read-only files too. A link to a
// folder goes as a link: what it points to stays.
bool deleteTree(const WCHAR* folder) {
    WCHAR pattern[MAX_PATH + 4];
    if (lstrlenW(folder) + 3 > MAX_PATH) return false;
    wsprintfW(pattern, L"%s\\*", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const WCHAR* name = found.cFileName;
            if (!lstrcmpW(name, L".") || !lstrcmpW(name, L"..")) continue;
            WCHAR path[MAX_PATH * 2];
            if (lstrlenW(folder) + lstrlenW(name) + 2 > MAX_PATH * 2) continue;
            wsprintfW(path, L"%s\\%s", folder, name);
            SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
            DWORD attributes = found.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
                deleteTree(path);
            else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(path);
            else
                DeleteFileW(path);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return RemoveDirectoryW(folder) != 0;
}

// Says why command could not be started, in a box (none with /q) and on the
// console; the exit code that follows.
int notStarted(const WCHAR* command, DWORD error) {
    WCHAR reason[512];
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason, 512,
                        nullptr))
        wsprintfW(reason, L"error %lu", error);
    for (int end = lstrlenW(reason); end > 0 && (reason[end - 1] == L'\r' || reason[end - 1] == L'\n'); --end)
        reason[end - 1] = 0;
    WCHAR text[commandRoom + 600];
    wsprintfW(text, WideText(TXT_CANNOT_START).text, command, reason);
    char line[3 * (commandRoom + 600)];
    if (platform::narrow(text, line, sizeof line)) consoleLine("%s", line);
    if (!(switches.quiet && (switches.silent || switches.testOnly))) {
        WCHAR caption[256];
        loadCaption(caption, 256);
        MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONERROR);
    }
    return int(commandNotStarted);
}

// Starts commandLine in folder and waits for it and for every process it
// starts; its exit code, or 127 after saying why it could not start.
int runAndWait(WCHAR* commandLine, const WCHAR* shown, const WCHAR* folder) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, folder, &startup,
                        &process))
        return notStarted(shown, GetLastError());
    // Suspended until it is in the job, so that no child it starts escapes.
    // Where the program itself runs in a job that takes no other, only the
    // command is waited for.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    bool inJob = job && AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = commandNotStarted;
    GetExitCodeProcess(process.hProcess, &code);
    while (inJob) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0)
            break;
        Sleep(50);
    }
    if (job) CloseHandle(job);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}

// True for a name that CreateProcessW starts itself: a program (or a name
// without an extension, which it takes as one) or a batch file.
bool startsAsProgram(const WCHAR* program) {
    const WCHAR* dot = nullptr;
    for (const WCHAR* at = program; *at; ++at) {
        if (*at == L'.') dot = at;
        if (*at == L'\\' || *at == L'/') dot = nullptr;
    }
    if (!dot) return true;
    for (const WCHAR* known : {L".exe", L".com", L".bat", L".cmd"})
        if (!lstrcmpiW(dot, known)) return true;
    return false;
}

// The command of the settings, or an AUTORUN.INF's, in the destination.
int runInstallerCommand() {
    WCHAR line[settingsRec::maxCommand + 1];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, installerSettings.command, -1, line, 1024))
        return int(commandNotStarted);
    WCHAR folder[520];
    if (!(destinationFolder[0] ? platform::widen(destinationFolder, folder, 520) : GetCurrentDirectoryW(520, folder)))
        return notStarted(line, ERROR_PATH_NOT_FOUND);
    bool tempRun = installerSettings.flags & settingsFlag::tempRun;
    // A silent run is a deployment tool's: it waits and passes the code on.
    bool wait = tempRun || (installerSettings.flags & settingsFlag::wait) || switches.silent;
    return runCommandLine(line, folder, wait, tempRun || wait);
}

}  // namespace

int runCommandLine(const WCHAR* command, const WCHAR* folder, bool wait, bool pathSearch) {
    // The words after "--" on our own command line join the arguments.
    WCHAR full[commandRoom];
    lstrcpynW(full, command, settingsRec::maxCommand + 1);
    if (switches.passThrough[0]) {
        WideText extra(switches.passThrough);
        if (lstrlenW(full) + lstrlenW(extra.text) + 2 < commandRoom) {
            lstrcatW(full, L" ");
            lstrcatW(full, extra.text);
        }
    }
    // The program: within quotes, or up to the first blank, as
    // CommandLineToArgvW takes a line's first word; the rest are its
    // arguments, passed on as they stand for the program to split.
    WCHAR line[commandRoom];
    lstrcpyW(line, full);
    WCHAR* program = line;
    WCHAR* rest;
    if (*program == L'"') {
        rest = ++program;
        while (*rest && *rest != L'"') ++rest;
    } else {
        rest = program;
        while (*rest && *rest != L' ' && *rest != L'\t') ++rest;
    }
    if (*rest) *rest++ = 0;
    while (*rest == L' ' || *rest == L'\t') ++rest;
    if (!program[0]) return notStarted(full, ERROR_FILE_NOT_FOUND);

    // A name without a folder is looked for among the extracted files first.
    WCHAR found[520 + commandRoom];
    bool relative = program[0] != L'\\' && program[0] != L'/' && program[1] != L':';
    if (relative) {
        lstrcpyW(found, folder);
        int length = lstrlenW(found);
        if (length && found[length - 1] != L'\\') found[length++] = L'\\';
        lstrcpynW(found + length, program, commandRoom);
        if (GetFileAttributesW(found) != INVALID_FILE_ATTRIBUTES) program = found;
    }
    if (!wait) {
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpVerb = L"open";
        info.lpFile = program;
        info.lpParameters = *rest ? rest : nullptr;
        info.lpDirectory = folder;
        info.nShow = SW_SHOW;
        return ShellExecuteExW(&info) ? 0 : notStarted(full, GetLastError());
    }
    // A document, or a script of a host other than cmd, opens through its
    // file type; the process it starts, when it tells, is waited for.
    if (!startsAsProgram(program)) {
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = L"open";
        info.lpFile = program;
        info.lpParameters = *rest ? rest : nullptr;
        info.lpDirectory = folder;
        info.nShow = SW_SHOW;
        if (!ShellExecuteExW(&info)) return notStarted(full, GetLastError());
        DWORD code = 0;
        if (info.hProcess) {
            WaitForSingleObject(info.hProcess, INFINITE);
            GetExitCodeProcess(info.hProcess, &code);
            CloseHandle(info.hProcess);
        }
        return int(code);
    }
    // Any other name only along PATH: never from the folder this program was
    // started from, where anyone may have put a file of that name.
    WCHAR searched[MAX_PATH], path[4096];
    if (program != found && relative && pathSearch) {
        DWORD length = GetEnvironmentVariableW(L"PATH", path, 4096);
        if (length == 0 || length >= 4096 || !SearchPathW(path, program, L".exe", MAX_PATH, searched, nullptr))
            return notStarted(full, ERROR_FILE_NOT_FOUND);
        program = searched;
    }
    // The program's path quoted, so that CreateProcessW takes no other.
    WCHAR commandLine[sizeof found / sizeof found[0] + 4];
    lstrcpyW(commandLine, L"\"");
    lstrcatW(commandLine, program);
    lstrcatW(commandLine, L"\" ");
    lstrcatW(commandLine, rest);
    return runAndWait(commandLine, full, folder);
}

void loadInstallerSettings(Switches* line) {
    HRSRC found = FindResourceA(instanceHandle, MAKEINTRESOURCEA(settingsResourceId), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = found ? LoadResource(instanceHandle, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return;
    if (!readSettings(static_cast<const uint8_t*>(bytes), SizeofResource(instanceHandle, found), &installerSettings))
        return;
    if (installerSettings.flags & settingsFlag::flat) useStoredFolders = false;
    if (installerSettings.flags & (settingsFlag::silent | settingsFlag::tempRun)) line->silent = true;
    if (!line->overwriteGiven && installerSettings.overwrite != SettingsOverwrite::NotGiven) {
        static const OverwritePolicy policies[] = {OverwritePolicy::Ask, OverwritePolicy::All,
                                                   OverwritePolicy::None, OverwritePolicy::Newer,
                                                   OverwritePolicy::Ask, OverwritePolicy::Freshen};
        line->overwrite = policies[uint8_t(installerSettings.overwrite)];
        line->overwriteGiven = true;
    }
    if (!line->destinationGiven && installerDestination(line->destination, sizeof line->destination))
        line->destinationGiven = true;
}

int runAfterCleanRun() {
    if (switches.noAutorun) return 0;
    if (installerSettings.command[0]) return runInstallerCommand();
    return autorunPresent ? runAutorun() : 0;
}

bool temporaryRunRequested() { return (installerSettings.flags & settingsFlag::tempRun) && !switches.testOnly; }

int runInTemporaryFolder() {
    if (!makeTemporaryFolder() || !platform::narrow(temporaryFolder, switches.destination, sizeof switches.destination)) {
        if (temporaryFolder[0]) RemoveDirectoryW(temporaryFolder);
        return int(ResultCode::CreateError);
    }
    // A new folder: nothing to replace, nobody to ask.
    switches.destinationGiven = true;
    switches.overwrite = OverwritePolicy::None;
    int exitCode = runWithoutDialog();
    // Out of the folder, so that it can go; a file still held is tried again.
    WCHAR above[MAX_PATH];
    if (GetTempPathW(MAX_PATH, above)) SetCurrentDirectoryW(above);
    for (int attempt = 0; attempt < 20 && !deleteTree(temporaryFolder); ++attempt) Sleep(250);
    return exitCode;
}

}  // namespace ombrex

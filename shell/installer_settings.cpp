// The installer settings that `ombrex pack` writes into the program's
// resources: silent, an overwrite policy, a starting destination, stored
// folders off, and a command to run after a clean run. The switches of the
// command line win over them. Without them, or with a damaged record, the program
// behaves as it always does.
#include <windows.h>
#include <shellapi.h>

#include "common/sfx_settings.h"
#include "resources/resource_ids.h"
#include "shell/shell.h"

namespace ombrex {

static_assert(stubResource::mainDialog == IDD_MAIN && stubResource::icon == IDI_APP &&
                  stubResource::captionString == IDS_CAPTION && stubResource::manifest == IDR_MANIFEST,
              "ombrex pack rewrites the resources by these ids");

SfxSettings installerSettings;

namespace {

// The starting destination, its environment variables expanded; false when
// none is set or it does not fit.
bool installerDestination(char* folder, int size);
// Runs the command in the destination; false when none is set.
bool runInstallerCommand();

}  // namespace

void loadInstallerSettings(Switches* line) {
    HRSRC found = FindResourceA(instanceHandle, MAKEINTRESOURCEA(settingsResourceId), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = found ? LoadResource(instanceHandle, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return;
    if (!readSettings(static_cast<const uint8_t*>(bytes), SizeofResource(instanceHandle, found), &installerSettings))
        return;
    if (installerSettings.flags & settingsFlag::flat) useStoredFolders = false;
    if (installerSettings.flags & settingsFlag::silent) line->silent = true;
    if (!line->overwriteGiven && installerSettings.overwrite != SettingsOverwrite::NotGiven) {
        static const OverwritePolicy policies[] = {OverwritePolicy::Ask, OverwritePolicy::All, OverwritePolicy::None,
                                                   OverwritePolicy::Newer, OverwritePolicy::Ask};
        line->overwrite = policies[uint8_t(installerSettings.overwrite)];
        line->overwriteGiven = true;
    }
    if (!line->destinationGiven && installerDestination(line->destination, sizeof line->destination))
        line->destinationGiven = true;
}

void runAfterCleanRun() {
    if (switches.noAutorun) return;
    if (!runInstallerCommand() && autorunPresent) runAutorun();
}

namespace {

bool installerDestination(char* folder, int size) {
    if (!installerSettings.destination[0]) return false;
    WCHAR given[settingsRec::maxDestination + 1], expanded[520];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, installerSettings.destination, -1, given, 520))
        return false;
    DWORD length = ExpandEnvironmentStringsW(given, expanded, 520);
    if (length == 0 || length > 520) return false;
    // A folder that the ANSI code page cannot spell is not offered.
    char ansi[520];
    BOOL lost = FALSE;
    if (!WideCharToMultiByte(CP_ACP, 0, expanded, -1, ansi, sizeof ansi, nullptr, &lost) || lost ||
        lstrlenA(ansi) >= size)
        return false;
    lstrcpyA(folder, ansi);
    return true;
}

bool runInstallerCommand() {
    if (!installerSettings.command[0]) return false;
    WCHAR line[settingsRec::maxCommand + 1];
    if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, installerSettings.command, -1, line, 1024)) return true;
    // The program or document: quoted, or up to the first blank; the rest
    // are its arguments.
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

    WCHAR folder[520];
    if (!(destinationFolder[0] ? MultiByteToWideChar(CP_ACP, 0, destinationFolder, -1, folder, 520)
                               : GetCurrentDirectoryW(520, folder)))
        return true;
    // A name without a folder is first looked for among the extracted files.
    WCHAR inFolder[520 + settingsRec::maxCommand + 2];
    bool relative = program[0] && program[0] != L'\\' && program[0] != L'/' && program[1] != L':';
    if (relative) {
        lstrcpyW(inFolder, folder);
        int length = lstrlenW(inFolder);
        if (length && inFolder[length - 1] != L'\\') inFolder[length++] = L'\\';
        lstrcpyW(inFolder + length, program);
        if (GetFileAttributesW(inFolder) != INVALID_FILE_ATTRIBUTES) program = inFolder;
    }
    ShellExecuteW(nullptr, L"open", program, *rest ? rest : nullptr, folder, SW_SHOW);
    return true;
}

}  // namespace

}  // namespace ombrex

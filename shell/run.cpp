// A run of the engine: the destination taken and made, the flags of the
// settings and switches, and the run without the dialog.
#include <windows.h>

#include "engine/extract_driver.h"
#include "engine/paths.h"
#include "shell/shell.h"

namespace ombrex {

namespace {

bool destinationEntered;  // the destination is the current folder

// True when a destination, with the separator that the engine adds, still
// leaves the engine's path buffers room for a name.
bool destinationFits(const char* folder, int length) {
    bool needsSeparator = length > 0 && folder[length - 1] != '\\' && folder[length - 1] != ':';
    return length < maxPathBytes && textChars(folder, size_t(length)) + (needsSeparator ? 1 : 0) < size_t(maxPathChars);
}

// Creates a destination folder and its missing parents.
bool makeDestination(const char* folder) {
    PathBuffer copy;
    char* path = copy.text;
    if (!path) return false;
    lstrcpyA(path, folder);
    int length = lstrlenA(path);
    // The folder itself, not a root such as "C:\" or "\".
    if (length > 1 && path[length - 1] == '\\' && path[length - 2] != ':') path[length - 1] = 0;
    return makeFolders(path) != 0;
}

// The options of the settings and switches.
ExtractOptions runOptions() {
    ExtractOptions options = folderOptions(useStoredFolders);
    options.destination = destinationFolder;
    options.password = encryptionKey;
    options.aesPassword = aesKey;
    options.testOnly = switches.testOnly;
    if (switches.overwrite == OverwritePolicy::All) options.existing = ExistingFiles::Replace;
    if (switches.overwrite == OverwritePolicy::Newer) options.existing = ExistingFiles::Newer;
    if (switches.overwrite == OverwritePolicy::Freshen) options.existing = ExistingFiles::Freshen;
    return options;
}

// The shell's result code for each way a run ends: the codes and messages
// that the shell has always shown.
ResultCode shellResult(const RunResult& r) {
    switch (r.end) {
        case RunEnd::Clean: return ResultCode::Ok;
        case RunEnd::Failed: return r.failure;
        case RunEnd::EndedEarly: return ResultCode::EndOfFile;
        case RunEnd::Aborted: return ResultCode::Aborted;
        case RunEnd::DamagedData:
        case RunEnd::ChecksumMismatch: return ResultCode::CrcError;
        case RunEnd::BadPassword: return ResultCode::BadPassword;
        case RunEnd::Skipped: return ResultCode::Skipped;
    }
    return ResultCode::ArchiveCorrupt;
}

}  // namespace

WCHAR* newWidePath(const char* utf8) {
    auto* wide = static_cast<WCHAR*>(platform::allocZeroed(widePathRoom * sizeof(WCHAR)));
    if (wide && utf8) platform::widen(utf8, wide, widePathRoom);
    return wide;
}

bool takeDestination(HWND owner, const char* typed) {
    // A relative folder is resolved once, here: once it is the current
    // folder, the engine would resolve it a second time below itself.
    PathBuffer fullText;
    char* full = fullText.text;
    // Paths of the system's length: the wide forms come from the heap.
    WCHAR* given = newWidePath(typed);
    WCHAR* wide = newWidePath();
    bool fits = full && given && wide;
    if (fits && typed[0]) {
        DWORD length = GetFullPathNameW(given, widePathRoom, wide, nullptr);
        if (length == 0) lstrcpynA(full, typed, folderTextSize);
        fits = length <= DWORD(maxPathChars) && (length == 0 || platform::narrow(wide, full, folderTextSize));
    }
    platform::freeMemory(given);
    platform::freeMemory(wide);
    if (!full) return false;
    if (!fits || !destinationFits(full, lstrlenA(full))) {
        showString(owner, IDS_DESTINATION_LONG);
        return false;
    }
    lstrcpyA(destinationFolder, full);
    destinationEntered = destinationFolder[0] && platform::setCurrentDirectory(destinationFolder);
    return true;
}

void makeMissingDestination() {
    // The engine makes folders only for stored folders: without them a
    // destination that does not exist yet would skip every entry.
    if (destinationFolder[0] && !destinationEntered && makeDestination(destinationFolder))
        platform::setCurrentDirectory(destinationFolder);
}

ResultCode runExtraction() {
    ShellRun run;
    run.options = runOptions();
    run.policy = switches.overwrite;
    beginProgressBar();
    ResultCode result = shellResult(extractEntries(archive, run.options, &run));
    result = resultWithoutKept(result, run.tally);
    endProgressBar(result == ResultCode::Ok);
    return result;
}

int runWithoutDialog() {
    openConsole();
    if (!switches.testOnly && !takeDestination(nullptr, switches.destinationGiven ? switches.destination : ""))
        return int(ResultCode::BadPathname);
    // A test with message boxes may ask for the password as the dialog does.
    bool mayAsk = switches.testOnly && !switches.silent && !switches.quiet;
    if (!encryptionKey[0] && archiveEncrypted && !(mayAsk && askPassword(nullptr, false))) {
        showText(nullptr, TXT_SILENT_ENCRYPTED);
        consoleResult(ResultCode::BadPassword, TXT_SILENT_ENCRYPTED);
        return int(ResultCode::BadPassword);
    }
    if (!switches.testOnly) makeMissingDestination();
    ResultCode result = mayAsk ? runAskingAgain(nullptr) : runExtraction();
    char text[256];
    if (result != ResultCode::Ok) {
        LoadStringA(instanceHandle, messageStringId(messageForResult(uint8_t(result))), text, sizeof text);
        consoleResult(result, text);
        // A silent run shows only the failure that ended it: a warning about
        // some entries (14 to 16) is told by the console line and the exit code.
        if (!(switches.silent && isEntryOutcome(result))) showMessage(nullptr, messageForResult(uint8_t(result)));
        return int(result);
    }
    // The command's code is the run's: the result line says the same.
    int exitCode = switches.testOnly ? 0 : runAfterCleanRun();
    consoleResult(exitCode, exitCode == 0 ? TXT_CONSOLE_CLEAN : exitCode == 127 ? TXT_NOT_STARTED : TXT_COMMAND_CODE);
    return exitCode;
}

}  // namespace ombrex

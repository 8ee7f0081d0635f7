// The shell's state and the routines its files share. One instance per
// process; everything runs on the one user-interface thread.
#pragma once
#include <windows.h>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "engine/extract_observer.h"
#include "engine/extract_options.h"
#include "engine/run_tally.h"
#include "platform/platform.h"
#include "resources/texts.h"

namespace ombrex {

// Names and paths are UTF-8 text, as the engine takes them; the calls that
// show or take them are the W forms, each given the text widened here.
struct WideText {
    wchar_t text[1024];
    explicit WideText(const char* utf8) { platform::widen(utf8, text, 1024); }
};
// Room for a folder as long as a path of the system, as UTF-8.
constexpr int folderTextSize = pathBufferSize;

// Shell state (set at start-up, changed by the dialogs).
extern HINSTANCE instanceHandle;  // resources, dialogs and strings come from it
extern char archiveFileName[pathBufferSize];  // the archive as chosen at start-up
extern Archive archive;           // the archive and its list, from start-up to the end
extern DWORD entryTotal;          // number of entries
extern bool archiveEncrypted;     // some entry has bit 0 of its flags set
extern bool autorunPresent;       // a top-level entry is named AUTORUN.INF
extern bool useStoredFolders;     // "Extract using stored directories"
extern char encryptionKey[256];   // the key typed in Extract Options
extern char aesKey[3 * 256];      // ... as UTF-8, the form of WinZip AES entries
extern char destinationFolder[folderTextSize];  // the destination as last taken
extern HWND mainDialog;           // owner of the shell's boxes, holder of the status line

// What an existing output file gets: the question, or one answer for all.
enum class OverwritePolicy : uint8_t { Ask, All, None, Newer, Freshen };

// The switches of the command line; all off when it held none.
struct Switches {
    bool silent;       // /s: no dialog
    bool quiet;        // /q: with /s, no message box either
    bool testOnly;     // /t: test, without the dialog
    bool noAutorun;    // /noautorun
    bool usage;        // /?
    bool list;         // /l: the entries on the console
    bool accept;       // /accept: the licence is accepted (silent runs)
    bool overwriteGiven;
    bool destinationGiven;
    bool keyGiven;
    OverwritePolicy overwrite;  // /o:
    char destination[folderTextSize];  // /d:, its environment variables expanded
    char key[256];              // /p:, in the ANSI code page as typed keys are
    char aesKey[3 * 256];       // ... and as UTF-8
    char badWord[64];           // the first word that is no switch, when there is one
    char passThrough[1024];     // the words after "--", for the command run after the run
};
extern Switches switches;

enum class SwitchLine : uint8_t { NotSwitches, Read, Bad };
// Reads the argument string as switches into out. NotSwitches when its first
// word is none (out is left alone); Bad when a later word is none.
SwitchLine readSwitches(const char* arguments, Switches* out);
// Shows the switches in a box, after the word not understood if any.
void showUsage(const char* badWord);
// Says that switches.badWord is not understood: on the console when there is
// one, else in the usage box unless the run is unattended (/s, /t, /l).
void reportBadSwitch();
// The usage box: text in columns, under the shell's caption.
void showUsageBox(const char* text);
// Lists the entries on the console (/l): size, date and name.
void listEntries();
// Asks for the password of an encrypted archive into encryptionKey and
// aesKey; again says that the one given before was wrong. False on Cancel.
bool askPassword(HWND owner, bool again);
// The licence of an installer, shown first: accepted with "I accept" or, in
// a run that /s made unattended, with /accept.
enum class LicenseAnswer : uint8_t { NoLicense, Accepted, Refused };
LicenseAnswer askLicense(bool unattended);
// The installer's message after a clean run, when it has one.
void showFinishMessage(HWND owner);

// The exit code of a command line of switches that are not understood.
constexpr int exitBadSwitches = 64;

// Chooses the archive from the argument string, opens and counts it; the
// argument string may also be a line of switches. On failure openResult says
// why.
bool chooseArchive(const char* arguments);
extern ResultCode openResult;
INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int CALLBACK browseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);
// Runs the OPEN command of the extracted AUTORUN.INF in the destination;
// returns the exit code the program ends with (see runCommandLine).
int runAutorun();
// The exit code of the program after its dialog closed: 0, or what the
// command run after a clean run gave.
extern int exitAfterDialog;
// Starts a command line (a program or document, then its arguments, which
// it splits as CommandLineToArgvW does) in folder, with the words after "--"
// added to its arguments. A program named without a folder is looked for
// among the extracted files first. With wait, waits for it and for every
// process it starts. Returns its exit code, 0 when not waited for, or 127
// after saying why it could not be started.
int runCommandLine(const WCHAR* command, const WCHAR* folder, bool wait, bool pathSearch);

// The installer settings of the program's own resources (installer_settings.cpp).
// Reads them into the shell's state and into the switches that the command
// line left unsaid; with none or a damaged record everything stays as it is.
void loadInstallerSettings(Switches* line);
// After a clean run, unless /noautorun: the settings' command, else the
// OPEN command of a top-level AUTORUN.INF. Returns the exit code the
// program then ends with.
int runAfterCleanRun();
// The settings ask for a run in a temporary folder (and /t does not).
bool temporaryRunRequested();
// That run: extract, run and wait, delete; the command's exit code, or the
// run's result code when the extraction failed.
int runInTemporaryFolder();

// The program's caption, string IDS_CAPTION (a branded program's title), in
// its own characters. False when it does not load.
bool loadCaption(WCHAR* caption, int size);
// Shows the text of a MessageId (0 to 15); nothing for other numbers.
void showMessage(HWND owner, MessageId id);
// Shows text (UTF-8) under the shell's caption; nothing when either is empty
// or when /s /q asked for no messages.
void showText(HWND owner, const char* text);
// Shows a string of the table by its id with the shell's caption.
void showString(HWND owner, int stringId);
// The observer of every run, from the main dialog or without it: the status
// line and the progress bar, the overwrite, checksum and password questions,
// the cancel question for clicks during the run, and the console lines of a
// run without the dialog. It keeps what a run needs from one event to the
// next; one per run.
class ShellRun final : public ExtractObserver {
public:
    ExtractOptions options;
    OverwritePolicy policy = OverwritePolicy::Ask;
    bool answeredForAll = false;  // Yes to All or No to All was the answer
    bool replaceAll = false;      // ... and it was Yes to All
    bool keptByPolicy = false;    // the policy kept the current entry's file
    RunTally tally;

    Reply entryBegin(const EntryRecord& entry) override;
    Reply progress(const EntryRecord& entry, int percent) override;
    OverwriteChoice existingFile(const EntryRecord& entry) override;
    Reply entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) override;

private:
    bool replaceExisting(const char* name);
    void noteOutcome(const EntryRecord& entry, const EntryOutcome& outcome);
};

// A run: the destination taken, the folder made, the engine run.
// Takes typed as the destination: resolved once to a full path and made the
// current folder. False, after its message, when the engine's buffers cannot
// hold it.
bool takeDestination(HWND owner, const char* typed);
// Room for a path as UTF-16, widePathRoom units with the terminator, from
// the heap (never the stack): holding utf8 where given (empty where it does
// not convert). Null without memory; platform::freeMemory releases it.
constexpr int widePathRoom = maxPathChars + 1;
WCHAR* newWidePath(const char* utf8 = nullptr);
// Makes a destination that does not exist yet, and enters it.
void makeMissingDestination();
// Runs the engine over the selected entries with the settings and switches;
// the result leaves out the existing files that the policy meant to keep.
ResultCode runExtraction();
// The run without the dialog (/s, /t); returns the exit code.
int runWithoutDialog();
// runExtraction, asking for the password once more when it was wrong: the
// entries it stopped are then tried again with the new one, and the
// warnings of a wrong password come only after that.
ResultCode runAskingAgain(HWND owner);
// While on, an entry that a wrong password stopped is marked (selected 2)
// and counted for the second try, without its warning.
extern bool passwordRetryArmed;
extern uint32_t passwordStopped;
extern uint32_t skippedBeside;  // ... and the entries skipped for other reasons

// The answers of the overwrite question.
enum class OverwriteAnswer : uint8_t { Yes, YesToAll, No, NoToAll };
// Asks whether the existing file of the entry name is replaced.
OverwriteAnswer askOverwrite(HWND owner, const char* name);

// The progress bar and the taskbar button; both follow the bytes of the
// selected entries. Nothing happens without the main dialog.
void beginProgressBar();
void showEntryProgress(const EntryRecord& entry, int percent);
void endEntryProgress(const EntryRecord& entry);
void endProgressBar(bool clean);

// The console of a run without the dialog: the parent's, when started from
// one, or the standard output handed over. False when there is none.
bool openConsole();
// Prints format with its "%s" filled in by name, as one line.
void consoleLine(const char* format, const char* name);
// Prints the result line: the code and its text.
void consoleResult(ResultCode result, const char* text);
void consoleResult(int code, const char* text);

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK selectFilesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void fillFileList(HWND dialog);
void addFileRow(HWND listView, int row, const EntryRecord* entry);

}  // namespace ombrex

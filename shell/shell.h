// The shell's state and the routines its files share. One instance per
// process; everything runs on the one user-interface thread.
#pragma once
#include <windows.h>

#include "catalogue/catalogue.h"
#include "resources/texts.h"

namespace ombrex {

// Shell state (set at start-up, changed by the dialogs).
extern HINSTANCE instanceHandle;  // resources, dialogs and strings come from it
extern char archiveFileName[MAX_PATH];  // the archive as chosen at start-up
extern EntryRecord* entryList;    // head of the catalogue's list
extern DWORD entryTotal;          // number of entries
extern bool archiveEncrypted;     // some entry has bit 0 of its flags set
extern bool autorunPresent;       // a top-level entry is named AUTORUN.INF
extern bool useStoredFolders;     // "Extract using stored directories"
extern char encryptionKey[256];   // the key typed in Extract Options
extern char destinationFolder[520];  // the destination as last taken
extern HWND mainDialog;           // owner of the shell's boxes, holder of the status line

// Chooses the archive from the argument string, opens and counts it.
bool chooseArchive(const char* arguments);
INT_PTR CALLBACK mainDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int CALLBACK browseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);
// Runs the OPEN command of the extracted AUTORUN.INF in the destination.
void runAutorun();

// Shows the text of a MessageId (0 to 15); nothing for other numbers.
void showMessage(HWND owner, MessageId id);
// Shows a string of the table by its id with the shell's caption.
void showString(HWND owner, int stringId);
// The ProgressCallback of a run started from the main dialog.
int statusCallback(const uint8_t* header, int code, int detail);

INT_PTR CALLBACK optionsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK selectFilesDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
void fillFileList(HWND dialog);
void addFileRow(HWND listView, int row, const EntryRecord* entry);

}  // namespace ombrex

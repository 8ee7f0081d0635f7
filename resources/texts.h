/* Every text the user sees, in one place: the string table of the Windows
   program is compiled from these macros, and the ombrex tool prints the same
   texts. Plain C preprocessor definitions, so that the .rc script can use them. */
#ifndef OMBREX_TEXTS_H
#define OMBREX_TEXTS_H

#include "methods/method_names.h"

/* String table ids and texts. */
#define IDS_NO_MEMORY        1
#define IDS_CANNOT_OPEN      2
#define IDS_CORRUPT          3
#define IDS_CAPTION          4
#define IDS_ENCRYPTED        5
#define IDS_BAD_PASSWORD     6
#define IDS_COL_NAME         7
#define IDS_COL_PATH         8
#define IDS_COUNT_LINE       9
#define IDS_COL_METHOD       10
/* 11 to 16: the methods' names (methods/method_names.h) */
#define IDS_BAD_PATHNAME     17
#define IDS_OPEN_ERROR       18
#define IDS_CREATE_ERROR     19
#define IDS_READ_ERROR       20
#define IDS_WRITE_ERROR      21
#define IDS_CLOSE_ERROR      22
#define IDS_DELETE_ERROR     23
#define IDS_END_OF_FILE      24
#define IDS_ABORTED          25
#define IDS_CRC_FAILED       26
#define IDS_SKIPPED          27

#define TXT_NO_MEMORY        "Error allocating memory, unable to expand archive."
#define TXT_CANNOT_OPEN      "Error, unable to open this archive for extraction."
#define TXT_CORRUPT          "Error, archive is corrupted."
#define TXT_CAPTION          "Veltrane Self Extracting Archive"
#define TXT_ENCRYPTED        "This archive is encrypted, enter a key in the Options dialog."
#define TXT_BAD_PASSWORD     "Warning, Some files not extracted because the password entered is not correct."
#define TXT_COL_NAME         "Name"
#define TXT_COL_PATH         "Path"
#define TXT_COUNT_LINE       "%s (%d of %d files)"
#define TXT_COL_METHOD       "Method"
#define TXT_BAD_PATHNAME     "Error, Bad pathname or filename encountered"
#define TXT_OPEN_ERROR       "Error opening file"
#define TXT_CREATE_ERROR     "Error creating destination file"
#define TXT_READ_ERROR       "Error reading from ZIP file"
#define TXT_WRITE_ERROR      "Error writing to destination file"
#define TXT_CLOSE_ERROR      "Error closing file"
#define TXT_DELETE_ERROR     "Error deleting file"
#define TXT_END_OF_FILE      "Error, End Of File encountered"
#define TXT_ABORTED          "Operation aborted"
#define TXT_CRC_FAILED       "One or more files failed CRC check"
#define TXT_SKIPPED          "Warning, one or more files skipped"

/* Texts of the status callback, held in the program's data. */
#define TXT_STATUS_FORMAT    "Extracting: %-16s %d%%"
#define TXT_CANCEL_QUESTION  "Are you sure you wish to cancel this operation?"
#define TXT_WARNING          "Warning"
#define TXT_OVERWRITE        "The file %s already exists, Overwrite?"
#define TXT_BAD_CHECKSUM     "The file %s has a bad checksum. Select OK to continue, CANCEL to abort"
#define TXT_MISSING_PASSWORD "Bad or missing password on file %s."

/* Messages of the shell beyond the table above: a path that the engine's
   buffers cannot hold is refused rather than cut. */
#define IDS_ARCHIVE_PATH_LONG 28
#define IDS_DESTINATION_LONG  29
#define TXT_ARCHIVE_PATH_LONG "Error, the path of this archive is too long (more than 32767 characters)."
#define TXT_DESTINATION_LONG  "The destination folder path is too long. Choose a folder with a shorter path."

/* The switches of the Windows program, its overwrite question with answers
   for all files, and the lines it prints on a console. */
#define TXT_SWITCH_USAGE \
    "Switches (-s is /s). The exit code is 0 after a clean run, else\n" \
    "the run's result code; 64 for a switch not understood.\n\n" \
    "/s            no dialog: extract with the switches below\n" \
    "/q            with /s or /t: no message box at all\n" \
    "/t            test the archive, extract nothing\n" \
    "/l            list the entries (size, date, name) on the console\n" \
    "/d:FOLDER     the destination (%TEMP% and the like are expanded)\n" \
    "/o:MODE       existing files: always (the default with /s), never,\n" \
    "              newer, freshen, or ask (the default with the dialog)\n" \
    "/p:PASSWORD   the password of an encrypted archive\n" \
    "/accept       accept the licence (a silent run needs it)\n" \
    "/noautorun    do not start the command after a clean run\n" \
    "-- WORDS      WORDS go to that command as arguments\n" \
    "/?            this help"
#define TXT_BAD_SWITCH        "Unknown switch or missing value: %s"
#define TXT_SILENT_ENCRYPTED  "This archive is encrypted, give its password with /p:PASSWORD."
#define TXT_BUTTON_YES        "&Yes"
#define TXT_BUTTON_YES_ALL    "Yes to &All"
#define TXT_BUTTON_NO         "&No"
#define TXT_BUTTON_NO_ALL     "No to A&ll"
#define TXT_CONSOLE_EXTRACTED "Extracted: %s"
#define TXT_CONSOLE_TESTED    "OK: %s"
#define TXT_CONSOLE_KEPT      "Kept: %s"
#define TXT_CONSOLE_SKIPPED   "Skipped: %s"
#define TXT_CONSOLE_BAD_CRC   "Bad checksum: %s"
#define TXT_CONSOLE_RESULT    "Result %d: %s"
#define TXT_CONSOLE_CLEAN     "no errors"
#define TXT_SWITCH_HINT       "a switch not understood (/? lists them)"
#define TXT_CANNOT_START      "Cannot start %s: %s"
#define TXT_NOT_STARTED       "the command could not be started"
#define TXT_COMMAND_CODE      "the exit code of the command"
#define TXT_LICENSE_NEEDED    "This installer's licence must be accepted: give /accept to install without the dialog."

/* The password prompt and the licence page. */
#define TXT_PASSWORD_TITLE    "Password"
#define TXT_PASSWORD_ASK      "This archive is encrypted. Enter its password:"
#define TXT_PASSWORD_AGAIN    "The password is not correct. Enter it again:"
#define TXT_LICENSE_TITLE     "Licence agreement"
#define TXT_LICENSE_INTRO     "Please read the licence below. To install, accept it."
#define TXT_BUTTON_ACCEPT     "I &accept"

/* Dialog texts. */
#define TXT_MAIN_TITLE       "Veltrane Ombrex Self Extracting file"
#define TXT_BROWSE_TITLE     "Choose destination directory for archive contents"
#define TXT_OPTIONS_TITLE    "Extract Options"
#define TXT_SELECT_TITLE     "Select Files to extract"
#define TXT_BUTTON_EXTRACT   "Extract"
#define TXT_BUTTON_CANCEL    "Cancel"
#define TXT_BUTTON_OK        "OK"
#define TXT_BUTTON_CONTENTS  "&Contents"
#define TXT_BUTTON_BROWSE    "&Browse"
#define TXT_BUTTON_OPTIONS   "&Options..."
#define TXT_LABEL_EXTRACT    "Extract:"
#define TXT_LABEL_TO         "To:"
#define TXT_COUNT_TEMPLATE   "%d / %d"
#define TXT_STORED_FOLDERS   "Extract using stored directories"
#define TXT_KEY_GROUP        "Encryption Key"
#define TXT_LIST_PLACEHOLDER "List1"
#define TXT_DIALOG_FONT      "MS Sans Serif"
/* The quotes inside are written the resource compiler's way there. */
#ifdef RC_INVOKED
#define TXT_MAIN_INTRO       "To extract all the files to the folder specified below, use the ""Extract"" button.  To select individual files to extract, use the ""Contents"" button."
#else
#define TXT_MAIN_INTRO       "To extract all the files to the folder specified below, use the \"Extract\" button.  To select individual files to extract, use the \"Contents\" button."
#endif

#if defined(__cplusplus) && !defined(RC_INVOKED)
#include <cstdint>

namespace ombrex {

/* The number of a message that the shell shows, 0 to 15. */
using MessageId = int;

/* The messages by name; each number is fixed by its place in the string
   table (see messageStringId). */
namespace message {
constexpr MessageId NoMemory = 0;
constexpr MessageId CannotOpen = 1;
constexpr MessageId Corrupt = 2;
constexpr MessageId BadPathname = 3;
constexpr MessageId OpenError = 4;
constexpr MessageId CreateError = 5;
constexpr MessageId ReadError = 6;
constexpr MessageId WriteError = 7;
constexpr MessageId CloseError = 8;
constexpr MessageId DeleteError = 9;
constexpr MessageId EndOfFile = 10;
constexpr MessageId Aborted = 11;
constexpr MessageId CrcFailed = 12;
constexpr MessageId Skipped = 13;
constexpr MessageId Encrypted = 14;
constexpr MessageId BadPassword = 15;
}  // namespace message

/* The string id of a MessageId, or 0 for one without text (16 and above). */
constexpr int messageStringId(MessageId id) {
    return id >= message::NoMemory && id <= message::Corrupt       ? id - message::NoMemory + IDS_NO_MEMORY
           : id >= message::BadPathname && id <= message::Skipped ? id - message::BadPathname + IDS_BAD_PATHNAME
           : id == message::Encrypted                             ? IDS_ENCRYPTED
           : id == message::BadPassword                           ? IDS_BAD_PASSWORD
                                                                  : 0;
}

/* The MessageId shown for the result code of an extraction run (not for 0). */
constexpr MessageId messageForResult(uint8_t code) {
    switch (code) {
        case 1: return message::NoMemory;
        case 2: return message::BadPathname;
        case 3: case 4: return message::Corrupt;
        case 5: return message::OpenError;
        case 6: return message::CreateError;
        case 7: return message::ReadError;
        case 8: case 11: return message::WriteError;
        case 9: return message::CloseError;
        case 10: return message::DeleteError;
        case 12: return message::EndOfFile;
        case 13: return message::Aborted;
        case 14: return message::CrcFailed;
        case 15: return message::BadPassword;
        case 16: return message::Skipped;
        default: return message::Corrupt;
    }
}

/* The text of a string table id, or null. */
const char* stringText(int stringId);

}  // namespace ombrex
#endif
#endif

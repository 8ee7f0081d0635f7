// Opening the archive that list, test and extract work on.
#pragma once
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/local_walk.h"

namespace ombrex::cli {

// Opens path into archive. On failure prints why (a missing file gets a
// plain "no such file"; anything else the dialog's corrupt-archive message)
// and returns the exit status, else 0. With recovery, an archive whose records
// are damaged is opened by its local headers (catalogueRecover), and
// *recovery says what was found.
int openArchive(Archive* archive, const std::string& path, RecoveryReport* recovery = nullptr);

// The entry's kept name as a terminal shows it: '/' between folders, UTF-8.
std::string shownName(const EntryRecord& entry);
// The same for a kept name alone.
std::string shownName(const char* keptName);

// One of the system's entry texts with "%s" filled in by the shown name.
std::string entryText(const char* format, const char* keptName);
// The same, printed on stderr as a line.
void printEntryText(const char* format, const char* keptName);

}  // namespace ombrex::cli

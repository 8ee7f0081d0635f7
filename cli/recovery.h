// --recover: list, test and extract take the entries of a cut or damaged
// archive that its local headers give, and say what is lost.
#pragma once
#include <string>

#include "catalogue/local_walk.h"
#include "common/result_code.h"

namespace ombrex::cli {

// The option, for the commands' option tables and help.
constexpr char recoverOption[] = "recover";
constexpr char recoverHelp[] =
    "  --recover             when the archive's end record or central directory is missing,\n"
    "                        cut or damaged, take the entries that its local headers give,\n"
    "                        say which entry is cut short and what is lost; the exit status\n"
    "                        stays that of the damage (12 cut short, 3 damaged)\n";

// Whether the catalogue's list came from a recovery.
inline bool recovered(const RecoveryReport& report) { return report.damage != ResultCode::Ok; }

// The lines of a recovery on stderr: the entry cut short (its name and how
// many of its bytes are there) and what the archive still holds. Nothing when
// the archive was whole.
void printRecoveryLines(const std::string& archive, const RecoveryReport& report);

// A run's exit status after a recovery: a code that ended the run, else the
// damage's code, so that a script still sees the failure.
int statusAfterRecovery(int runStatus, const RecoveryReport& report);

}  // namespace ombrex::cli

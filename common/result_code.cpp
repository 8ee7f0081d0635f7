/*
 * Maps a result code to a constant name by using its number as a table index.
 */
#include "common/result_code.h"

namespace ombrex {

const char* resultName(ResultCode rc) {
    // Position is the code's value, so "(4)" must stay to keep 5 on "OpenError".
    static const char* const names[] = {
        "Ok",        "NoMemory",    "BadPathname", "ArchiveCorrupt", "(4)",         "OpenError",
        "CreateError", "ReadError", "WriteError",  "CloseError",     "DeleteError", "SeekError",
        "EndOfFile", "Aborted",     "CrcError",    "BadPassword",    "Skipped"};
    const unsigned code = unsigned(rc);
    return code < sizeof names / sizeof names[0] ? names[code] : "(undefined)";
}

}  // namespace ombrex

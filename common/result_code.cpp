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

bool isEntryOutcome(ResultCode rc) {
    return rc == ResultCode::CrcError || rc == ResultCode::BadPassword || rc == ResultCode::Skipped;
}

ResultCode moreSevere(ResultCode a, ResultCode b) {
    auto rank = [](ResultCode r) {
        return r == ResultCode::CrcError ? 3 : r == ResultCode::BadPassword ? 2 : r == ResultCode::Skipped ? 1 : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

}  // namespace ombrex

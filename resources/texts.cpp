#include "resources/texts.h"

namespace ombrex {

const char* stringText(int stringId) {
    switch (stringId) {
#define OMBREX_METHOD_CASE(constant, id, text) \
    case id: return text;
        OMBREX_METHOD_NAMES(OMBREX_METHOD_CASE)
#undef OMBREX_METHOD_CASE
        default: break;
    }
    // The others by id; 11 to 16 are the methods' names above.
    static const char* const table[] = {
        nullptr,          TXT_NO_MEMORY,      TXT_CANNOT_OPEN,   TXT_CORRUPT,
        TXT_CAPTION,      TXT_ENCRYPTED,      TXT_BAD_PASSWORD,  TXT_COL_NAME,
        TXT_COL_PATH,     TXT_COUNT_LINE,     TXT_COL_METHOD,    nullptr,
        nullptr,          nullptr,            nullptr,           nullptr,
        nullptr,          TXT_BAD_PATHNAME,   TXT_OPEN_ERROR,    TXT_CREATE_ERROR,
        TXT_READ_ERROR,   TXT_WRITE_ERROR,    TXT_CLOSE_ERROR,   TXT_DELETE_ERROR,
        TXT_END_OF_FILE,  TXT_ABORTED,        TXT_CRC_FAILED,    TXT_SKIPPED,
        TXT_ARCHIVE_PATH_LONG, TXT_DESTINATION_LONG,
    };
    if (stringId < 1 || stringId >= int(sizeof table / sizeof table[0])) return nullptr;
    return table[stringId];
}

}  // namespace ombrex

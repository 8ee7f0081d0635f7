#include "resources/texts.h"

namespace ombrex {

const char* stringText(int stringId) {
    static const char* const table[] = {
        nullptr,          TXT_NO_MEMORY,      TXT_CANNOT_OPEN,   TXT_CORRUPT,
        TXT_CAPTION,      TXT_ENCRYPTED,      TXT_BAD_PASSWORD,  TXT_COL_NAME,
        TXT_COL_PATH,     TXT_COUNT_LINE,     TXT_COL_METHOD,    TXT_METHOD_STORED,
        TXT_METHOD_SHRUNK, TXT_METHOD_REDUCED, TXT_METHOD_IMPLODE, TXT_METHOD_DEFLATN,
        TXT_METHOD_UNKNOWN, TXT_BAD_PATHNAME, TXT_OPEN_ERROR,    TXT_CREATE_ERROR,
        TXT_READ_ERROR,   TXT_WRITE_ERROR,    TXT_CLOSE_ERROR,   TXT_DELETE_ERROR,
        TXT_END_OF_FILE,  TXT_ABORTED,        TXT_CRC_FAILED,    TXT_SKIPPED,
        TXT_ARCHIVE_PATH_LONG, TXT_DESTINATION_LONG, TXT_METHOD_DEFLATE64, TXT_METHOD_BZIP2,
        TXT_METHOD_LZMA,  TXT_METHOD_PPMD,    TXT_METHOD_XZ,     TXT_METHOD_ZSTANDARD,
    };
    if (stringId < 1 || stringId > IDS_METHOD_ZSTANDARD) return nullptr;
    return table[stringId];
}

}  // namespace ombrex

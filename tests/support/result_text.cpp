#include "tests/support/result_text.h"

#include "resources/texts.h"

namespace ombrex::test {

std::string resultName(ResultCode rc) {
    static const char* const names[] = {"Ok",        "NoMemory",   "BadPathname", "ArchiveCorrupt", "code 4",
                                        "OpenError", "CreateError", "ReadError",  "WriteError",     "CloseError",
                                        "DeleteError", "SeekError", "EndOfFile",  "Aborted",        "CrcError",
                                        "BadPassword", "Skipped"};
    auto code = size_t(rc);
    return code < sizeof names / sizeof names[0] ? names[code] : "code " + std::to_string(code);
}

std::string shownMessage(ResultCode rc) {
    if (rc == ResultCode::Ok) return "-";
    const char* text = stringText(messageStringId(messageForResult(uint8_t(rc))));
    return text ? text : "(none)";
}

}  // namespace ombrex::test

/*
 * Goes from code to message to string id to text, with "(none)" for a null text.
 */
#include "tests/support/result_text.h"

#include "resources/texts.h"

namespace ombrex::test {

std::string shownMessage(ResultCode rc) {
    if (rc == ResultCode::Ok) return "-";
    const char* text = stringText(messageStringId(messageForResult(uint8_t(rc))));
    return text ? text : "(none)";
}

}  // namespace ombrex::test

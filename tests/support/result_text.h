// The message the Windows program shows after a run that ended with a code
// (the code's name is resultName, beside ResultCode).
#pragma once
#include <string>

#include "common/result_code.h"

namespace ombrex::test {

// The text of messageForResult for the code; "-" for Ok, which shows none.
std::string shownMessage(ResultCode rc);

}  // namespace ombrex::test

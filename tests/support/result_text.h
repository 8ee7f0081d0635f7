// Result codes as a reader of a test's figures wants them: the name, and the
// message the Windows program shows after a run that ended with the code.
#pragma once
#include <string>

#include "common/result_code.h"

namespace ombrex::test {

// "Ok", "Skipped", "EndOfFile", ...
std::string resultName(ResultCode rc);
// The text of messageForResult for the code; "-" for Ok, which shows none.
std::string shownMessage(ResultCode rc);

}  // namespace ombrex::test

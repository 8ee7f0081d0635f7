#include "methods/methods.h"

namespace ombrex {

// Not written yet: the driver reports the entry as skipped.
ResultCode unshrink() { return ResultCode::Skipped; }

}  // namespace ombrex

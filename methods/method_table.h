// Which routine decodes which compression method.
#pragma once
#include <cstdint>

#include "common/result_code.h"

namespace ombrex {

// Runs the routine of method on streamState; Skipped when no routine decodes it.
ResultCode runMethod(uint16_t method);
// Whether a routine decodes method.
bool hasRoutine(uint16_t method);

}  // namespace ombrex

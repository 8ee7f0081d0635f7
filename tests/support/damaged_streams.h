// Damaged forms of a good compressed stream, for checking that a routine ends
// every one of them with CrcError (or, where the damage falls on bits the
// decoder never uses, with the right output) and never with anything else.
#pragma once
#include <functional>
#include <string>

#include "common/result_code.h"
#include "methods/decode_context.h"

namespace ombrex::test {

// Runs `routine` on compressed with one byte changed at every position from
// `from` on (up to `limit` positions) and on every cut of it shorter than its
// size; expects CrcError, or Ok with output equal to data.
void expectDamageRefused(const std::function<ResultCode(DecodeContext&)>& routine, const std::string& compressed,
                         const std::string& data, size_t from = 0, size_t limit = 4096);

}  // namespace ombrex::test

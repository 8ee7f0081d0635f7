/*
 * Feeds a decoding routine changed and shortened copies of a good stream and checks how each run
 * ends. One loop changes single bytes, the other cuts the stream short, and both hand their copy
 * to the same check. The first failure ends the whole sweep.
 */
#include "tests/support/damaged_streams.h"

#include <gtest/gtest.h>

#include "tests/support/routine_run.h"
#include "tests/support/result_text.h"

namespace ombrex::test {

namespace {

void expectRefused(const std::function<ResultCode(DecodeContext&)>& routine, const std::string& damaged,
                   const std::string& data, const std::string& what) {
    RoutineInput input;
    input.compressed = damaged;
    input.uncompressedSize = uint32_t(data.size());
    RoutineOutcome got = runRoutine(routine, input);
    // Harmless damage passes here. Ok with wrong output falls through and fails the check below.
    if (got.result == ResultCode::Ok && got.output == data) return;
    EXPECT_EQ(got.result, ResultCode::CrcError) << what;
}

}  // namespace

void expectDamageRefused(const std::function<ResultCode(DecodeContext&)>& routine, const std::string& compressed,
                         const std::string& data, size_t from, size_t limit) {
    size_t end = compressed.size() < from + limit ? compressed.size() : from + limit;
    for (size_t at = from; at < end; ++at) {
        std::string damaged = compressed;
        // The mask is 0x55, 0x56 or 0x57, never zero, so the byte always changes.
        damaged[at] = char(damaged[at] ^ (0x55 + at % 3));
        expectRefused(routine, damaged, data, "byte " + std::to_string(at) + " changed");
        if (::testing::Test::HasFailure()) return;
    }
    // Tries each length up to 64, then 66, 68 and so on, with steps that grow with the cut to keep
    // long streams affordable.
    for (size_t cut = 0; cut < compressed.size(); cut += 1 + cut / 64) {
        expectRefused(routine, compressed.substr(0, cut), data, "cut to " + std::to_string(cut));
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace ombrex::test

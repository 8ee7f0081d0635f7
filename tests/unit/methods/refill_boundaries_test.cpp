// Every routine across every refill boundary: the same small stream decoded
// with the end of the input buffer at each even offset of it, so that each
// code, extra-bits field, stored block and table walk meets a refill
// somewhere, in the fast and the careful reader alike.
#include <gtest/gtest.h>

#include "methods/method_table.h"

#include <functional>
#include <string>

#include "methods/stream.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/routine_run.h"
#include "tests/support/shrink_encoder.h"

namespace ombrex {
namespace {

struct BoundaryCase {
    const char* name;
    uint16_t method;
    uint16_t flags;
    std::function<std::string(const std::string&)> encode;
};

class RefillBoundaries : public testing::TestWithParam<BoundaryCase> {};

TEST_P(RefillBoundaries, EveryOffsetDecodesTheSameBytes) {
    const BoundaryCase& c = GetParam();
    const std::string data = test::makeData(test::DataShape::Mixed, 3000, 11);
    const std::string packed = c.encode(data);
    for (uint32_t limit = 16; limit <= packed.size() + 2; limit += 2) {
        SCOPED_TRACE(limit);
        test::RoutineInput input;
        input.compressed = packed;
        input.uncompressedSize = uint32_t(data.size());
        input.entryFlags = c.flags;
        input.readLimit = limit;
        const uint16_t method = c.method;
        test::RoutineOutcome got =
            test::runRoutine([method](DecodeContext& ctx) { return runMethod(ctx, method); }, input);
        ASSERT_EQ(got.result, ResultCode::Ok);
        ASSERT_TRUE(got.output == data);
        EXPECT_EQ(got.archivePosition, packed.size());
    }
}

const test::ImplodeSettings implode{false, true};

INSTANTIATE_TEST_SUITE_P(
    Methods, RefillBoundaries,
    testing::Values(
        BoundaryCase{"inflate_dynamic", 8, 0, [](const std::string& d) { return test::zlibDeflate(d, test::ZlibSettings{9}); }},
        BoundaryCase{"inflate_fixed", 8, 0,
                     [](const std::string& d) { return test::zlibDeflate(d, test::ZlibSettings{6, test::ZlibStrategy::Fixed}); }},
        BoundaryCase{"inflate_stored", 8, 0, [](const std::string& d) { return test::zlibDeflate(d, test::ZlibSettings{0}); }},
        BoundaryCase{"explode", 6, implode.flags(), [](const std::string& d) { return test::implodeEncode(d, implode); }},
        BoundaryCase{"unshrink", 1, 0, [](const std::string& d) { return test::shrinkEncode(d); }},
        BoundaryCase{"unreduce", 3, 0, [](const std::string& d) { return test::reduceEncode(d, {2, 16, true}); }}),
    [](const testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ombrex

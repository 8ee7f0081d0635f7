// Decoding stops at the end of its data: an entry whose declared size is far
// beyond what its compressed bytes hold, or whose data is cut short, ends with
// CrcError as soon as a read needs input wholly past the data, whatever the
// method, after the bytes the data does hold. A deflate stream ends at its
// final block whatever the declared size.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/deflate_oracle.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/routine_run.h"
#include "tests/support/shrink_encoder.h"

namespace ombrex {
namespace {

struct EndCase {
    const char* name;
    uint16_t method;
    uint16_t flags;
    std::function<std::string(const std::string&)> encode;
    bool endMarked;  // the stream has an end of its own (deflate's final block)
};

class EndOfData : public testing::TestWithParam<EndCase> {};

TEST_P(EndOfData, ADeclaredSizeBeyondTheDataEndsWithCrcError) {
    const EndCase& c = GetParam();
    const std::string data = test::makeData(test::DataShape::Text, 5000, 9);
    const std::string packed = c.encode(data);

    test::RoutineOutcome whole = test::runMethodOn(c.method, packed, uint32_t(data.size()), c.flags);
    ASSERT_EQ(whole.result, ResultCode::Ok);
    ASSERT_EQ(whole.output, data);

    for (uint32_t declared : {uint32_t(data.size()) + 100000, 0xFFFFFFFFu}) {
        SCOPED_TRACE(declared);
        test::RoutineOutcome got = test::runMethodOn(c.method, packed, declared, c.flags);
        EXPECT_EQ(got.result, c.endMarked ? ResultCode::Ok : ResultCode::CrcError);
        EXPECT_TRUE(got.slotsEmpty);
        // What the data holds, and no more than a few items of zeros after it.
        ASSERT_GE(got.output.size(), data.size());
        EXPECT_EQ(got.output.substr(0, data.size()), data);
        EXPECT_LT(got.output.size(), data.size() + 4096);

        const std::string cut = packed.substr(0, packed.size() / 2);
        got = test::runMethodOn(c.method, cut, declared, c.flags);
        EXPECT_EQ(got.result, ResultCode::CrcError);
        EXPECT_TRUE(got.slotsEmpty);
        EXPECT_LT(got.output.size(), data.size());
        EXPECT_EQ(got.output.substr(0, 16), data.substr(0, 16));
    }
}

const test::ImplodeSettings implode{true, true};

INSTANTIATE_TEST_SUITE_P(
    Methods, EndOfData,
    testing::Values(
        EndCase{"inflate_fixed", 8, 0, [](const std::string& d) { return test::zlibDeflate(d, test::ZlibSettings{6, test::ZlibStrategy::Fixed}); }, true},
        EndCase{"inflate_dynamic", 8, 0, [](const std::string& d) { return test::zlibDeflate(d, test::ZlibSettings{6}); }, true},
        EndCase{"explode", 6, implode.flags(), [](const std::string& d) { return test::implodeEncode(d, implode); }, false},
        EndCase{"unshrink", 1, 0, [](const std::string& d) { return test::shrinkEncode(d); }, false},
        EndCase{"unreduce", 5, 0, [](const std::string& d) { return test::reduceEncode(d, {4, 32, true}); }, false}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ombrex

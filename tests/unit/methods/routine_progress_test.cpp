// Progress and cancel of the legacy routines, one table over the methods: a
// whole run sends steady percentages ending at 100; a stop at the third event
// ends decoding with Aborted, flushes a prefix of the data of about the size
// reported, empties the slots and still sends the final report; a stop at the
// final report turns a complete entry into Aborted.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/routine_run.h"
#include "tests/support/shrink_encoder.h"

namespace ombrex {
namespace {

struct MethodCase {
    const char* name;
    uint16_t method;
    uint16_t flags;
    uint32_t seed;  // of the 250000 bytes of text
    std::function<std::string(const std::string&)> encode;
    // The bytes flushed after the stop at the third event: at least `least`,
    // below `below` (0: below the whole data).
    size_t least;
    size_t below;
};

const test::ImplodeSettings implode{true, true};

const MethodCase methodCases[] = {
    // A stop at the third event: what was produced is flushed.
    {"explode", 6, implode.flags(), 3, [](const std::string& d) { return test::implodeEncode(d, implode); },
     2 * 2500 + 1, 0},
    {"unreduce", 5, 0, 6, [](const std::string& d) { return test::reduceEncode(d, {4, 32, true}); }, 5000,
     5000 + 300},
    // The report that asks to stop comes before its string is written: what
    // was written is a prefix that ends short of the bytes reported.
    {"unshrink", 1, 0, 5, [](const std::string& d) { return test::shrinkEncode(d); }, 2500 + 1, 2 * 2500 + 1},
};

class Routines : public testing::TestWithParam<MethodCase> {};

TEST_P(Routines, ReportProgressAndStopWhenAsked) {
    const MethodCase& c = GetParam();
    const std::string data = test::makeData(test::DataShape::Text, 250000, c.seed);
    const std::string packed = c.encode(data);
    const auto size = uint32_t(data.size());

    test::recorder().reset();
    test::RoutineOutcome got = test::runMethodOn(c.method, packed, size, c.flags, test::recordingCallback);
    ASSERT_EQ(got.result, ResultCode::Ok);
    EXPECT_TRUE(test::steadyPercents(test::recorder().percents(), 90));

    test::recorder().reset();
    test::recorder().stopAt(3);
    got = test::runMethodOn(c.method, packed, size, c.flags, test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::Aborted);
    EXPECT_TRUE(got.slotsEmpty);
    EXPECT_GE(got.output.size(), c.least);
    EXPECT_LT(got.output.size(), c.below ? c.below : data.size());
    EXPECT_EQ(got.output, data.substr(0, got.output.size()));
    EXPECT_EQ(test::recorder().percents().back(), 100);

    test::recorder().reset();
    test::recorder().hook = [](const test::RecordedEvent& e) {
        return e.kind == test::EventKind::Percent && e.percent == 100 ? test::Answer::Stop : test::Answer::GoOn;
    };
    got = test::runMethodOn(c.method, packed, size, c.flags, test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::Aborted);
    EXPECT_EQ(got.output, data);
}

// An entry declared at 3 GiB: its first percent event, after 32767 bytes,
// says 0 (it once said 33, its remaining bytes cut to 2 GiB less one).
TEST_P(Routines, PercentagesOfAnEntryOver2GiB) {
    const MethodCase& c = GetParam();
    const std::string data = test::makeData(test::DataShape::Text, 100000, c.seed);
    test::recorder().reset();
    test::RoutineOutcome got = test::runMethodOn(c.method, c.encode(data), 0xC0000000u, c.flags, test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::CrcError);  // the data ends long before
    ASSERT_GE(test::recorder().percents().size(), 2u);
    EXPECT_EQ(test::recorder().percents().front(), 0);
    EXPECT_EQ(test::recorder().percents().back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Methods, Routines, testing::ValuesIn(methodCases),
                         [](const testing::TestParamInfo<MethodCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ombrex

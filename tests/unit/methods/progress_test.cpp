// Step sizes, percentages and the events of progress accounting.
#include "methods/progress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "methods/decode_context.h"
#include "tests/support/bit_writer.h"
#include "tests/support/event_recorder.h"

namespace ombrex {
namespace {

using test::OwnContext;
using test::recorder;

// The recorder as a routine's observer, with the entry's header.
class Recording final : public DecodeObserver {
public:
    // Not owned. SetUp points it at the fixture's record before the first event can be sent.
    const EntryRecord* entry = nullptr;
    bool entryBegin() override { return test::recordingCallback(entry, event::EntryBegin, 0) == 0; }
    // The callback answers 0 to go on, so 0 becomes true and any other answer becomes false, the
    // request to stop.
    bool progress(int percent) override { return test::recordingCallback(entry, percent, 0) == 0; }
};

// Member order matters: ctx binds to *own.c, so own has to be built first. The observer and entry
// come before own and so are destroyed after it, which keeps the pointers set in SetUp valid for
// as long as the context lives.
struct ProgressRun : testing::Test {
    EntryRecord entry{};
    Recording observer;
    OwnContext own;
    DecodeContext& ctx = *own.c;
    void SetUp() override {
        // The recorder is shared between tests, so events or a stop left by an earlier one must go
        // first.
        recorder().reset();
        entry.name = "entry.txt";
        observer.entry = &entry;
        ctx.progress.observer = &observer;
    }
};

TEST(ProgressStep, IsAboutOnePercentWithinItsBounds) {
    struct Case {
        uint32_t size;
        uint16_t want;
    };
    // The step is a hundredth of the size, rounded down and held between 1000 and 32767: 100099
    // still gives 1000, 100100 gives 1001. The sizes from 0x80000000 up would drop to the lower
    // bound if the size were taken as signed.
    const Case cases[] = {
        {0, 1000},          {1, 1000},          {99999, 1000},      {100000, 1000},
        {100099, 1000},     {100100, 1001},     {3276699, 32766},   {3276700, 32767},
        {50000000, 32767},  {0x7FFFFFFF, 32767}, {0x80000000, 32767}, {0xFFFFFFFF, 32767},
    };
    OwnContext own;
    DecodeContext& ctx = *own.c;
    for (const Case& c : cases) {
        ctx.stream.uncompressedSize = c.size;
        EXPECT_EQ(beginEntryProgress(ctx), c.want) << c.size;
        EXPECT_EQ(ctx.progress.step, c.want) << c.size;
    }
}

TEST(ProgressPercent, IsTheShareWrittenRoundedDown) {
    struct Case {
        int64_t remaining;
        uint32_t total;
        int want;
    };
    // The share is (total - remaining) * 100 / total: with 991 of 1000 left, 900 / 1000 gives 0,
    // and with 990 left, 1000 / 1000 gives 1. A total of 0 counts as complete, whatever remains.
    const Case cases[] = {
        {0, 0, 100},          {5, 0, 100},           {1000, 1000, 0},     {999, 1000, 0},
        {991, 1000, 0},       {990, 1000, 1},        {1, 1000, 99},       {0, 1000, 100},
        {1, 3, 66},           {2, 3, 33},            {3, 3, 0},
        // 100 times the count does not fit in 32 bits.
        {3000000000LL, 4000000000u, 25}, {0xFFFFFFFELL, 0xFFFFFFFFu, 0}, {1, 0xFFFFFFFFu, 99},
        // More than everything already produced: complete.
        {-1, 1000, 100},      {-70000, 1000, 100},
        // Never below 0 for a count above the size.
        {2000, 1000, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressPercent(c.remaining, c.total), c.want)
            << c.remaining << " of " << c.total;
}

TEST_F(ProgressRun, EventsOfOneEntry) {
    ctx.stream.uncompressedSize = 1000;
    EXPECT_EQ(beginEntryProgress(ctx), 1000);
    EXPECT_EQ(reportProgress(ctx, 999), 1000);
    EXPECT_EQ(reportProgress(ctx, 990), 1000);
    EXPECT_EQ(reportProgress(ctx, -5), 1000);  // a last item that ran past the end
    EXPECT_EQ(reportProgress(ctx, 0), 1000);
    // The begin event brings no percentage of its own; 0% comes from the report with 999 left. The
    // reports at -5 and 0 both give 100%, and the repeat is still sent.
    EXPECT_EQ(recorder().render(true), "entry.txt: begin 0% 1% 100% 100%");
    for (const auto& e : recorder().events) {
        if (e.kind == test::EventKind::Percent) {
            EXPECT_EQ(e.detail, 0);
        }
    }
}

TEST_F(ProgressRun, AStopRequestLastsUntilTheNextEntry) {
    struct Case {
        const char* name;
        int stopAt;  // 1: at EntryBegin, 2: at the first percent event
        uint16_t wantBegin;
        uint16_t wantFirstReport;
    };
    const Case cases[] = {
        {"at EntryBegin", 1, progressCancel, progressCancel},
        {"at a percent event", 2, 1000, progressCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().reset();
        // The count includes EntryBegin, so 2 lands on the first report.
        recorder().stopAt(c.stopAt);
        ctx.stream.uncompressedSize = 5000;
        EXPECT_EQ(beginEntryProgress(ctx), c.wantBegin);
        EXPECT_EQ(reportProgress(ctx, 2500), c.wantFirstReport);
        // The callback answers 0 from here on; the stop stays.
        EXPECT_EQ(reportProgress(ctx, 0), progressCancel);
        // The stop is kept in the step itself, which is why it outlasts the callback's later
        // answers and why the next beginEntryProgress, storing a new step, clears it.
        EXPECT_EQ(ctx.progress.step, progressCancel);
        // The next entry starts afresh.
        EXPECT_EQ(beginEntryProgress(ctx), 1000);
    }
}

TEST(ProgressWithoutCallback, OnlyComputesTheStep) {
    OwnContext own;
    DecodeContext& ctx = *own.c;
    // This test has no fixture to reset the shared recorder, and old events would fail the check
    // for none below.
    recorder().reset();
    ctx.stream.uncompressedSize = 200000;
    EXPECT_EQ(beginEntryProgress(ctx), 2000);
    EXPECT_EQ(reportProgress(ctx, 100000), 2000);
    EXPECT_TRUE(recorder().events.empty());
}

}  // namespace
}  // namespace ombrex

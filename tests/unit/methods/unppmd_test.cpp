// PPMd (method 98): header words we refuse or reject; the committed 7-Zip
// stream damaged at every byte and cut; and, where 7z is installed, streams it
// writes now over orders, memory sizes and both memory-full methods (restart
// and cut-off, with models far smaller than the data), sizes that disagree
// with the stream, progress and cancel.
#include <gtest/gtest.h>

#include "methods/method_refusal.h"
#include "methods/method_table.h"
#include "methods/methods.h"
#include "methods/stream_state.h"
#include "tests/support/byte_codec_oracle.h"
#include "tests/support/command_runner.h"
#include "tests/support/damaged_streams.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/routine_run.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

test::RoutineOutcome runUnppmd(const std::string& compressed, size_t size, ProgressCallback callback = nullptr) {
    test::RoutineInput input;
    input.compressed = compressed;
    input.uncompressedSize = uint32_t(size);
    input.after = "PK\3\4 the next entry";
    input.callback = callback;
    return test::runRoutine([](DecodeContext& c) { return runMethod(c, 98); }, input);
}

std::string word(uint32_t order, uint32_t megabytes, uint32_t restore) {
    uint32_t w = (order - 1) | ((megabytes - 1) << 4) | (restore << 12);
    return {char(w & 0xFF), char(w >> 8)};
}

TEST(Unppmd, HeaderWordsItDoesNotReadAreRefusedOrRejected) {
    struct Case {
        const char* name;
        std::string data;
        ResultCode want;
        Refusal why;
    };
    const std::string stream(16, '\0');
    const Case cases[] = {
        // 7-Zip writes restart and cut-off only, and reads no freeze.
        {"freeze", word(6, 16, 2) + stream, ResultCode::Skipped, Refusal::UnknownVersion},
        {"restore method 3", word(6, 16, 3) + stream, ResultCode::CrcError, Refusal::None},
        {"restore method 15", word(6, 16, 15) + stream, ResultCode::CrcError, Refusal::None},
        {"order 1", word(1, 16, 0) + stream, ResultCode::CrcError, Refusal::None},
        {"word cut short", std::string(1, '\x05'), ResultCode::CrcError, Refusal::None},
        {"no stream after the word", word(6, 1, 0), ResultCode::CrcError, Refusal::None},
        // No encoder ends with a code of all ones.
        {"code of all ones", word(6, 1, 0) + std::string(4, '\xFF') + stream, ResultCode::CrcError, Refusal::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::recorder().reset();
        test::RoutineOutcome got = runUnppmd(c.data, 10, test::recordingCallback);
        EXPECT_EQ(got.result, c.want);
        EXPECT_EQ(got.refusal.why, c.why);
        EXPECT_EQ(got.refusal.method, 98);
        EXPECT_TRUE(got.slotsEmpty);
        // A refused entry sends no event, as an unknown method does not.
        if (c.want == ResultCode::Skipped) {
            EXPECT_TRUE(test::recorder().events.empty());
        }
    }
    // The largest model a word can declare is the most we take: none is refused for its size.
    static_assert((uint64_t(256) << 20) <= maxModelBytes, "every declared model is allowed");
}

// The data of one PPMd entry of a committed archive.
test::CommittedEntry committedEntry(const std::string& archive, const std::string& name) {
    std::string dir = std::string(OMBREX_SOURCE_DIR) + "/tests/data/methods/";
#ifdef _WIN32
    if (dir[0] == '/') dir = "Z:" + dir;
#endif
    return test::committedEntry(dir + archive, name, 98);
}

TEST(Unppmd, CommittedStreamDecodesAndEveryDamageEndsInCrcError) {
    // Order 12, cut-off (7-Zip's -mx=9).
    const test::CommittedEntry e = committedEntry("7z-ppmd-x9.zip", "runs.bin");
    ASSERT_FALSE(e.payload.empty());
    ASSERT_EQ(uint8_t(e.payload[1]) >> 4, 1) << "restore method: cut-off";
    test::RoutineOutcome got = runUnppmd(e.payload, e.size);
    ASSERT_EQ(got.result, ResultCode::Ok);
    ASSERT_EQ(got.output.size(), e.size);
    EXPECT_EQ(got.crc, e.crc);
    EXPECT_EQ(test::crcOf(got.output), e.crc);
    // The byte after the stream's end is the next entry's.
    EXPECT_LE(got.archivePosition, e.payload.size());
    // From the stream on: the word's bytes have their own cases above.
    test::expectDamageRefused(unppmd, e.payload, got.output, 2, 1500);
}

#ifndef _WIN32

void expectDecodes(const std::string& compressed, const std::string& data) {
    test::RoutineOutcome got = runUnppmd(compressed, data.size());
    ASSERT_EQ(got.result, ResultCode::Ok);
    ASSERT_EQ(got.output.size(), data.size());
    ASSERT_TRUE(got.output == data) << "contents differ";
    EXPECT_EQ(got.crc, test::crcOf(data));
    EXPECT_TRUE(got.slotsEmpty);
}

TEST(Unppmd, SevenZipStreamsDecodeByteExact) {
    if (!test::haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    struct Case {
        test::DataShape shape;
        size_t size;
        const char* options;
    };
    const Case cases[] = {
        {test::DataShape::Text, 300, "-mx=5"},
        {test::DataShape::Text, 5000, "-mx=1"},
        {test::DataShape::Text, 200000, "-mo=2 -mmem=1m"},
        {test::DataShape::Runs, 70000, "-mo=16 -mmem=1m"},
        {test::DataShape::Zeros, 300000, "-mx=9"},
        {test::DataShape::Records, 120000, "-mo=3 -mx=9"},
        {test::DataShape::FarRepeat, 150000, "-mo=8 -mmem=1m"},
        // Models far smaller than the data: the memory fills again and again,
        // restarted (below level 7) or cut down (from it on).
        {test::DataShape::Mixed, 2000000, "-mo=16 -mmem=1m -mx=5"},
        {test::DataShape::Mixed, 2000000, "-mo=16 -mmem=1m -mx=9"},
        {test::DataShape::Text, 3000000, "-mo=6 -mmem=1m -mx=9"},
        {test::DataShape::FarRepeat, 2500000, "-mo=10 -mmem=2m -mx=7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(test::shapeName(c.shape)) + " " + std::to_string(c.size) + " " + c.options);
        const std::string data = test::makeData(c.shape, c.size, uint32_t(c.size));
        const std::string packed = test::ppmdZipPayload(data, c.options);
        ASSERT_FALSE(packed.empty());
        expectDecodes(packed, data);
        if (HasFatalFailure()) return;
    }
}

TEST(Unppmd, SizesThatDisagreeWithTheStreamFail) {
    if (!test::haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    const std::string data = test::makeData(test::DataShape::Text, 20000, 5);
    const std::string packed = test::ppmdZipPayload(data, "-mx=5");
    ASSERT_FALSE(packed.empty());
    // The end mark comes before the size; the stream runs out before it.
    for (size_t size : {data.size() + 1, data.size() + 5000}) {
        SCOPED_TRACE(size);
        test::RoutineOutcome got = runUnppmd(packed, size);
        EXPECT_EQ(got.result, ResultCode::CrcError);
        EXPECT_LE(got.output.size(), size);
    }
    // The stream cut short; a size short of the stream's, where no end mark follows.
    EXPECT_EQ(runUnppmd(packed.substr(0, packed.size() / 2), data.size()).result, ResultCode::CrcError);
    EXPECT_EQ(runUnppmd(packed, data.size() - 100).result, ResultCode::CrcError);
    EXPECT_EQ(runUnppmd(packed, 0).result, ResultCode::CrcError);
}

TEST(Unppmd, ProgressRisesToHundredAndCancelStops) {
    if (!test::haveTool("7z")) GTEST_SKIP() << "7z is not installed";
    const std::string data = test::makeData(test::DataShape::Text, 400000, 9);
    const std::string packed = test::ppmdZipPayload(data, "-mx=5");
    ASSERT_FALSE(packed.empty());
    test::recorder().reset();
    test::RoutineOutcome got = runUnppmd(packed, data.size(), test::recordingCallback);
    ASSERT_EQ(got.result, ResultCode::Ok);
    EXPECT_TRUE(test::steadyPercents(test::recorder().percents(), 5));

    test::recorder().reset();
    test::recorder().stopAt(3);
    got = runUnppmd(packed, data.size(), test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::Aborted);
    EXPECT_LT(got.output.size(), data.size());
    EXPECT_TRUE(got.slotsEmpty);
}

#endif

}  // namespace
}  // namespace ombrex

// BZip2 (method 12): streams from libbz2 at every block size over data of
// every shape, runs at the edges of the run-length step, series of streams,
// damaged and cut streams, sizes that disagree with the data, progress and
// cancel, and an encrypted entry through the driver.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "methods/methods.h"
#include "tests/support/byte_codec_oracle.h"
#include "tests/support/damaged_streams.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/routine_run.h"
#include "tests/support/run_result.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

#ifndef _WIN32

test::RoutineOutcome runBunzip2(const std::string& compressed, size_t size,
                                ProgressCallback callback = nullptr) {
    test::RoutineInput input;
    input.compressed = compressed;
    input.uncompressedSize = uint32_t(size);
    input.after = "PK\3\4 the next entry";
    input.callback = callback;
    return test::runRoutine(bunzip2, input);
}

void expectDecodes(const std::string& compressed, const std::string& data) {
    test::RoutineOutcome got = runBunzip2(compressed, data.size());
    ASSERT_EQ(got.result, ResultCode::Ok);
    ASSERT_EQ(got.output.size(), data.size());
    ASSERT_TRUE(got.output == data) << "contents differ";
    EXPECT_EQ(got.crc, test::crcOf(data));
    // The archive is left just after the entry's data.
    EXPECT_EQ(got.archivePosition, compressed.size());
}

// Runs of one byte at the lengths where the run-length step changes: up to
// four bytes stand as they are, then a count of 0 to 251 further copies.
std::string edgeRuns() {
    std::string data;
    const size_t lengths[] = {1, 2, 3, 4, 5, 6, 254, 255, 256, 259, 260, 261, 1000, 4, 4, 8};
    char c = 'a';
    for (size_t n : lengths) data.append(n, c++);
    return data;
}

TEST(Bunzip2, LibraryStreamsDecodeByteExact) {
    struct Case {
        test::DataShape shape;
        size_t size;
    };
    const Case cases[] = {
        {test::DataShape::Random, 0},       {test::DataShape::Random, 1},
        {test::DataShape::Text, 5000},      {test::DataShape::Runs, 70000},
        {test::DataShape::Zeros, 300000},   {test::DataShape::Records, 120000},
        {test::DataShape::FarRepeat, 90000}, {test::DataShape::Mixed, 250000},
    };
    for (const Case& c : cases) {
        const std::string data = test::makeData(c.shape, c.size, uint32_t(c.size));
        for (int level : {1, 5, 9}) {
            SCOPED_TRACE(std::string(test::shapeName(c.shape)) + " " + std::to_string(c.size) +
                         " level " + std::to_string(level));
            expectDecodes(test::bzip2Compress(data, level), data);
            if (HasFatalFailure()) return;
        }
    }
    // The fallback sort (work factor 1) and the edges of the run-length step.
    const std::string text = test::makeData(test::DataShape::Text, 50000, 3);
    expectDecodes(test::bzip2Compress(text, 9, 1), text);
    expectDecodes(test::bzip2Compress(edgeRuns(), 1), edgeRuns());
}

TEST(Bunzip2, ManyBlocksAndSeriesOfStreams) {
    // Level 1 blocks hold 100,000 bytes: random data of 1 MB makes 11 blocks.
    const std::string random = test::makeData(test::DataShape::Random, 1000000, 7);
    expectDecodes(test::bzip2Compress(random, 1), random);
    // Blocks of level 9 are walked side by side, on threads: 5 MB make six.
    // A damaged one in the middle still lets every block before it out
    // whole, in order, and ends in CrcError.
    const std::string large = test::makeData(test::DataShape::Random, 5000000, 8);
    const std::string blocks = test::bzip2Compress(large, 9);
    expectDecodes(blocks, large);
    std::string damaged = blocks;
    damaged[damaged.size() * 6 / 10] ^= 0x10;
    test::RoutineOutcome got = runBunzip2(damaged, large.size());
    EXPECT_EQ(got.result, ResultCode::CrcError);
    // Level 9 blocks hold a little less than 900,000 bytes: three of them at least.
    ASSERT_GE(got.output.size(), 2600000u);
    EXPECT_TRUE(got.output.compare(0, 2600000, large, 0, 2600000) == 0);
    // A stop while blocks are in flight waits for them and leaves nothing behind.
    test::recorder().reset();
    test::recorder().stopAt(3);
    EXPECT_EQ(runBunzip2(blocks, large.size(), test::recordingCallback).result, ResultCode::Aborted);
    // Parallel compressors write one stream per piece, one after another.
    const std::string a = test::makeData(test::DataShape::Text, 30000, 1);
    const std::string b = test::makeData(test::DataShape::Runs, 20000, 2);
    expectDecodes(test::bzip2Compress(a, 2) + test::bzip2Compress(b, 9) + test::bzip2Compress("", 1), a + b);
    // What follows the last stream is not looked at.
    const std::string series = test::bzip2Compress(a, 1);
    expectDecodes(series + "trailing bytes", a);
}

TEST(Bunzip2, SizesThatDisagreeWithTheDataFail) {
    const std::string data = test::makeData(test::DataShape::Text, 20000, 5);
    const std::string packed = test::bzip2Compress(data, 1);
    for (size_t size : {size_t(0), data.size() - 1, data.size() + 1}) {
        SCOPED_TRACE(size);
        test::RoutineOutcome got = runBunzip2(packed, size);
        EXPECT_EQ(got.result, ResultCode::CrcError);
        // Nothing beyond the declared size reaches the file.
        EXPECT_LE(got.output.size(), size);
    }
    // No stream at all, and a stream that is not BZip2.
    EXPECT_EQ(runBunzip2("", 0).result, ResultCode::CrcError);
    EXPECT_EQ(runBunzip2("BZh0", 0).result, ResultCode::CrcError);
}

TEST(Bunzip2, DamagedAndCutStreamsEndInCrcError) {
    const std::string data = test::makeData(test::DataShape::Mixed, 6000, 11);
    const std::string packed = test::bzip2Compress(data, 1);
    test::expectDamageRefused(bunzip2, packed, data);
    // A randomised block (bit 32 after the block mark) is refused as data.
    std::string randomised = packed;
    randomised[14] = char(randomised[14] | 0x80);
    EXPECT_EQ(runBunzip2(randomised, data.size()).result, ResultCode::CrcError);
}

TEST(Bunzip2, ProgressRisesToHundredAndCancelStops) {
    const std::string data = test::makeData(test::DataShape::Text, 400000, 9);
    const std::string packed = test::bzip2Compress(data, 9);
    test::recorder().reset();
    test::RoutineOutcome got = runBunzip2(packed, data.size(), test::recordingCallback);
    ASSERT_EQ(got.result, ResultCode::Ok);
    EXPECT_TRUE(test::steadyPercents(test::recorder().percents(), 10));

    test::recorder().reset();
    test::recorder().stopAt(3);
    got = runBunzip2(packed, data.size(), test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::Aborted);
    EXPECT_LT(got.output.size(), data.size());
}

TEST(Bunzip2, EncryptedEntryThroughTheDriver) {
    const std::string data = test::makeData(test::DataShape::Records, 50000, 4);
    writer::WriterEntry e = writer::rawEntry("b.bin", 12, test::bzip2Compress(data, 3), test::crcOf(data),
                                             uint32_t(data.size()));
    e.password = "key";
    writer::WriterEntry plain = writer::rawEntry("c.bin", 12, test::bzip2Compress(data, 9), test::crcOf(data),
                                                 uint32_t(data.size()));
    const std::string dir = test::scratchDir("bzip2-driver");
    std::string error;
    ASSERT_TRUE(writer::writeArchiveFile(dir + "/a.zip", {e, plain}, {}, &error)) << error;
    ASSERT_EQ(catalogueOpen(&opened, (dir + "/a.zip").c_str()), ResultCode::Ok);
    ResultCode run = test::extract(opened, dir.c_str(), "key", test::Options().replace(), nullptr);
    ignore(catalogueClose(&opened, true));
    ASSERT_EQ(run, ResultCode::Ok);
    EXPECT_TRUE(test::readFile(dir + "/b.bin") == data);
    EXPECT_TRUE(test::readFile(dir + "/c.bin") == data);
}

#endif

}  // namespace
}  // namespace ombrex

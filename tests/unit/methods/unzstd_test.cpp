// Zstandard (methods 93 and 20): streams of the zstd command at every level and
// in the shapes that reach each part of the format (raw, RLE and compressed
// blocks, one and four literal streams, windows smaller than the data, no
// content size, no checksum), several frames with skippable frames among
// them; frames we refuse and why; damaged and cut streams; progress and
// cancel; the memory that decoding ahead counts for an entry.
#include <gtest/gtest.h>

#include "common/little_endian.h"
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

test::RoutineOutcome runUnzstd(const std::string& compressed, size_t size, ProgressCallback callback = nullptr,
                               uint16_t method = 93) {
    test::RoutineInput input;
    input.compressed = compressed;
    input.uncompressedSize = uint32_t(size);
    input.after = "PK\3\4 the next entry";
    input.callback = callback;
    return test::runRoutine([method](DecodeContext& c) { return runMethod(c, method); }, input);
}

// A skippable frame of `size` bytes of content.
std::string skippableFrame(uint8_t low, uint32_t size) {
    std::string f;
    put32(&f, 0x184D2A50 + low);
    put32(&f, size);
    return f + std::string(size, char(0xA5));
}

// The start of a frame: the magic number, the descriptor and what follows it.
std::string frameStart(const std::string& rest) { return std::string("\x28\xB5\x2F\xFD", 4) + rest; }

TEST(Unzstd, FramesItDoesNotTakeAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::string data;
        uint32_t size;
        ResultCode want;
        Refusal why;
        uint64_t declared;
    };
    const Case cases[] = {
        {"a dictionary id of one byte", frameStart(std::string("\x01\x58\x2A", 3)) + std::string(8, '\0'), 100,
         ResultCode::Skipped, Refusal::NeedsDictionary, 42},
        {"a dictionary id of four bytes", frameStart(std::string("\x03\x58\x04\x03\x02\x01", 6)), 100,
         ResultCode::Skipped, Refusal::NeedsDictionary, 0x01020304},
        {"after a skippable frame", skippableFrame(15, 3) + frameStart(std::string("\x01\x58\x07", 3)), 100,
         ResultCode::Skipped, Refusal::NeedsDictionary, 7},
        // The window is the smaller of the frame's and the entry's.
        {"a window of 512 MiB for an entry of 768 MiB", frameStart(std::string("\x00\x98", 2)), 0x30000000,
         ResultCode::Skipped, Refusal::WindowTooLarge, uint64_t(512) << 20},
        {"a single segment of 300 MiB", frameStart(std::string("\xA0\x00\x00\xC0\x12", 5)), 0x12C00000,
         ResultCode::Skipped, Refusal::WindowTooLarge, 0x12C00000},
        {"the reserved bit", frameStart(std::string("\x08\x58", 2)) + std::string(8, '\0'), 100,
         ResultCode::CrcError, Refusal::None, 0},
        {"another magic number", std::string("\x28\xB5\x2F\xFE\x00\x58", 6), 100, ResultCode::CrcError,
         Refusal::None, 0},
        {"a header cut short", frameStart(std::string("\x03\x58\x04", 3)), 100, ResultCode::CrcError,
         Refusal::None, 0},
        {"a skippable frame cut short", skippableFrame(0, 10).substr(0, 12), 100, ResultCode::CrcError,
         Refusal::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::recorder().reset();
        test::RoutineOutcome got = runUnzstd(c.data, c.size, test::recordingCallback);
        EXPECT_EQ(got.result, c.want);
        EXPECT_EQ(got.refusal.why, c.why);
        EXPECT_EQ(got.refusal.method, 93);
        if (c.why != Refusal::None) {
            EXPECT_EQ(got.refusal.declared, c.declared);
        }
        if (c.why == Refusal::WindowTooLarge) {
            EXPECT_EQ(got.refusal.allowed, maxWindowBytes);
        }
        // A refused entry sends no event, as an unknown method does not.
        if (c.want == ResultCode::Skipped) {
            EXPECT_TRUE(test::recorder().events.empty());
        }
        // The archive is left after the data the routine read ahead.
        EXPECT_EQ(got.archivePosition, c.data.size());
    }
}

TEST(Unzstd, MemoryIsTheLargestWindowAFrameMayAskFor) {
    // Any frame after the first may ask for more than the first: the entry's
    // size, up to maxWindowBytes, and a few hundred KiB.
    const std::string windowed = frameStart(std::string("\x00\x68", 2));  // 8 MiB
    auto memory = [](const std::string& head, uint64_t size) {
        return unzstdMemory(reinterpret_cast<const uint8_t*>(head.data()), uint32_t(head.size()), size);
    };
    const uint64_t some = memory(windowed, 100 << 20);
    EXPECT_GE(some, uint64_t(100) << 20);
    EXPECT_LE(some, (uint64_t(100) << 20) + 512 * 1024);
    EXPECT_LE(memory(windowed, 1000), uint64_t(512) * 1024);
    EXPECT_LE(memory(windowed, uint64_t(1) << 40), maxWindowBytes + 512 * 1024);
    // Past a skippable frame within the head too.
    EXPECT_EQ(memory(skippableFrame(1, 4) + windowed, 100 << 20), some);
    // A first frame that is refused, or a head too short to tell, takes nothing.
    EXPECT_EQ(memory(frameStart(std::string("\x01\x58\x2A", 3)), 100 << 20), 0u);
    EXPECT_EQ(memory(frameStart(std::string("\x00\x98", 2)), uint64_t(1) << 30), 0u);
    EXPECT_EQ(memory(windowed.substr(0, 4), 100 << 20), 0u);
}

#ifndef _WIN32

void expectDecodes(const std::string& compressed, const std::string& data, uint16_t method = 93) {
    test::RoutineOutcome got = runUnzstd(compressed, data.size(), nullptr, method);
    ASSERT_EQ(got.result, ResultCode::Ok);
    ASSERT_EQ(got.output.size(), data.size());
    ASSERT_TRUE(got.output == data) << "contents differ";
    EXPECT_EQ(got.crc, test::crcOf(data));
    EXPECT_EQ(got.archivePosition, compressed.size());
}

// zstd's stream of data, or a skip of the test when zstd is missing.
#define ZSTD_OR_SKIP(var, data, options, ...)                        \
    const std::string var = test::zstdStream(data, options, ##__VA_ARGS__); \
    if (!test::haveTool("zstd")) GTEST_SKIP() << "zstd is not installed";  \
    ASSERT_FALSE(var.empty()) << "zstd " << options

TEST(Unzstd, EveryLevelDecodesByteExact) {
    const std::string data = test::makeData(test::DataShape::Mixed, 300000, 3);
    for (int level = 1; level <= 19; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        ZSTD_OR_SKIP(packed, data, "-" + std::to_string(level));
        expectDecodes(packed, data);
        if (HasFatalFailure()) return;
    }
    ZSTD_OR_SKIP(ultra, data, "--ultra -22");
    expectDecodes(ultra, data);
    // Method 20, the earlier number, is the same method.
    expectDecodes(ultra, data, 20);
}

TEST(Unzstd, StreamsOfEveryShapeDecodeByteExact) {
    struct Case {
        test::DataShape shape;
        size_t size;
    };
    const Case cases[] = {
        {test::DataShape::Random, 0},       {test::DataShape::Random, 200000},  // raw blocks
        {test::DataShape::Zeros, 500000},   {test::DataShape::Runs, 150000},    // RLE blocks and tables
        {test::DataShape::Text, 1},         {test::DataShape::Text, 90000},
        {test::DataShape::Records, 200000}, {test::DataShape::FarRepeat, 600000},
        {test::DataShape::Mixed, 400000},
    };
    struct Shape {
        const char* options;
        bool fromPipe;
    };
    const Shape shapes[] = {
        {"-3", false}, {"-19", false}, {"--fast=4", false},
        {"-3", true},  // no content size: a window descriptor and no single segment
        {"--no-check -6", false}, {"--long=24 -9", false},
        // Windows far smaller than the data: the buffer wraps, matches reach
        // across its end into the older history.
        {"--zstd=wlog=10 -9", false}, {"--zstd=wlog=17 -19", false}, {"--zstd=wlog=17,strat=1", true},
        {"--zstd=strat=9,tlen=999 --ultra -22", false},
    };
    for (const Case& c : cases) {
        const std::string data = test::makeData(c.shape, c.size, uint32_t(c.size));
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::string(test::shapeName(c.shape)) + " " + std::to_string(c.size) + " zstd " +
                         s.options + (s.fromPipe ? " from a pipe" : ""));
            ZSTD_OR_SKIP(packed, data, s.options, s.fromPipe);
            expectDecodes(packed, data);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Unzstd, SeveralFramesAndSkippableFramesMakeOneEntry) {
    const std::string a = test::makeData(test::DataShape::Text, 70000, 1);
    const std::string b = test::makeData(test::DataShape::Records, 50000, 2);
    ZSTD_OR_SKIP(first, a, "-3");
    ZSTD_OR_SKIP(second, b, "-19 --no-check", true);
    ZSTD_OR_SKIP(empty, std::string(), "-1");
    expectDecodes(skippableFrame(0, 0) + first + skippableFrame(7, 100) + empty + second + skippableFrame(15, 1),
                  a + b);
    expectDecodes(first + first, a + a);
    // An entry of skippable frames alone, or of no frame at all, is empty.
    expectDecodes(skippableFrame(3, 20), "");
    expectDecodes("", "");

    // A dictionary's frame after a good one: what came first is written, and
    // the entry is skipped for the dictionary.
    test::RoutineOutcome got = runUnzstd(first + frameStart(std::string("\x01\x58\x09", 3)), a.size() * 2);
    EXPECT_EQ(got.result, ResultCode::Skipped);
    EXPECT_EQ(got.refusal.why, Refusal::NeedsDictionary);
    EXPECT_EQ(got.refusal.declared, 9u);
}

TEST(Unzstd, AFrameMadeWithADictionaryIsSkippedForIt) {
    if (!test::haveTool("zstd")) GTEST_SKIP() << "zstd is not installed";
    const std::string dir = test::scratchDir("zstd-dictionary");
    std::string samples;
    for (int i = 0; i < 300; ++i) {
        const std::string name = dir + "/s" + std::to_string(i);
        test::writeFile(name, test::makeData(test::DataShape::Records, 900 + 13 * i, uint32_t(i)));
        samples += " " + test::shellQuote(name);
    }
    ASSERT_EQ(test::runCommand("zstd -q --train" + samples + " -o " + test::shellQuote(dir + "/dict") + " 2>&1").status, 0);
    const std::string dictionary = test::readFile(dir + "/dict");
    ASSERT_GE(dictionary.size(), 8u);
    const std::string data = test::makeData(test::DataShape::Records, 5000, 77);
    ZSTD_OR_SKIP(packed, data, "-3 -D " + test::shellQuote(dir + "/dict"));
    test::RoutineOutcome got = runUnzstd(packed, data.size());
    EXPECT_EQ(got.result, ResultCode::Skipped);
    EXPECT_EQ(got.refusal.why, Refusal::NeedsDictionary);
    EXPECT_EQ(got.refusal.declared, get32(reinterpret_cast<const uint8_t*>(dictionary.data()) + 4));
}

TEST(Unzstd, SizesAndChecksumsThatDisagreeFail) {
    const std::string data = test::makeData(test::DataShape::Text, 200000, 5);
    ZSTD_OR_SKIP(packed, data, "-3");
    for (size_t size : {data.size() - 1, data.size() + 1, size_t(0)}) {
        SCOPED_TRACE(size);
        test::RoutineOutcome got = runUnzstd(packed, size);
        EXPECT_EQ(got.result, ResultCode::CrcError);
        EXPECT_LE(got.output.size(), size);
    }
    // The checksum is the frame's last 4 bytes.
    std::string bad = packed;
    bad[bad.size() - 2] ^= 1;
    EXPECT_EQ(runUnzstd(bad, data.size()).result, ResultCode::CrcError);
    // A window far larger than the entry is bounded by the entry: it decodes.
    ZSTD_OR_SKIP(piped, data, "-3", true);
    ASSERT_EQ(uint8_t(piped[4]) & 0x20, 0) << "a window descriptor follows";
    std::string large = piped;
    large[5] = char(0xFF);
    expectDecodes(large, data);
}

TEST(Unzstd, DamagedAndCutStreamsEndInCrcError) {
    const std::string text = test::makeData(test::DataShape::Mixed, 9000, 11);
    const char* options[] = {"-3", "-19", "--zstd=wlog=10 -9"};
    for (const char* o : options) {
        SCOPED_TRACE(o);
        ZSTD_OR_SKIP(packed, text, o);
        // From the byte after the frame descriptor on: a changed descriptor
        // may ask for a dictionary, and the frame is refused for it.
        test::expectDamageRefused(unzstd, packed, text, 5);
    }
}

TEST(Unzstd, ProgressRisesToHundredAndCancelStops) {
    const std::string data = test::makeData(test::DataShape::Text, 900000, 9);
    ZSTD_OR_SKIP(packed, data, "-3");
    test::recorder().reset();
    test::RoutineOutcome got = runUnzstd(packed, data.size(), test::recordingCallback);
    ASSERT_EQ(got.result, ResultCode::Ok);
    EXPECT_TRUE(test::steadyPercents(test::recorder().percents(), 5));

    test::recorder().reset();
    test::recorder().stopAt(3);
    got = runUnzstd(packed, data.size(), test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::Aborted);
    EXPECT_LT(got.output.size(), data.size());
}

#endif

}  // namespace
}  // namespace ombrex

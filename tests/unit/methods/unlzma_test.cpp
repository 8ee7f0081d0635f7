// LZMA (method 14): liblzma streams over presets, literal and position
// settings and dictionaries smaller than the data (the window wraps), with the
// end marker and without flag bit 1; headers we do not read and dictionaries
// we refuse; damaged and cut streams; progress and cancel.
#include <gtest/gtest.h>

#include "methods/method_refusal.h"
#include "methods/method_table.h"
#include "methods/methods.h"
#include "methods/stream_state.h"
#include "tests/support/byte_codec_oracle.h"
#include "tests/support/damaged_streams.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/routine_run.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

test::RoutineOutcome runUnlzma(const std::string& compressed, size_t size, uint16_t flags,
                               ProgressCallback callback = nullptr) {
    test::RoutineInput input;
    input.compressed = compressed;
    input.uncompressedSize = uint32_t(size);
    input.entryFlags = flags;
    input.after = "PK\3\4 the next entry";
    input.callback = callback;
    return test::runRoutine([](DecodeContext& c) { return runMethod(c, 14); }, input);
}

constexpr uint16_t endMarkerFlag = 2;

// The 4-byte header and the properties: lc 3, lp 0, pb 2 and a dictionary.
std::string header(uint32_t dictionary, uint8_t propertiesSize = 5) {
    std::string h = {char(9), char(20), char(propertiesSize), char(0), char(93)};
    for (int i = 0; i < 4; ++i) h += char(dictionary >> (8 * i));
    return h;
}

TEST(Unlzma, HeadersItDoesNotReadAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::string data;
        uint32_t size;
        ResultCode want;
        Refusal why;
        uint64_t declared;
    };
    const Case cases[] = {
        {"properties of 6 bytes", header(1 << 16, 6) + "\0", 10, ResultCode::Skipped, Refusal::UnknownVersion, 0},
        // The window is the smaller of the dictionary and the entry.
        {"dictionary over the limit", header(0xFFFFFFFF), 0x20000000, ResultCode::Skipped,
         Refusal::DictionaryTooLarge, 0x20000000},
        {"header cut short", header(1 << 16).substr(0, 7), 10, ResultCode::CrcError, Refusal::None, 0},
        {"lc lp pb out of range", std::string("\x09\x14\x05\x00\xE1\x00\x00\x01\x00", 9) + std::string(5, '\0'),
         10, ResultCode::CrcError, Refusal::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::recorder().reset();
        test::RoutineOutcome got = runUnlzma(c.data, c.size, 0, test::recordingCallback);
        EXPECT_EQ(got.result, c.want);
        EXPECT_EQ(got.refusal.why, c.why);
        EXPECT_EQ(got.refusal.method, 14);
        if (c.why == Refusal::DictionaryTooLarge) {
            EXPECT_EQ(got.refusal.declared, c.declared);
            EXPECT_EQ(got.refusal.allowed, maxWindowBytes);
        }
        // A refused entry sends no event, as an unknown method does not.
        if (c.want == ResultCode::Skipped) {
            EXPECT_TRUE(test::recorder().events.empty());
        }
        // The archive is left after what was read: the header of a refused entry, the whole of a bad one.
        EXPECT_EQ(got.archivePosition, c.want == ResultCode::Skipped ? 9u : c.data.size());
    }
}

#ifndef _WIN32

void expectDecodes(const std::string& compressed, const std::string& data, uint16_t flags) {
    test::RoutineOutcome got = runUnlzma(compressed, data.size(), flags);
    ASSERT_EQ(got.result, ResultCode::Ok);
    ASSERT_EQ(got.output.size(), data.size());
    ASSERT_TRUE(got.output == data) << "contents differ";
    EXPECT_EQ(got.crc, test::crcOf(data));
    EXPECT_EQ(got.archivePosition, compressed.size());
}

TEST(Unlzma, LibraryStreamsDecodeByteExact) {
    struct Case {
        test::DataShape shape;
        size_t size;
    };
    const Case cases[] = {
        {test::DataShape::Random, 0},      {test::DataShape::Random, 1},
        {test::DataShape::Text, 5000},     {test::DataShape::Runs, 70000},
        {test::DataShape::Zeros, 300000},  {test::DataShape::Records, 120000},
        {test::DataShape::FarRepeat, 200000}, {test::DataShape::Mixed, 250000},
    };
    const test::LzmaSettings settings[] = {
        {0}, {6}, {9}, {6, 0, 2, 0}, {6, 4, 0, 0}, {6, 1, 3, 4}, {6, 0, 4, 4},
        // Dictionaries smaller than the data: the window wraps, matches cross its end.
        {6, 3, 0, 2, 4096}, {6, 3, 0, 2, 65536 + 1000},
    };
    for (const Case& c : cases) {
        const std::string data = test::makeData(c.shape, c.size, uint32_t(c.size));
        for (const test::LzmaSettings& s : settings) {
            SCOPED_TRACE(std::string(test::shapeName(c.shape)) + " " + std::to_string(c.size) + " preset " +
                         std::to_string(s.preset) + " lc " + std::to_string(s.lc) + " lp " +
                         std::to_string(s.lp) + " pb " + std::to_string(s.pb) + " dict " +
                         std::to_string(s.dictionary));
            const std::string packed = test::lzmaZipPayload(data, s);
            ASSERT_FALSE(packed.empty());
            expectDecodes(packed, data, endMarkerFlag);
            // Without flag bit 1 the entry's size ends the stream before its marker.
            test::RoutineOutcome got = runUnlzma(packed, data.size(), 0);
            EXPECT_EQ(got.result, ResultCode::Ok);
            EXPECT_TRUE(got.output == data);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(Unlzma, SizesThatDisagreeWithTheStreamFail) {
    const std::string data = test::makeData(test::DataShape::Text, 20000, 5);
    const std::string packed = test::lzmaZipPayload(data, {});
    struct Case {
        size_t size;
        uint16_t flags;
    };
    const Case cases[] = {
        {data.size() + 1, endMarkerFlag},  // the marker comes early
        {data.size() - 1, endMarkerFlag},  // the marker is not where the size ends
        {data.size() + 1, 0},              // the stream runs out before the size
        {0, endMarkerFlag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " flags " + std::to_string(c.flags));
        test::RoutineOutcome got = runUnlzma(packed, c.size, c.flags);
        EXPECT_EQ(got.result, ResultCode::CrcError);
        EXPECT_LE(got.output.size(), c.size);
    }
    // A dictionary far larger than the entry is bounded by the entry: it decodes.
    std::string large = packed;
    large[8] = char(0xF0);
    expectDecodes(large, data, endMarkerFlag);
}

TEST(Unlzma, DamagedAndCutStreamsEndInCrcError) {
    const std::string data = test::makeData(test::DataShape::Mixed, 6000, 11);
    const std::string packed = test::lzmaZipPayload(data, {});
    // From the first byte of the properties on: the version bytes are not checked.
    test::expectDamageRefused(
        [](DecodeContext& c) {
            c.stream.entryFlags = endMarkerFlag;
            return unlzma(c);
        },
        packed, data, 4);
}

TEST(Unlzma, ProgressRisesToHundredAndCancelStops) {
    const std::string data = test::makeData(test::DataShape::Text, 400000, 9);
    const std::string packed = test::lzmaZipPayload(data, {});
    test::recorder().reset();
    test::RoutineOutcome got = runUnlzma(packed, data.size(), endMarkerFlag, test::recordingCallback);
    ASSERT_EQ(got.result, ResultCode::Ok);
    EXPECT_TRUE(test::steadyPercents(test::recorder().percents(), 5));

    test::recorder().reset();
    test::recorder().stopAt(3);
    got = runUnlzma(packed, data.size(), endMarkerFlag, test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::Aborted);
    EXPECT_LT(got.output.size(), data.size());
}

#endif

}  // namespace
}  // namespace ombrex

// Explode (method 6): round trips through our implode encoder for all four
// settings, hand-built streams for the edges of lengths and distances, damaged
// trees and descriptions. Progress and cancel: routine_progress_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "methods/methods.h"
#include "tests/support/bit_writer.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/routine_run.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

using test::BitWriter;
using test::ImplodeSettings;
using test::SfCode;

const ImplodeSettings allSettings[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string settingName(const ImplodeSettings& s) {
    return std::string(s.largeWindow ? "8k" : "4k") + (s.literalTree ? "-3trees" : "-2trees");
}

TEST(Explode, RoundTripsEveryShapeInAllFourSettings) {
    const size_t sizes[] = {1, 2, 3, 100, 4095, 4097, 70000};
    for (const ImplodeSettings& setting : allSettings) {
        for (test::DataShape shape : test::everyShape) {
            for (size_t size : sizes) {
                SCOPED_TRACE(settingName(setting) + " " + test::shapeName(shape) + " " +
                             std::to_string(size));
                const std::string data = test::makeData(shape, size, uint32_t(size));
                const std::string packed = test::implodeEncode(data, setting);
                test::RoutineOutcome got = test::runMethodOn(6, packed, uint32_t(data.size()), setting.flags());
                ASSERT_EQ(got.result, ResultCode::Ok);
                ASSERT_EQ(got.output, data);
                EXPECT_EQ(got.crc, test::crcOf(data));
                EXPECT_TRUE(got.slotsEmpty);
                // Everything consumed: the archive stands after the entry's data.
                EXPECT_EQ(got.archivePosition, packed.size());
            }
        }
    }
}

// A hand-built stream: flat trees (every length code 6 bits, every literal 8),
// items written one by one.
struct HandStream {
    explicit HandStream(const ImplodeSettings& s) : setting(s) {
        if (s.literalTree) {
            std::vector<uint8_t> flat(256, 8);
            test::putTreeDescription(bits, flat);
            literalCodes = test::shannonFanoCodes(flat);
        }
        std::vector<uint8_t> flat(64, 6);
        test::putTreeDescription(bits, flat);
        test::putTreeDescription(bits, flat);
        codes = test::shannonFanoCodes(flat);
    }
    HandStream& literal(uint8_t b) {
        bits.put(1, 1);
        if (setting.literalTree)
            bits.putCode(literalCodes[b].code, literalCodes[b].length);
        else
            bits.put(b, 8);
        return *this;
    }
    // A match given by its coded parts.
    HandStream& match(uint32_t high, uint32_t low, uint32_t lengthSymbol, uint32_t extra = 0) {
        bits.put(0, 1).put(low, setting.largeWindow ? 7 : 6);
        bits.putCode(codes[high].code, codes[high].length);
        bits.putCode(codes[lengthSymbol].code, codes[lengthSymbol].length);
        if (lengthSymbol == 63) bits.put(extra, 8);
        return *this;
    }
    HandStream& copy(uint32_t distance, uint32_t length) {
        uint32_t lowBits = setting.largeWindow ? 7 : 6;
        uint32_t d = distance - 1;
        uint32_t l = length - (setting.literalTree ? 3 : 2);
        return l >= 63 ? match(d >> lowBits, d & ((1u << lowBits) - 1), 63, l - 63)
                       : match(d >> lowBits, d & ((1u << lowBits) - 1), l);
    }
    ImplodeSettings setting;
    BitWriter bits;
    std::vector<SfCode> literalCodes, codes;
};

TEST(Explode, TheCodesAreTheShannonFanoCodesOfTheDescription) {
    // Lengths 1, 2, 3, 3 give (longest first, higher symbol first) 000, 001,
    // 01, 1: the canonical codes complemented.
    std::vector<SfCode> codes = test::shannonFanoCodes({1, 2, 3, 3});
    EXPECT_EQ(codes[3].code, 0);
    EXPECT_EQ(codes[2].code, 1);
    EXPECT_EQ(codes[1].code, 1);
    EXPECT_EQ(codes[0].code, 1);
    EXPECT_EQ(codes[1].length, 2);
    // Through the decoder: a length tree where symbol 5 has the one short
    // code and the rest share the longer ones.
    for (const ImplodeSettings& setting : {ImplodeSettings{false, false}}) {
        std::vector<uint8_t> lengths(64, 7);
        lengths[5] = 1;  // 1/2 + 1/64 + 62/128: a complete code
        lengths[63] = 6;
        test::BitWriter bits;
        test::putTreeDescription(bits, lengths);
        std::vector<uint8_t> flat(64, 6);
        test::putTreeDescription(bits, flat);
        std::vector<SfCode> lengthCodes = test::shannonFanoCodes(lengths);
        std::vector<SfCode> distanceCodes = test::shannonFanoCodes(flat);
        bits.put(1, 1).put('q', 8);
        // distance 1, length symbol 5: 7 bytes
        bits.put(0, 1).put(0, 6).putCode(distanceCodes[0].code, 6);
        bits.putCode(lengthCodes[5].code, lengthCodes[5].length);
        test::RoutineOutcome got = test::runMethodOn(6, bits.bytes(), 8, setting.flags());
        EXPECT_EQ(got.result, ResultCode::Ok);
        EXPECT_EQ(got.output, std::string(8, 'q'));
    }
}

TEST(Explode, LengthsAndDistancesAtTheirLimits) {
    struct Case {
        const char* name;
        ImplodeSettings setting;
    };
    const Case cases[] = {{"4k 2 trees", {false, false}}, {"4k 3 trees", {false, true}},
                          {"8k 2 trees", {true, false}}, {"8k 3 trees", {true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t windowSize = c.setting.largeWindow ? 8192 : 4096;
        const uint32_t lowMask = c.setting.largeWindow ? 127 : 63;
        const uint32_t longest = c.setting.literalTree ? 321 : 320;
        // A window's worth of distinct-looking bytes, then the largest distance
        // (high part 63, low part all ones), then symbol 63 with extra 255,
        // then the shortest match at distance 1.
        HandStream h(c.setting);
        std::string want;
        for (uint32_t i = 0; i < windowSize; ++i) {
            uint8_t b = uint8_t(i * 7 + (i >> 8));
            h.literal(b);
            want += char(b);
        }
        h.match(63, lowMask, 0);
        const uint32_t shortest = c.setting.literalTree ? 3 : 2;
        want += want.substr(want.size() - windowSize, shortest);
        h.match(63, lowMask, 63, 255);
        for (uint32_t i = 0; i < longest; ++i) want += want[want.size() - windowSize];
        h.match(0, 0, 0);
        for (uint32_t i = 0; i < shortest; ++i) want += want.back();
        test::RoutineOutcome got = test::runMethodOn(6, h.bits.bytes(), uint32_t(want.size()), c.setting.flags());
        ASSERT_EQ(got.result, ResultCode::Ok);
        EXPECT_EQ(got.output, want);
    }
}

TEST(Explode, MatchesReachingBeforeTheFirstByteReadZeros) {
    for (const ImplodeSettings& setting : allSettings) {
        SCOPED_TRACE(settingName(setting));
        // One literal, then 12 bytes from distance 4: three zeros, the
        // literal, and the copy's own bytes again.
        HandStream h(setting);
        h.literal('x').copy(4, 12);
        // A literal, then distance 1 and length 10 repeats it ten times.
        h.literal('y').copy(1, 10);
        std::string want = std::string("x") + std::string(3, '\0') + "x" + std::string(3, '\0') +
                           "x" + std::string(3, '\0') + "x" + "y" + std::string(10, 'y');
        test::RoutineOutcome got = test::runMethodOn(6, h.bits.bytes(), uint32_t(want.size()), setting.flags());
        ASSERT_EQ(got.result, ResultCode::Ok);
        EXPECT_EQ(got.output, want);
    }
}

TEST(Explode, AMatchPastTheSizeIsWrittenWholeAndEndsTheEntry) {
    HandStream h({false, false});
    h.literal('a').copy(1, 20).literal('b');
    test::RoutineOutcome got = test::runMethodOn(6, h.bits.bytes(), 5, 0);
    EXPECT_EQ(got.result, ResultCode::Ok);
    EXPECT_EQ(got.output, std::string(21, 'a'));
}

TEST(Explode, AnEmptyEntryStillReadsItsTrees) {
    for (const ImplodeSettings& setting : allSettings) {
        SCOPED_TRACE(settingName(setting));
        HandStream h(setting);
        const std::string stream = h.bits.bytes() + std::string(4, '\x55');
        test::recorder().reset();
        test::RoutineInput input;
        input.compressed = stream;
        input.entryFlags = setting.flags();
        input.callback = test::recordingCallback;
        test::RoutineOutcome got = test::runRoutine(explode, input);
        EXPECT_EQ(got.result, ResultCode::Ok);
        EXPECT_EQ(got.output, "");
        EXPECT_EQ(got.crc, 0u);
        // The descriptions are consumed, the bytes after them given back.
        EXPECT_EQ(got.archivePosition, (h.bits.bitCount() + 7) / 8);
        EXPECT_EQ(test::recorder().render(true), ": begin 100%");
    }
}

TEST(Explode, DamagedTreesAndDescriptionsGiveCrcError) {
    struct Case {
        const char* name;
        std::string stream;
        ResultCode want;
    };
    std::vector<Case> cases;
    {
        // 17 bytes of 16 symbols each: 272 records, more than the list holds.
        BitWriter b;
        b.put(16, 8);
        for (int i = 0; i < 17; ++i) b.put(0xF7, 8);
        cases.push_back({"description of 272 records", b.bytes(), ResultCode::CrcError});
    }
    {
        // 256 records exactly are fine for a 64-symbol tree (the rest left out).
        BitWriter b;
        b.put(15, 8);
        for (int i = 0; i < 16; ++i) b.put(0xF5, 8);  // 256 symbols of length 6
        std::vector<uint8_t> flat(64, 6);
        test::putTreeDescription(b, flat);
        b.put(1, 1).put('z', 8).put(1, 1).put('z', 8);
        cases.push_back({"description of 256 records", b.bytes(), ResultCode::Ok});
    }
    {
        // A single code of length 1 leaves the other side of the root empty.
        BitWriter b;
        test::putTreeDescription(b, std::vector<uint8_t>{1});
        std::vector<uint8_t> flat(64, 6);
        test::putTreeDescription(b, flat);
        b.put(0, 1).put(0, 6).putCode(63, 6).put(0, 1);
        cases.push_back({"single-code tree walked on its empty side",
                         b.bytes() + std::string(8, '\xFF'), ResultCode::CrcError});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::recorder().reset();
        test::RoutineOutcome got = test::runMethodOn(6, c.stream, 2, 0, test::recordingCallback);
        EXPECT_EQ(got.result, c.want);
        EXPECT_TRUE(got.slotsEmpty);
        // Announced and ended like any entry, whether its data is good or not.
        EXPECT_EQ(test::recorder().render(), ": begin 100%");
        if (c.want == ResultCode::Ok) {
            EXPECT_EQ(got.output, "zz");
        }
    }
}

TEST(Explode, AWalkOverAnIncompleteTreeEndsOnEitherSide) {
    // Two codes of 2 bits fill half the code space: of the four 2-bit inputs
    // two decode, and two meet the empty half and give CrcError.
    int decoded = 0, failed = 0;
    for (uint32_t input = 0; input < 4; ++input) {
        SCOPED_TRACE(input);
        BitWriter b;
        test::putTreeDescription(b, std::vector<uint8_t>{2, 2});
        std::vector<uint8_t> flat(64, 6);
        test::putTreeDescription(b, flat);
        b.put(1, 1).put('z', 8);
        b.put(0, 1).put(0, 6).putCode(63, 6);  // distance 1
        b.putCode(input, 2);                   // the length walk
        test::RoutineOutcome got = test::runMethodOn(6, b.bytes() + std::string(8, '\xFF'), 3, 0);
        EXPECT_TRUE(got.slotsEmpty);
        if (got.result == ResultCode::Ok) {
            ++decoded;
            EXPECT_TRUE(got.output == "zzz" || got.output == "zzzz") << got.output;
        } else {
            ++failed;
            EXPECT_EQ(got.result, ResultCode::CrcError);
        }
    }
    EXPECT_EQ(decoded, 2);
    EXPECT_EQ(failed, 2);
}

}  // namespace
}  // namespace ombrex

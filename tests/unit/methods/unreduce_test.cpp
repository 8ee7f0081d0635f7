// Unreduce (methods 2 to 5): round trips through our reduce encoder for every
// factor and several follower-set sizes, hand-built byte streams for the DLE
// sequences and the follower-set stage, damaged indexes. Progress and cancel:
// routine_progress_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "methods/methods.h"
#include "tests/support/bit_writer.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/routine_run.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

// A byte stream with no follower sets: every byte is 8 raw bits.
std::string plainCoded(const std::string& stream) {
    return test::followerCodeWith(stream, std::vector<std::string>(256));
}

TEST(Unreduce, RoundTripsEveryFactorAndFollowerSetSize) {
    const size_t sizes[] = {1, 3, 600, 5000, 70000};
    const uint32_t followerSizes[] = {0, 1, 5, 32, 63};
    // Every shape at one size, and mixed data (pieces of every shape) at all.
    struct Piece {
        test::DataShape shape;
        size_t size;
    };
    std::vector<Piece> pieces;
    for (test::DataShape shape : test::everyShape) pieces.push_back({shape, 5000});
    for (size_t size : sizes) pieces.push_back({test::DataShape::Mixed, size});
    for (int factor = 1; factor <= 4; ++factor) {
        for (uint32_t followers : followerSizes) {
            for (const Piece& piece : pieces) {
                SCOPED_TRACE("factor " + std::to_string(factor) + " followers " +
                             std::to_string(followers) + " " + test::shapeName(piece.shape) + " " +
                             std::to_string(piece.size));
                const std::string data =
                    test::makeData(piece.shape, piece.size, uint32_t(piece.size) + factor);
                const std::string packed = test::reduceEncode(data, {factor, followers, true});
                test::RoutineOutcome got = test::runMethodOn(uint16_t(factor + 1), packed, uint32_t(data.size()));
                ASSERT_EQ(got.result, ResultCode::Ok);
                ASSERT_EQ(got.output, data);
                EXPECT_EQ(got.crc, test::crcOf(data));
                EXPECT_TRUE(got.slotsEmpty);
                EXPECT_EQ(got.archivePosition, packed.size());
            }
        }
    }
}

TEST(Unreduce, EscapeSequences) {
    // 300 bytes of a counter, the material that copies reach back into.
    std::string start;
    for (int i = 0; i < 300; ++i) start += char(uint8_t(i * 13 + 1));
    struct Case {
        const char* name;
        int factor;
        std::string stream;  // after `start`
        std::string want;    // after `start`
    };
    const std::string dleByte(1, char(144));
    std::vector<Case> cases = {
        {"144 0 is a literal 144", 1, dleByte + '\0', dleByte},
        // matchByte 255: length 127 equals the mask, so a length byte (0)
        // follows; distance 1 * 256 + 5 + 1 = 262; 130 bytes.
        {"factor 1: 144 255 0 5", 1, dleByte + "\xFF" + '\0' + "\x05",
         start.substr(300 - 262, 130)},
        // 0x23: length 3, distance 2 * 256 + 9 + 1 = 522; 6 bytes, all from
        // before the first byte, so zeros.
        {"factor 4: 144 0x23 9", 4, dleByte + "\x23\x09", std::string(6, '\0')},
        {"factor 2: the longest copy", 2, dleByte + "\x3F\xFF\x00",
         [&] {
             std::string s = start;
             for (int i = 0; i < 321; ++i) s += s[s.size() - 1];
             return s.substr(300);
         }()},
        {"factor 3: the largest distance", 3, dleByte + "\xE1\xFF",
         std::string(4, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream;
        for (char ch : start) {
            stream += ch;
            if (uint8_t(ch) == 144) stream += '\0';
        }
        stream += c.stream;
        const std::string want = start + c.want;
        test::RoutineOutcome got = test::runMethodOn(uint16_t(c.factor + 1), plainCoded(stream), uint32_t(want.size()));
        EXPECT_EQ(got.result, ResultCode::Ok);
        EXPECT_EQ(got.output, want);
    }
}

TEST(Unreduce, ACopyReachingBeforeTheFirstByteReadsZeros) {
    // 'A', then 5 bytes from distance 3: two zeros, the 'A', two zeros again.
    const std::string stream = std::string("A") + char(144) + "\x02\x02";
    test::RoutineOutcome got = test::runMethodOn(2, plainCoded(stream), 6);
    EXPECT_EQ(got.result, ResultCode::Ok);
    EXPECT_EQ(got.output, std::string("A\0\0A\0\0", 6));
}

TEST(Unreduce, FollowerSetsOfNoneAndOneByte) {
    // Byte 0 has no set (the first byte is 8 raw bits, no flag), 'A' has the
    // one-byte set {'B'} (a flag and a 1-bit index), 'B' has {'C', 'A', 'D'}
    // (2-bit indexes); the distance byte of a sequence picks the next set.
    std::vector<std::string> sets(256);
    sets['A'] = "B";
    sets['B'] = "CAD";
    sets['C'] = std::string(1, char(144));
    sets[144] = std::string(1, '\x01');  // 144 1: a copy of 4 bytes
    sets[1] = "A";                       // distance byte 'A' (66 back)
    const std::string stream = std::string("ABAB") + "C" + char(144) + "\x01" + "A" + "BD";
    const std::string coded = test::followerCodeWith(stream, sets);
    // 256 counts of 6 bits and the 7 set bytes; then 'A' raw (8), B (1+1),
    // A (1+2), B (2), C (1+2), 144 (1+1), 1 (1+1), 'A' (1+1), B (1+1), D (1+2).
    EXPECT_EQ(coded.size(), (256 * 6 + 7 * 8 + 8 + 2 + 3 + 2 + 3 + 2 + 2 + 2 + 2 + 3 + 7) / 8);
    std::string want = "ABABC";
    want += std::string(4, '\0');  // 66 back from the sixth byte: before the first
    want += "BD";
    test::RoutineOutcome got = test::runMethodOn(2, coded, uint32_t(want.size()));
    EXPECT_EQ(got.result, ResultCode::Ok);
    EXPECT_EQ(got.output, want);
}

TEST(Unreduce, AnIndexBeyondTheSetGivesCrcError) {
    // A set of three bytes takes 2-bit indexes; index 3 has no byte.
    test::BitWriter b;
    for (int v = 255; v >= 0; --v) {
        b.put(v == 0 ? 3 : 0, 6);
        if (v == 0) b.put('x', 8).put('y', 8).put('z', 8);
    }
    b.put(0, 1).put(3, 2);
    test::RoutineOutcome got = test::runMethodOn(3, b.bytes(), 10);
    EXPECT_EQ(got.result, ResultCode::CrcError);
    EXPECT_TRUE(got.slotsEmpty);
    EXPECT_EQ(got.output, "");
}

TEST(Unreduce, ACopyPastTheSizeIsWrittenWhole) {
    const std::string stream = std::string("ab") + char(144) + "\x7E" + "\x01" + "c";
    test::RoutineOutcome got = test::runMethodOn(2, plainCoded(stream), 5);
    EXPECT_EQ(got.result, ResultCode::Ok);
    // 129 bytes from distance 2, though 3 were enough.
    std::string want = "ab";
    for (int i = 0; i < 129; ++i) want += want[want.size() - 2];
    EXPECT_EQ(got.output, want);
}

}  // namespace
}  // namespace ombrex

// Unshrink (method 1): round trips through our shrink encoder, hand-built code
// sequences for the string table's edges (KwKwK, width raises, partial clears
// and the entries they keep or release), damaged streams. Progress and cancel:
// routine_progress_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "methods/methods.h"
#include "tests/support/bit_writer.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/routine_run.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

TEST(Unshrink, RoundTripsEveryShapeWithRaisesAndClears) {
    const size_t sizes[] = {1, 2, 3, 1000, 70000};
    const uint32_t clearEvery[] = {0, 200, 3000};
    test::ShrinkStats total;
    for (uint32_t every : clearEvery) {
        for (test::DataShape shape : test::everyShape) {
            for (size_t size : sizes) {
                SCOPED_TRACE(std::string(test::shapeName(shape)) + " " + std::to_string(size) +
                             " clear every " + std::to_string(every));
                const std::string data = test::makeData(shape, size, uint32_t(size) + every);
                test::ShrinkStats stats;
                const std::string packed = test::shrinkEncode(data, {every}, &stats);
                test::RoutineOutcome got = test::runMethodOn(1, packed, uint32_t(data.size()));
                ASSERT_EQ(got.result, ResultCode::Ok);
                ASSERT_EQ(got.output, data);
                EXPECT_EQ(got.crc, test::crcOf(data));
                EXPECT_TRUE(got.slotsEmpty);
                EXPECT_EQ(got.archivePosition, packed.size());
                total.widthRaises += stats.widthRaises;
                total.partialClears += stats.partialClears;
                total.kwkwk += stats.kwkwk;
            }
        }
    }
    // The data went through every path of the table.
    EXPECT_GT(total.widthRaises, 20u);
    EXPECT_GT(total.partialClears, 100u);
    EXPECT_GT(total.kwkwk, 100u);
}

TEST(Unshrink, AFullTableDefinesNoEntryAndTheStringsStillCome) {
    // Random data never cleared: the table fills and stays full.
    const std::string data = test::makeData(test::DataShape::Random, 60000, 9) +
                             test::makeData(test::DataShape::Text, 60000, 9);
    test::ShrinkSettings settings;
    settings.clearWhenFull = false;
    test::ShrinkStats stats;
    const std::string packed = test::shrinkEncode(data, settings, &stats);
    EXPECT_EQ(stats.partialClears, 0u);
    EXPECT_EQ(stats.widthRaises, 4u);
    test::RoutineOutcome got = test::runMethodOn(1, packed, uint32_t(data.size()));
    ASSERT_EQ(got.result, ResultCode::Ok);
    EXPECT_EQ(got.output, data);
}

// Codes written at the width the decoder expects.
struct CodeStream {
    CodeStream& code(uint32_t c) {
        bits.put(c, width);
        return *this;
    }
    CodeStream& codes(std::initializer_list<uint32_t> cs) {
        for (uint32_t c : cs) code(c);
        return *this;
    }
    CodeStream& raise() {
        code(256).code(1);
        ++width;
        return *this;
    }
    CodeStream& clear() { return code(256).code(2); }
    std::string bytes() const { return bits.bytes(); }
    test::BitWriter bits;
    int width = 9;
};

TEST(Unshrink, HandBuiltCodeSequences) {
    struct Case {
        const char* name;
        CodeStream stream;
        std::string want;
    };
    std::vector<Case> cases;
    cases.push_back({"KwKwK after a single byte: 257 is x and x",
                     CodeStream().codes({'x', 257}), "xxx"});
    cases.push_back({"KwKwK over a longer string",
                     CodeStream().codes({'a', 'b', 257, 259}), "ababab" "a"});
    {
        // After 256, 1 the next code is 10 bits wide.
        CodeStream s;
        s.code('a').raise().codes({'b', 257});
        cases.push_back({"256,1 raises the width for the next code", s, "abab"});
    }
    {
        // a b 257 c: E0 ab, E1 ba, E2 abc (E0 gains a child). The clear keeps
        // E0 and releases E1 and E2; the next string goes to E1, the lowest
        // free entry; E0 still reads ab.
        CodeStream s;
        s.codes({'a', 'b', 257, 'c'}).clear().codes({'d', 258, 257});
        cases.push_back({"256,2 then a new string in the lowest free entry", s, "ababcdcdab"});
    }
    {
        // a b c d 257 e: E0 ab has the only child, E4 abe; the clear releases
        // E4 and keeps E0 (lower than its child). Without a new child the
        // next clear releases E0, and the next string is stored there.
        CodeStream s;
        s.codes({'a', 'b', 'c', 'd', 257, 'e'}).clear().code(257);
        cases.push_back({"a parent numbered below its released child stays", s, "abcdabeab"});
        CodeStream t;
        t.codes({'a', 'b', 'c', 'd', 257, 'e'}).clear().code('g').clear().codes({'h', 257});
        cases.push_back({"and goes at the clear after", t, "abcdabeghgh"});
    }
    {
        // After one clear E1 (ex) is a parent; a second clear keeps it and
        // frees E0, into which the next string, a child of E1, goes: the
        // parent is now numbered above its child. A third clear releases the
        // child and keeps the parent for one more pass.
        CodeStream s;
        s.codes({'a', 'b', 'c', 'd', 257, 'e'}).clear();   // E0 ab kept, E1.. free
        s.codes({'x', 'y', 258, 'q', 258}).clear();          // E1 ex kept, E0 and E2.. free
        s.code('r').clear();                                  // E0 exr, child of E1, released
        s.codes({258, 257});                                  // E1 still ex; E0 now re
        cases.push_back({"a parent numbered above its released child stays", s,
                         "abcdabe" "xyexqex" "r" "ex" "re"});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RoutineOutcome got = test::runMethodOn(1, c.stream.bytes(), uint32_t(c.want.size()));
        EXPECT_EQ(got.result, ResultCode::Ok);
        EXPECT_EQ(got.output, c.want);
        EXPECT_TRUE(got.slotsEmpty);
    }
}

TEST(Unshrink, DamagedStreamsGiveCrcError) {
    struct Case {
        const char* name;
        CodeStream stream;
    };
    std::vector<Case> cases;
    cases.push_back({"sub-code 0", CodeStream().codes({'a', 256, 0, 'b'})});
    cases.push_back({"sub-code 3", CodeStream().codes({'a', 256, 3, 'b'})});
    {
        CodeStream s;
        s.codes({'a', 'b', 257, 'c'}).clear().code(259);  // E2 released, E1 is next
        cases.push_back({"a code naming a released entry", s});
    }
    cases.push_back({"a code naming a free entry", CodeStream().codes({'a', 'b', 300})});
    {
        CodeStream s;
        s.code('a').raise().raise().raise().raise().code(256).code(1);
        cases.push_back({"a width above 13", s});
    }
    {
        // The clear releases E0 (ab) although the next string extends it: the
        // entry is defined as its own prefix, and the walk over it never ends.
        CodeStream s;
        s.codes({'a', 'b', 257}).clear().codes({'c', 257});
        cases.push_back({"a string walk longer than the buffer", s});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::RoutineOutcome got = test::runMethodOn(1, c.stream.bytes() + std::string(16, '\0'), 100);
        EXPECT_EQ(got.result, ResultCode::CrcError);
        EXPECT_TRUE(got.slotsEmpty);
        EXPECT_EQ(got.output.substr(0, 1), "a");
    }
}

TEST(Unshrink, AnEmptyEntryDecodesNothing) {
    test::recorder().reset();
    test::RoutineInput input;
    input.compressed = CodeStream().code('a').bytes();
    input.callback = test::recordingCallback;
    test::RoutineOutcome got = test::runRoutine(unshrink, input);
    EXPECT_EQ(got.result, ResultCode::Ok);
    EXPECT_EQ(got.output, "");
    EXPECT_EQ(got.crc, 0u);
    EXPECT_EQ(got.archivePosition, 0u);
    EXPECT_TRUE(got.slotsEmpty);
    EXPECT_EQ(test::recorder().render(true), ": begin 100%");
}

TEST(Unshrink, AStringPastTheSizeIsWrittenWhole) {
    test::RoutineOutcome got = test::runMethodOn(1, CodeStream().codes({'a', 'b', 257, 'c'}).bytes(), 3);
    EXPECT_EQ(got.result, ResultCode::Ok);
    EXPECT_EQ(got.output, "abab");
}

}  // namespace
}  // namespace ombrex

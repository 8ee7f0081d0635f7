// Inflate on hand-built streams: block types and their edges, the window,
// malformed data, progress and cancel, and the input given back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "methods/methods.h"
#include "tests/support/deflate_builder.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/malformed_deflate.h"
#include "tests/support/routine_run.h"

namespace ombrex {
namespace {

using test::CodeLengthStep;
using test::DeflateBuilder;
using test::RoutineInput;
using test::RoutineOutcome;
using test::runRoutine;

RoutineInput inputFor(const std::string& stream, uint32_t size) {
    RoutineInput in;
    in.compressed = stream;
    in.uncompressedSize = size;
    return in;
}

// Runs a stream that should yield `want` exactly.
RoutineOutcome expectInflates(const std::string& stream, const std::string& want) {
    RoutineOutcome got = runRoutine(inflate, inputFor(stream, uint32_t(want.size())));
    EXPECT_EQ(got.result, ResultCode::Ok);
    EXPECT_EQ(got.output.size(), want.size());
    EXPECT_TRUE(got.output == want) << "contents differ";
    EXPECT_EQ(got.crc, test::zlibCrc32(want));
    EXPECT_TRUE(got.slotsEmpty);
    return got;
}

// Runs a stream with the size given and expects result.
RoutineOutcome expectResult(const std::string& stream, uint32_t size, ResultCode result) {
    RoutineOutcome got = runRoutine(inflate, inputFor(stream, size));
    EXPECT_EQ(got.result, result);
    EXPECT_TRUE(got.slotsEmpty);
    return got;
}

std::string pattern(size_t n, uint32_t seed) { return test::makeData(test::DataShape::Random, n, seed); }


TEST(Inflate, EmptyFinalFixedBlockYieldsNothing) {
    DeflateBuilder b;
    b.fixedHeader(true);
    b.fixedEnd();
    RoutineOutcome got = expectInflates(b.finish(), "");
    EXPECT_EQ(got.crc, 0u);
}

TEST(Inflate, StoredBlocksOfZeroAndMaximumLength) {
    const std::string big = pattern(65535, 7);
    DeflateBuilder b;
    b.storedBlock(false, "");
    b.storedBlock(false, big);
    b.storedBlock(true, "");
    expectInflates(b.finish(), big);
    // 65535 bytes from the window's middle on: its chunks meet the window's end.
    DeflateBuilder c;
    c.storedBlock(false, pattern(20000, 8));
    c.storedBlock(false, big);
    c.storedBlock(true, big);
    expectInflates(c.finish(), pattern(20000, 8) + big + big);
}

// A stored block starts at the byte after its header, whatever bit the header
// ended on: a fixed block of n nine-bit literals before it moves the header
// through every bit of a 16-bit word.
TEST(Inflate, StoredBlockAlignsFromEveryBitPosition) {
    for (int n = 0; n < 16; n++) {
        SCOPED_TRACE(n);
        DeflateBuilder b;
        std::string want;
        b.fixedHeader(false);
        for (int i = 0; i < n; i++) {
            b.fixedLiteral(uint8_t(200 + i));
            want.push_back(char(200 + i));
        }
        b.fixedEnd();
        b.storedBlock(false, "stored");
        b.storedBlock(true, "");
        want += "stored";
        expectInflates(b.finish(), want);
    }
}

TEST(Inflate, MatchesOverTheWholeWindow) {
    const std::string first = pattern(32768, 9);
    struct Case {
        const char* name;
        std::string before;
        int length, distance;
        std::string want;  // what the match adds
    };
    const std::string x = "x";
    const Case cases[] = {
        {"distance 32768 reaches the first byte", first, 100, 32768, first.substr(0, 100)},
        {"distance 32768, length 258", first + "ab", 258, 32768, first.substr(2, 258)},
        {"length 258 at distance 1", x, 258, 1, std::string(258, 'x')},
        {"before the first byte: zeros", "AB", 5, 100, std::string(5, '\0')},
        {"partly before the first byte", "AB", 4, 3, std::string("\0AB\0", 4)},
        {"overlapping run", "abc", 10, 3, "abcabcabca"},
        {"distance equal to length", "abcd", 4, 4, "abcd"},
        {"a match that ends at the window's end", pattern(32758, 12), 10, 20,
         pattern(32758, 12).substr(32738, 10)},
        {"a match that starts at the window's start", pattern(32768, 13), 10, 20,
         pattern(32768, 13).substr(32748, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeflateBuilder b;
        b.storedBlock(false, c.before);
        b.fixedHeader(true);
        b.fixedMatch(c.length, c.distance);
        b.fixedLiteral('!');
        b.fixedMatch(3, 2);
        b.fixedEnd();
        std::string want = c.before + c.want + "!";
        for (int i = 0; i < 3; i++) want.push_back(want[want.size() - 2]);
        expectInflates(b.finish(), want);
    }
}

// Length 258 has two forms: symbol 285, and symbol 284 with all five extra bits set.
TEST(Inflate, LengthOf258InBothForms) {
    DeflateBuilder b;
    b.fixedHeader(true);
    b.fixedLiteral('q');
    b.fixedSymbol(284);
    b.bits(31, 5);
    b.fixedDistanceSymbol(0);
    b.fixedMatch(258, 1);
    b.fixedEnd();
    expectInflates(b.finish(), std::string(1 + 258 + 258, 'q'));
}

// Matches copied while the sliding window and the output window wrap, long
// after the window's first pass: the ring keeps the last 32768 bytes.
TEST(Inflate, MatchesAcrossTheRingAndOutputWindow) {
    std::string want = pattern(70000, 10);
    DeflateBuilder b;
    b.storedBlock(false, want.substr(0, 65535));
    b.storedBlock(false, want.substr(65535));
    b.fixedHeader(true);
    const int matches[][2] = {{258, 32768}, {200, 1}, {3, 5000}, {100, 40}, {258, 31000}, {37, 16385}};
    for (int round = 0; round < 300; round++) {
        for (const auto& m : matches) {
            b.fixedMatch(m[0], m[1]);
            for (int i = 0; i < m[0]; i++) want.push_back(want[want.size() - m[1]]);
        }
        b.fixedLiteral(uint8_t(round));
        want.push_back(char(round));
    }
    b.fixedEnd();
    std::string check;
    ASSERT_TRUE(test::zlibInflate(b.finish(), &check) && check == want) << "the stream itself is wrong";
    expectInflates(b.finish(), want);
}

// Symbols 'a' to 'h' where they take part, then a match of the longest length
// symbol up to 264 at the nearest distance that reaches no further back than
// the literals.
std::string writeLiteralsAndMatch(DeflateBuilder& b, const std::vector<uint8_t>& lit,
                                  const std::vector<uint8_t>& dist) {
    std::string want;
    for (int c = 'a'; c <= 'h'; c++)
        if (lit[c]) {
            b.symbol(c);
            want.push_back(char(c));
        }
    int lengthSym = 0, distSym = -1;
    for (int s = 257; s < int(lit.size()) && s <= 264; s++)
        if (lit[s]) lengthSym = s;
    for (int s = 0; s < int(dist.size()) && s < int(want.size()) && s <= 3; s++)
        if (dist[s] && distSym < 0) distSym = s;
    EXPECT_TRUE(lengthSym && distSym >= 0) << "the case needs a length and a distance";
    if (!lengthSym || distSym < 0) return want;
    b.symbol(lengthSym);
    b.distanceSymbol(distSym);
    const int length = lengthSym - 254, distance = distSym + 1;
    for (int i = 0; i < length; i++) want.push_back(want[want.size() - distance]);
    b.end();
    return want;
}

TEST(Inflate, DynamicBlocks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> lit, dist;
        std::vector<CodeLengthStep> steps;  // empty: one code-length symbol per length
    };
    std::vector<Case> cases;
    cases.push_back({"HLIT 286, HDIST 30", test::completeLengths(286, test::literalsAnd({257, 258, 285})),
                     test::completeLengths(30, {0, 1, 2, 3, 29}), {}});
    {
        std::vector<int> all288, all32;
        for (int i = 0; i < 288; i++) all288.push_back(i);
        for (int i = 0; i < 32; i++) all32.push_back(i);
        cases.push_back({"HLIT 288 and HDIST 32", test::completeLengths(288, all288),
                         test::completeLengths(32, all32), {}});
    }
    {
        // Symbols 260 to 269 and distances 0 to 2 have length 0: one 18 covers
        // all thirteen, from the literal/length lengths into the distance lengths.
        Case c{"18 crossing into the distance lengths",
               test::completeLengths(270, test::literalsAnd({257, 258, 259})), {0, 0, 0, 1, 1}, {}};
        for (int i = 0; i < 260; i++) c.steps.push_back({c.lit[i]});
        c.steps.push_back({18, 13 - 11});
        c.steps.push_back({1});
        c.steps.push_back({1});
        cases.push_back(c);
    }
    {
        // Same with 17 for the last literal/length length and the first two distances.
        Case c{"17 crossing into the distance lengths",
               test::completeLengths(258, test::literalsAnd({257})), {0, 0, 1, 1}, {}};
        c.lit.push_back(0);  // HLIT 259: symbol 258 has length 0
        for (int i = 0; i < 258; i++) c.steps.push_back({c.lit[i]});
        c.steps.push_back({17, 0});
        c.steps.push_back({1});
        c.steps.push_back({1});
        cases.push_back(c);
    }
    {
        // 'a', 'b' and 256 of length 2, 257 to 260 of length 4; distances
        // 4, 4, 4, 4, 2, 1. One 16 repeats the 4 of symbol 257 six times:
        // 258 to 260 and distances 0 to 2.
        Case c{"16 crossing into the distance lengths", std::vector<uint8_t>(261, 0), {4, 4, 4, 4, 2, 1}, {}};
        c.lit['a'] = c.lit['b'] = c.lit[256] = 2;
        for (int s = 257; s <= 260; s++) c.lit[s] = 4;
        for (int i = 0; i <= 257; i++) c.steps.push_back({c.lit[i]});
        c.steps.push_back({16, 3});
        c.steps.push_back({4});
        c.steps.push_back({2});
        c.steps.push_back({1});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeflateBuilder b;
        b.dynamicHeader(true, c.lit, c.dist, c.steps);
        std::string want = writeLiteralsAndMatch(b, c.lit, c.dist);
        expectInflates(b.finish(), want);
    }
}

// A dynamic block of literals alone, with every distance length 0.
TEST(Inflate, DynamicBlockWithoutDistanceCodes) {
    DeflateBuilder b;
    b.dynamicHeader(true, test::completeLengths(257, test::literalsAnd({})), {0});
    for (char c : std::string("hgfedcba")) b.symbol(uint8_t(c));
    b.end();
    std::string check;
    ASSERT_TRUE(test::zlibInflate(b.finish(), &check) && check == "hgfedcba");
    expectInflates(b.finish(), "hgfedcba");
}

// A 16 before any length repeats length 0.
TEST(Inflate, LeadingRepeatCopiesLengthZero) {
    std::vector<uint8_t> lit = test::completeLengths(260, test::literalsAnd({257}));
    std::vector<uint8_t> dist = {1};
    std::vector<CodeLengthStep> steps = {{16, 3}, {16, 3}};  // twelve zeros: symbols 0 to 11
    for (int i = 12; i < 260; i++) steps.push_back({lit[i]});
    steps.push_back({1});
    DeflateBuilder b;
    b.dynamicHeader(true, lit, dist, steps);
    b.symbol('a');
    b.symbol(257);
    b.distanceSymbol(0);
    b.end();
    expectInflates(b.finish(), "aaaa");
}

// Blocks of every type in one entry; the fixed trees serve a fixed block that
// follows a dynamic one.
TEST(Inflate, SeveralBlockTypesInOneEntry) {
    std::string want;
    DeflateBuilder b;
    b.storedBlock(false, "stored ");
    want += "stored ";
    b.fixedHeader(false);
    for (char c : std::string("fixed ")) b.fixedLiteral(uint8_t(c));
    b.fixedMatch(6, 6);
    b.fixedEnd();
    want += "fixed fixed ";
    for (int round = 0; round < 2; round++) {
        b.dynamicHeader(false, test::completeLengths(259, test::literalsAnd({257, 258})),
                        test::completeLengths(2, {0, 1}));
        b.symbol('a' + round);
        b.symbol('h');
        b.match(4, 2);
        b.end();
        want += std::string(1, char('a' + round)) + "h" + std::string(1, char('a' + round)) + "h" +
                std::string(1, char('a' + round)) + "h";
    }
    b.fixedHeader(false);
    b.fixedMatch(3, 1);
    b.fixedEnd();
    want += "hhh";
    b.storedBlock(true, "end");
    want += "end";
    std::string check;
    ASSERT_TRUE(test::zlibInflate(b.finish(), &check) && check == want);
    expectInflates(b.finish(), want);
}

// Malformed data of every kind ends with CrcError, never a hang; what was
// produced before is still flushed.
TEST(Inflate, MalformedDataGivesCrcError) {
    for (const test::MalformedStream& c : test::malformedDeflateStreams()) {
        SCOPED_TRACE(c.name);
        RoutineOutcome got = expectResult(c.stream, c.size, ResultCode::CrcError);
        EXPECT_TRUE(got.output == c.flushed) << "flushed " << got.output.size() << " bytes";
    }
}

// Damaged streams: one byte changed at a time in streams of every block type.
// Inflate ends every one with Ok or CrcError, within the entry's size, and
// leaves no tree behind.
TEST(Inflate, DamagedStreamsEndCleanly) {
    const std::string text = test::makeData(test::DataShape::Mixed, 20000, 6);
    const std::string streams[] = {
        test::zlibDeflate(text, test::ZlibSettings{9}),
        test::zlibDeflate(text, test::ZlibSettings{6, test::ZlibStrategy::Fixed}),
        test::zlibDeflate(text.substr(0, 3000), test::ZlibSettings{0}),
    };
    uint32_t seed = 1;
    for (const std::string& stream : streams) {
        for (int round = 0; round < 60; round++) {
            std::string damaged = stream;
            seed = seed * 1103515245u + 12345u;
            const size_t at = (seed >> 8) % damaged.size();
            damaged[at] = char(damaged[at] ^ (1 + (seed >> 24) % 255));
            SCOPED_TRACE("byte " + std::to_string(at));
            RoutineOutcome got = runRoutine(inflate, inputFor(damaged, uint32_t(text.size())));
            EXPECT_TRUE(got.result == ResultCode::Ok || got.result == ResultCode::CrcError)
                << "result " << int(got.result);
            EXPECT_LE(got.output.size(), text.size() + 258);
            EXPECT_TRUE(got.slotsEmpty);
        }
    }
}

// After the final block inflate stops: the input it read ahead is given back,
// so the archive stands just past the last byte it took bits from.
TEST(Inflate, GivesBackUnreadInput) {
    struct Case {
        const char* name;
        size_t before, size;
        test::DataShape shape;
    };
    const Case cases[] = {
        {"small entry", 3, 100, test::DataShape::Text},
        {"entry across many refills", 4096, 100000, test::DataShape::Mixed},
        {"stored entry", 1, 5000, test::DataShape::Random},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = test::makeData(c.shape, c.size, 3);
        RoutineInput in;
        in.compressed = test::zlibDeflate(data, test::ZlibSettings{6});
        in.uncompressedSize = uint32_t(data.size());
        in.before = std::string(c.before, 'B');
        in.after = std::string(5000, 'A');
        // The entry claims more than its stream: the rest is read but not consumed.
        in.compressedSize = int64_t(in.compressed.size() + 3000);
        RoutineOutcome got = runRoutine(inflate, in);
        EXPECT_EQ(got.result, ResultCode::Ok);
        EXPECT_TRUE(got.output == data);
        EXPECT_EQ(got.archivePosition, c.before + in.compressed.size());
    }
}

// Failures of the input and the output, and what is left done after them.
TEST(Inflate, InputAndOutputFailures) {
    const std::string text = test::makeData(test::DataShape::Text, 200000, 4);
    {
        SCOPED_TRACE("the first fill finds the end of the file");
        RoutineInput in;
        in.compressed = "";
        in.compressedSize = 100;
        in.uncompressedSize = 10;
        RoutineOutcome got = runRoutine(inflate, in);
        EXPECT_EQ(got.result, ResultCode::EndOfFile);
        EXPECT_EQ(got.archivePosition, 0u);  // nothing given back
        EXPECT_TRUE(got.slotsEmpty);
    }
    {
        SCOPED_TRACE("a refill finds the end of the file");
        RoutineInput in;
        in.compressed = test::zlibDeflate(text, test::ZlibSettings{6});
        in.uncompressedSize = uint32_t(text.size());
        in.compressedSize = int64_t(in.compressed.size());
        in.compressed.resize(10000);
        RoutineOutcome got = runRoutine(inflate, in);
        EXPECT_EQ(got.result, ResultCode::EndOfFile);
        EXPECT_TRUE(got.slotsEmpty);
        EXPECT_GT(got.output.size(), 10000u);  // what was decoded before is flushed
        EXPECT_TRUE(text.compare(0, got.output.size(), got.output) == 0);
    }
    {
        SCOPED_TRACE("the output file cannot be written");
        RoutineInput in;
        in.compressed = test::zlibDeflate(text, test::ZlibSettings{6});
        in.uncompressedSize = uint32_t(text.size());
        in.outputFails = true;
        RoutineOutcome got = runRoutine(inflate, in);
        EXPECT_EQ(got.result, ResultCode::WriteError);
        EXPECT_TRUE(got.slotsEmpty);
    }
}

// Runs the stream with the shared event recorder as the callback; `setUp`
// sets the recorder's stop rules.
RoutineOutcome runRecorded(const std::string& stream, uint32_t size,
                           const std::function<void(test::EventRecorder&)>& setUp = {}) {
    test::recorder().reset();
    if (setUp) setUp(test::recorder());
    RoutineInput in = inputFor(stream, size);
    in.callback = test::recordingCallback;
    return runRoutine(inflate, in);
}

TEST(Inflate, ProgressAndCancel) {
    const std::string data = test::makeData(test::DataShape::Text, 500000, 5);
    const std::string stream = test::zlibDeflate(data, test::ZlibSettings{6});
    const uint32_t size = uint32_t(data.size());
    {
        SCOPED_TRACE("a whole entry");
        RoutineOutcome got = runRecorded(stream, size);
        EXPECT_EQ(got.result, ResultCode::Ok);
        const auto& ev = test::recorder().events;
        ASSERT_GE(ev.size(), 3u);
        EXPECT_EQ(ev.front().kind, test::EventKind::Begin);
        EXPECT_EQ(ev.front().detail, 0);
        // About one event per 5000 bytes (1 percent), in rising order, ending with 100.
        std::vector<int> percents = test::recorder().percents();
        EXPECT_EQ(percents.size(), ev.size() - 1);
        EXPECT_GE(percents.size(), 90u);
        EXPECT_LE(percents.size(), 110u);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
    }
    {
        SCOPED_TRACE("cancel at the tenth percent event");
        int seen = 0;
        RoutineOutcome got = runRecorded(stream, size, [&](test::EventRecorder& r) {
            r.hook = [&](const test::RecordedEvent& e) {
                return e.kind == test::EventKind::Percent && ++seen == 10 ? test::Answer::Stop : test::Answer::GoOn;
            };
        });
        EXPECT_EQ(got.result, ResultCode::Aborted);
        EXPECT_TRUE(got.slotsEmpty);
        std::vector<int> percents = test::recorder().percents();
        ASSERT_EQ(percents.size(), 11u);  // the last is the final 100 percent
        EXPECT_EQ(percents.back(), 100);
        // The bytes produced so far are flushed, and no more than about a tenth.
        EXPECT_GE(got.output.size(), 10u * 5000);
        EXPECT_LT(got.output.size(), 12u * 5000);
        EXPECT_TRUE(data.compare(0, got.output.size(), got.output) == 0);
    }
    {
        SCOPED_TRACE("cancel at the beginning of the entry");
        RoutineOutcome got = runRecorded(stream, size, [](test::EventRecorder& r) { r.stopAt(1); });
        EXPECT_EQ(got.result, ResultCode::Aborted);
        // The stop shows at the first report, after the first literal.
        EXPECT_EQ(test::recorder().events.size(), 3u);
        EXPECT_EQ(got.output.size(), 1u);
    }
    {
        SCOPED_TRACE("cancel at the final report of a whole entry");
        RoutineOutcome got = runRecorded(stream, size, [](test::EventRecorder& r) {
            r.hook = [](const test::RecordedEvent& e) {
                return e.kind == test::EventKind::Percent && e.percent == 100 ? test::Answer::Stop : test::Answer::GoOn;
            };
        });
        EXPECT_EQ(got.result, ResultCode::Aborted);
        EXPECT_TRUE(got.output == data);
    }
    test::recorder().reset();
}

// Stored blocks of 65535 bytes each use up more than a whole progress step:
// every one of them is followed by a report.
TEST(Inflate, LongStoredBlocksReportProgress) {
    std::string data = pattern(4 * 65535, 11);
    DeflateBuilder b;
    for (int i = 0; i < 4; i++) b.storedBlock(i == 3, data.substr(size_t(i) * 65535, 65535));
    RoutineOutcome got = runRecorded(b.finish(), uint32_t(data.size()));
    EXPECT_EQ(got.result, ResultCode::Ok);
    // One report per block as its length is counted, then the final 100 percent.
    EXPECT_EQ(test::recorder().percents(), (std::vector<int>{25, 50, 75, 100, 100}));
    test::recorder().reset();
}

// An entry's size is an unsigned 32-bit count: one of 2 GiB or more is not
// taken as negative. Output short of the size is no error here.
TEST(Inflate, SizesFromTwoGiBOn) {
    DeflateBuilder b;
    b.fixedHeader(true);
    b.fixedLiteral('a');
    b.fixedMatch(258, 1);
    b.fixedEnd();
    RoutineOutcome got = expectResult(b.finish(), 0xC0000000u, ResultCode::Ok);
    EXPECT_EQ(got.output, std::string(259, 'a'));
}

}  // namespace
}  // namespace ombrex

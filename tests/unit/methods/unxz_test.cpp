// XZ (method 95): files made by the xz tool in every shape it writes (presets,
// each check type, the branch and delta filters, several blocks and streams,
// stored chunks, small dictionaries, literal and position settings); filters
// and forms we do not read refused with their reason; damaged and cut files;
// progress and cancel.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/crc32.h"
#include "methods/method_refusal.h"
#include "methods/method_table.h"
#include "methods/methods.h"
#include "methods/stream_state.h"
#include "tests/support/byte_codec_oracle.h"
#include "tests/support/command_runner.h"
#include "tests/support/damaged_streams.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/routine_run.h"

namespace ombrex {
namespace {

#ifndef _WIN32

test::RoutineOutcome runUnxz(const std::string& compressed, size_t size, ProgressCallback callback = nullptr) {
    test::RoutineInput input;
    input.compressed = compressed;
    input.uncompressedSize = uint32_t(size);
    input.after = "PK\3\4 the next entry";
    input.callback = callback;
    return test::runRoutine([](DecodeContext& c) { return runMethod(c, 95); }, input);
}

void expectDecodes(const std::string& compressed, const std::string& data) {
    test::RoutineOutcome got = runUnxz(compressed, data.size());
    ASSERT_EQ(got.result, ResultCode::Ok);
    ASSERT_EQ(got.output.size(), data.size());
    ASSERT_TRUE(got.output == data) << "contents differ";
    EXPECT_EQ(got.archivePosition, compressed.size());
}

// The first megabyte of this test program: machine code for the branch filters.
std::string programBytes() {
    std::ifstream f("/proc/self/exe", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return bytes.substr(0, 1 << 20);
}

void putLe32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}
uint32_t crcOfRange(const std::string& s, size_t at, size_t n) {
    return ~crc32Update(reinterpret_cast<const uint8_t*>(s.data() + at), uint32_t(n), 0xFFFFFFFF);
}
// Sets the check type in the stream header and footer of a one-stream file
// and mends both CRCs.
void setCheckType(std::string& xz, uint8_t type) {
    xz[7] = char(type);
    putLe32(xz, 8, crcOfRange(xz, 6, 2));
    const size_t footer = xz.size() - 12;
    xz[footer + 9] = char(type);
    putLe32(xz, footer, crcOfRange(xz, footer + 4, 6));
}

class Unxz : public testing::Test {
protected:
    void SetUp() override {
        if (!test::haveTool("xz")) GTEST_SKIP() << "xz is not installed";
    }
};

TEST_F(Unxz, ToolFilesDecodeByteExact) {
    struct Case {
        const char* options;
        test::DataShape shape;
        size_t size;
    };
    using S = test::DataShape;
    const Case cases[] = {
        {"-0", S::Mixed, 300000},
        {"-6", S::Mixed, 300000},
        {"-9e", S::FarRepeat, 400000},
        {"-6", S::Random, 0},
        {"-6", S::Text, 1},
        // Several LZMA chunks, each after the first going on with the state.
        {"-6", S::Text, 3000000},
        // Incompressible: stored chunks between LZMA chunks.
        {"-6", S::Random, 200000},
        {"-6", S::Mixed, 150000},
        {"--check=none", S::Text, 100000},
        {"--check=crc32", S::Text, 100000},
        {"--check=crc64", S::Text, 100000},
        {"--check=sha256", S::Text, 100000},
        // Several blocks, each with its own dictionary reset.
        {"--block-size=40000", S::Mixed, 200000},
        // A dictionary smaller than the data: the window wraps.
        {"--lzma2=preset=6,dict=4KiB", S::Mixed, 300000},
        {"--lzma2=preset=6,dict=65536", S::FarRepeat, 300000},
        {"--lzma2=lc=0,lp=4,pb=4", S::Records, 200000},
        {"--lzma2=lc=4,lp=0,pb=0", S::Text, 200000},
        {"--lzma2=lc=1,lp=3,pb=3", S::Mixed, 200000},
        {"--delta=dist=1 --lzma2", S::Records, 100000},
        {"--delta=dist=4 --lzma2", S::Records, 100000},
        {"--delta=dist=256 --lzma2", S::Mixed, 100000},
        {"--x86 --lzma2", S::Mixed, 100001},
        {"--arm --lzma2", S::Mixed, 100002},
        {"--arm64 --lzma2", S::Mixed, 100003},
        {"--delta=dist=3 --x86 --lzma2=preset=1", S::Records, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + test::shapeName(c.shape) + " " + std::to_string(c.size));
        const std::string data = test::makeData(c.shape, c.size, uint32_t(c.size));
        const std::string xz = test::xzCompress(data, c.options);
        ASSERT_FALSE(xz.empty());
        expectDecodes(xz, data);
        if (HasFatalFailure()) return;
    }
    // Machine code, where the branch converters change many instructions.
    const std::string code = programBytes();
    for (const char* options : {"--x86 --lzma2", "--x86=start=4096 --lzma2", "--arm --lzma2", "--arm64 --lzma2",
                                "--arm64=start=8192 --lzma2 --block-size=300000"}) {
        SCOPED_TRACE(std::string("program ") + options);
        expectDecodes(test::xzCompress(code, options), code);
    }
}

TEST_F(Unxz, SeveralStreamsWithPaddingDecodeAsOne) {
    const std::string a = test::makeData(test::DataShape::Text, 70000, 1);
    const std::string b = test::makeData(test::DataShape::Records, 50000, 2);
    const std::string xa = test::xzCompress(a, "--check=crc32");
    const std::string xb = test::xzCompress(b, "--check=sha256 --x86 --lzma2");
    const std::string empty = test::xzCompress("", "");
    const std::string zeros4(4, '\0');
    expectDecodes(xa + xb, a + b);
    expectDecodes(xa + zeros4 + empty + zeros4 + zeros4 + xb + zeros4, a + b);
    expectDecodes(empty + xa, a);

    // Padding not in fours, or anything but another stream after one, is damage.
    for (const std::string& bad : {xa + std::string(3, '\0'), xa + "PK\5\6", xa + zeros4 + xb.substr(0, 13)}) {
        test::RoutineOutcome got = runUnxz(bad, a.size());
        EXPECT_EQ(got.result, ResultCode::CrcError);
    }
}

TEST_F(Unxz, SizesThatDisagreeWithTheFileFail) {
    const std::string data = test::makeData(test::DataShape::Text, 20000, 5);
    const std::string xz = test::xzCompress(data, "-6");
    for (size_t size : {data.size() + 1, data.size() - 1, size_t(0)}) {
        SCOPED_TRACE(size);
        test::RoutineOutcome got = runUnxz(xz, size);
        EXPECT_EQ(got.result, ResultCode::CrcError);
        EXPECT_LE(got.output.size(), size);
    }
}

TEST_F(Unxz, FormsItDoesNotReadAreRefusedWithTheirReason) {
    const std::string data = test::makeData(test::DataShape::Mixed, 30000, 3);
    struct Case {
        const char* name;
        std::string xz;
        uint64_t size;
        Refusal why;
        uint64_t declared;
    };
    std::vector<Case> cases = {
        {"PowerPC", test::xzCompress(data, "--powerpc --lzma2"), data.size(), Refusal::UnknownFilter, 0x05},
        {"IA-64", test::xzCompress(data, "--ia64 --lzma2"), data.size(), Refusal::UnknownFilter, 0x06},
        {"ARM-Thumb", test::xzCompress(data, "--armthumb --lzma2"), data.size(), Refusal::UnknownFilter, 0x08},
        {"SPARC", test::xzCompress(data, "--sparc --lzma2"), data.size(), Refusal::UnknownFilter, 0x09},
    };
    // Stream flags of a later version of the format.
    std::string later = test::xzCompress(data, "");
    later[6] = 1;
    putLe32(later, 8, crcOfRange(later, 6, 2));
    cases.push_back({"stream flags", later, data.size(), Refusal::UnknownVersion, 0});
    // A dictionary of 4 GiB for an entry of 512 MiB.
    std::string large = test::xzCompress(data, "");
    ASSERT_EQ(uint8_t(large[12]), 2);  // a 12-byte block header: size, flags, LZMA2's id, size and properties
    large[16] = 40;
    putLe32(large, 20, crcOfRange(large, 12, 8));
    cases.push_back({"dictionary", large, 0x20000000, Refusal::DictionaryTooLarge, 0x20000000});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.xz.empty());
        test::recorder().reset();
        test::RoutineInput input;
        input.compressed = c.xz;
        input.uncompressedSize = uint32_t(c.size);
        input.callback = test::recordingCallback;
        test::RoutineOutcome got = test::runRoutine([](DecodeContext& c) { return runMethod(c, 95); }, input);
        EXPECT_EQ(got.result, ResultCode::Skipped);
        EXPECT_EQ(got.refusal.why, c.why);
        EXPECT_EQ(got.refusal.method, 95);
        EXPECT_EQ(got.refusal.declared, c.declared);
        if (c.why == Refusal::UnknownFilter) {
            EXPECT_STREQ(xzFilterName(c.declared), c.name);
        }
        EXPECT_TRUE(test::recorder().events.empty());
    }
}

TEST_F(Unxz, CheckTypesWithoutAnAlgorithmArePassedOver) {
    const std::string data = test::makeData(test::DataShape::Text, 40000, 4);
    // CRC-32's four bytes read as check type 2, CRC-64's eight as 5, SHA-256's 32 as 11.
    const struct {
        const char* check;
        uint8_t type;
    } cases[] = {{"crc32", 2}, {"crc64", 5}, {"sha256", 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        std::string xz = test::xzCompress(data, std::string("--check=") + c.check);
        setCheckType(xz, c.type);
        expectDecodes(xz, data);
    }
}

TEST_F(Unxz, DamagedAndCutFilesEndInCrcError) {
    // Two streams: the first of two blocks with filters and a CRC-64, the
    // second with SHA-256, so that every structure is hit.
    const std::string a = test::makeData(test::DataShape::Mixed, 3000, 11);
    const std::string b = test::makeData(test::DataShape::Text, 2000, 12);
    const std::string xz = test::xzCompress(a, "--block-size=1500 --delta=dist=2 --x86 --lzma2") +
                           std::string(4, '\0') + test::xzCompress(b, "--check=sha256");
    test::expectDamageRefused(unxz, xz, a + b);
    // A file of CRC-32 checks, damaged only in its LZMA2 data: the check catches what the decoder does not.
    const std::string c = test::makeData(test::DataShape::Random, 4000, 13);
    test::expectDamageRefused(unxz, test::xzCompress(c, "--check=crc32 -0"), c, 24, 400);
}

TEST_F(Unxz, ProgressRisesToHundredAndCancelStops) {
    const std::string data = test::makeData(test::DataShape::Text, 600000, 9);
    const std::string xz = test::xzCompress(data, "--block-size=100000 --x86 --lzma2");
    test::recorder().reset();
    test::RoutineOutcome got = runUnxz(xz, data.size(), test::recordingCallback);
    ASSERT_EQ(got.result, ResultCode::Ok);
    EXPECT_TRUE(test::steadyPercents(test::recorder().percents(), 5));

    test::recorder().reset();
    test::recorder().stopAt(3);
    got = runUnxz(xz, data.size(), test::recordingCallback);
    EXPECT_EQ(got.result, ResultCode::Aborted);
    EXPECT_LT(got.output.size(), data.size());
}

// A later block, or a later stream, may ask for a larger window than the
// first block: the count is the most any block may take, short of a refusal.
TEST_F(Unxz, MemoryCountsTheLargestWindowABlockMayAskFor) {
    const std::string data = test::makeData(test::DataShape::Text, 200000, 6);
    const std::string small = test::xzCompress(data, "--lzma2=preset=6,dict=64KiB");
    const std::string big = test::xzCompress(data, "-9");
    auto memory = [](const std::string& xz, uint64_t size) {
        return unxzMemory(reinterpret_cast<const uint8_t*>(xz.data()), 64, size);
    };
    const uint64_t fixed = memory(small, 1) - 1;
    EXPECT_GT(fixed, 0u);
    EXPECT_EQ(memory(small, 100000000) - fixed, 100000000u);
    EXPECT_EQ(memory(big, 100000000) - fixed, 100000000u);
    // The window is never larger than the entry, nor than a window the
    // routine takes.
    EXPECT_EQ(memory(big, 1000) - fixed, 1000u);
    EXPECT_EQ(memory(small, uint64_t(1) << 40) - fixed, maxWindowBytes);
    std::string damaged = small;
    damaged[7] ^= 1;
    EXPECT_EQ(memory(damaged, 1000), 0u);
}

#endif

}  // namespace
}  // namespace ombrex

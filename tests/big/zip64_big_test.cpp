// Archives beyond 4 GiB, made at test time: slow and large, so they run only
// when OMBREX_BIG_TESTS=1 is set and the disk has room. A file of 4.5 GiB
// (sparse, with marked bytes on both sides of 4 GiB and at its end) and a
// small one, packed by ombrex deflated and stored, then tested by unzip, 7-Zip
// and Python's zipfile and extracted by ombrex; and an archive beyond 4 GiB
// made by Info-ZIP zip, extracted by ombrex and copied by ombrex pack. Files are compared by streamed
// SHA-256 digests. Each step prints its time. And a BZip2 entry whose
// compressed data passes 4 GiB (one bzip2 stream of many blocks of random
// data), tested by ombrex and 7-Zip.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/crc32.h"
#include "tests/support/byte_codec_oracle.h"
#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"
#include "tests/support/random_bytes.h"
#include "tests/support/zip_records.h"

namespace fs = std::filesystem;

namespace ombrex {
namespace {

using test::runCommand;
using test::shellQuote;

const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";
constexpr uint64_t bigSize = 4608ull << 20;  // 4.5 GiB
constexpr uint64_t roomNeeded = 15ull << 30;

// The SHA-256 of a file, read by sha256sum in a stream.
std::string digestOf(const std::string& path) {
    auto r = runCommand("sha256sum " + shellQuote(path));
    return r.status == 0 ? r.output.substr(0, 64) : "sha256sum failed: " + r.output;
}

// Runs command, prints its time under label, and gives what it printed.
test::CommandResult timed(const std::string& label, const std::string& command) {
    auto begin = std::chrono::steady_clock::now();
    auto r = runCommand(command + " 2>&1");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("  %-48s %7.1f s\n", label.c_str(), seconds);
    std::fflush(stdout);
    return r;
}

class BigArchive : public ::testing::Test {
protected:
    void SetUp() override {
        const char* wanted = std::getenv("OMBREX_BIG_TESTS");
        if (!wanted || std::string(wanted) != "1") GTEST_SKIP() << "set OMBREX_BIG_TESTS=1 to run (slow, 15 GiB of disk)";
        for (const char* tool : {"unzip", "7z", "python3", "zip", "sha256sum"})
            if (!test::haveTool(tool)) GTEST_SKIP() << tool << " not installed";
        dir = test::scratchDir("big");
        std::error_code ec;
        fs::space_info space = fs::space(dir, ec);
        if (ec || space.available < roomNeeded)
            GTEST_SKIP() << "under 15 GiB free beside " << dir << " (" << (space.available >> 30) << " GiB)";
        big = dir + "/big.bin";
        {
            std::ofstream out(big, std::ios::binary);
        }
        fs::resize_file(big, bigSize);
        // Marks where a 32-bit size or offset would wrap, and at the end.
        std::fstream f(big, std::ios::binary | std::ios::in | std::ios::out);
        for (uint64_t at : {uint64_t(0), uint64_t(0xFFFFFFFFull - 7), uint64_t(0x100000000ull + 12345), bigSize - 16}) {
            f.seekp(std::streamoff(at));
            f << "mark " << std::hex << at;
        }
        f.close();
        test::writeFile(dir + "/small.txt", "the small one, after the big one\n");
        bigDigest = digestOf(big);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }

    // Every peer tests archive and lists both names; ombrex tests it and
    // extracts both files as they were.
    void expectEveryReaderAgrees(const std::string& archive) {
        const std::string a = shellQuote(archive);
        auto u = timed("unzip -t", "unzip -t " + a);
        EXPECT_EQ(u.status, 0) << u.output;
        EXPECT_NE(u.output.find("testing: big.bin                  OK"), std::string::npos) << u.output;
        EXPECT_NE(u.output.find("testing: small.txt                OK"), std::string::npos) << u.output;
        auto s = timed("7z t", "7z t " + a);
        EXPECT_EQ(s.status, 0) << s.output;
        EXPECT_NE(s.output.find("Files: 2"), std::string::npos) << s.output;
        auto l = runCommand("7z l -slt " + a);
        EXPECT_NE(l.output.find("Path = big.bin\nFolder = -\nSize = " + std::to_string(bigSize)), std::string::npos)
            << l.output;
        auto py = timed("python3 zipfile testzip",
                        "python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                        "print(z.testzip(), [(i.filename, i.file_size) for i in z.infolist()])\" " + a);
        EXPECT_EQ(py.output, "None [('big.bin', " + std::to_string(bigSize) + "), ('small.txt', 33)]\n");
        auto t = timed("ombrex test", shellQuote(binary) + " test -q " + a);
        EXPECT_EQ(t.status, 0) << t.output;
        auto listed = runCommand(shellQuote(binary) + " list " + a);
        EXPECT_NE(listed.output.find("big.bin"), std::string::npos) << listed.output;
        std::string out = dir + "/out";
        auto x = timed("ombrex extract", shellQuote(binary) + " extract -q " + a + " -d " + shellQuote(out));
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(fs::file_size(out + "/big.bin"), bigSize);
        EXPECT_EQ(digestOf(out + "/big.bin"), bigDigest);
        EXPECT_EQ(test::readFile(out + "/small.txt"), test::readFile(dir + "/small.txt"));
        fs::remove_all(out);
    }

    std::string dir, big, bigDigest;
};

TEST_F(BigArchive, OmbrexPacksAFileOver4GiBThatEveryReaderReads) {
    struct Case {
        const char* method;
        bool archiveOver4GiB;  // stored: the small file's offset is beyond 4 GiB too
    } cases[] = {{"deflate", false}, {"store", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::printf("ombrex pack --method %s, 4.5 GiB and a small file:\n", c.method);
        std::string archive = dir + "/big-" + c.method + ".zip";
        auto p = timed("ombrex pack (peak resident size below)",
                       "cd " + shellQuote(dir) + " && /usr/bin/time -f 'peak %M KiB' " + shellQuote(binary) +
                           " pack -q --stub none --method " + c.method + " -o " + shellQuote(archive) +
                           " big.bin small.txt");
        ASSERT_EQ(p.status, 0) << p.output;
        std::printf("  %s", p.output.c_str());
        EXPECT_EQ(fs::file_size(archive) > 0xFFFFFFFFull, c.archiveOver4GiB);
        expectEveryReaderAgrees(archive);
        fs::remove(archive);
    }
}

TEST_F(BigArchive, OmbrexExtractsAnArchiveOver4GiBThatZipMade) {
    std::printf("zip -0, 4.5 GiB and a small file:\n");
    std::string archive = dir + "/peer.zip";
    auto z = timed("zip -0", "cd " + shellQuote(dir) + " && zip -q -0 " + shellQuote(archive) + " big.bin small.txt");
    ASSERT_EQ(z.status, 0) << z.output;
    EXPECT_GT(fs::file_size(archive), 0xFFFFFFFFull);
    expectEveryReaderAgrees(archive);
    // ombrex pack copies its entries as they are, in blocks.
    std::string copy = dir + "/copy.zip";
    auto p = timed("ombrex pack peer.zip (peak resident size below)",
                   "/usr/bin/time -f 'peak %M KiB' " + shellQuote(binary) + " pack -q --stub none -o " +
                       shellQuote(copy) + " " + shellQuote(archive));
    ASSERT_EQ(p.status, 0) << p.output;
    std::printf("  %s", p.output.c_str());
    fs::remove(archive);
    EXPECT_GT(fs::file_size(copy), 0xFFFFFFFFull);
    expectEveryReaderAgrees(copy);
}

TEST(BigCompressed, ABZip2EntryWhoseDataPasses4GiBTestsClean) {
    const char* wanted = std::getenv("OMBREX_BIG_TESTS");
    if (!wanted || std::string(wanted) != "1") GTEST_SKIP() << "set OMBREX_BIG_TESTS=1 to run (slow, 5 GiB of disk)";
    for (const char* tool : {"7z"})
        if (!test::haveTool(tool)) GTEST_SKIP() << tool << " not installed";
    const std::string dir = test::scratchDir("bigbz2");
    std::error_code ec;
    if (fs::space(dir, ec).available < (uint64_t(6) << 30)) GTEST_SKIP() << "under 6 GiB free beside " << dir;

    // One stream whose blocks are one block of random bytes (which bzip2
    // cannot shrink) over and over: the block's bits, from its mark to the
    // stream's end mark, repeated at every bit offset they fall on, and the
    // stream's CRC over the repeated block CRCs.
    const std::string block = test::randomBytes(899000, 21);
    const std::string stream = test::bzip2Compress(block, 9);
    ASSERT_GT(stream.size(), 100u);
    auto bitAt = [&](uint64_t i) { return (uint8_t(stream[size_t(i / 8)]) >> (7 - i % 8)) & 1; };
    auto bitsAt = [&](uint64_t i, int n) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v = (v << 1) | bitAt(i + uint64_t(k));
        return v;
    };
    uint64_t endMark = 0;  // where the end mark begins: the stream ends 0 to 7 bits after it and the CRC
    for (int pad = 0; pad < 8 && !endMark; ++pad) {
        const uint64_t at = uint64_t(stream.size()) * 8 - uint64_t(pad) - 80;
        if (bitsAt(at, 48) == 0x177245385090ull) endMark = at;
    }
    ASSERT_NE(endMark, 0u) << "no end mark";
    const uint64_t blockBits = endMark - 32;
    const uint32_t blockCrc = uint32_t(bitsAt(32 + 48, 32));
    const uint64_t copies = ((uint64_t(4) << 30) + (uint64_t(16) << 20)) * 8 / blockBits + 1;
    // The block's bits shifted to each of the 8 offsets a copy can start at.
    std::vector<std::string> shifted(8);
    for (int o = 0; o < 8; ++o) {
        std::string& b = shifted[size_t(o)];
        b.assign(size_t((uint64_t(o) + blockBits + 7) / 8), '\0');
        for (uint64_t i = 0; i < blockBits; ++i)
            if (bitAt(32 + i)) b[size_t((uint64_t(o) + i) / 8)] |= char(0x80 >> ((uint64_t(o) + i) % 8));
    }
    uint32_t crc = 0xFFFFFFFF, combined = 0;
    for (uint64_t i = 0; i < copies; ++i) {
        crc = crc32Update(reinterpret_cast<const uint8_t*>(block.data()), uint32_t(block.size()), crc);
        combined = ((combined << 1) | (combined >> 31)) ^ blockCrc;
    }
    const uint64_t dataBits = 32 + copies * blockBits + 80;
    const test::Zip64Entry e{"big.bin", 12, 0, crc ^ 0xFFFFFFFF, (dataBits + 7) / 8, copies * block.size(), 0};

    const std::string archive = dir + "/bzip2.zip";
    auto begin = std::chrono::steady_clock::now();
    {
        std::ofstream out(archive, std::ios::binary);
        const std::string local = test::zip64LocalHeader(e);
        out << local << stream.substr(0, 4);
        uint8_t partial = 0;  // the bits of the last byte begun, at the top
        uint64_t at = 0;      // bits written after the header, mod 8 gives the offset
        auto putBits = [&](const std::string& bytes, uint64_t bits) {
            const int o = int(at % 8);
            const size_t whole = size_t((uint64_t(o) + bits) / 8);
            if (whole > 0) {
                out.put(char(partial | uint8_t(bytes[0])));
                out.write(bytes.data() + 1, std::streamsize(whole - 1));
            }
            const uint8_t last = (uint64_t(o) + bits) % 8 ? uint8_t(bytes[whole]) : 0;
            partial = whole > 0 ? last : uint8_t(partial | last);
            at += bits;
        };
        for (uint64_t i = 0; i < copies; ++i) putBits(shifted[size_t(at % 8)], blockBits);
        std::string tail(11, '\0');  // end mark, stream CRC: 80 bits at the current offset
        const uint64_t mark = 0x177245385090ull;
        const int o = int(at % 8);
        for (int k = 0; k < 80; ++k) {
            const uint32_t bit = k < 48 ? uint32_t(mark >> (47 - k)) & 1 : (combined >> (79 - k)) & 1;
            if (bit) tail[size_t((o + k) / 8)] |= char(0x80 >> ((o + k) % 8));
        }
        tail[0] = char(uint8_t(tail[0]) | partial);
        out.write(tail.data(), std::streamsize((o + 80 + 7) / 8));
        const std::string central = test::zip64CentralHeader(e);
        out << central << test::zip64EndRecords(1, central.size(), local.size() + e.compressedSize);
        ASSERT_TRUE(out.good());
    }
    std::printf("  %-48s %7.1f s\n", "made a BZip2 entry of 4 GiB and more",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    ASSERT_GT(e.compressedSize, 0xFFFFFFFFull);
    auto t = timed("ombrex test", shellQuote(binary) + " test -q " + shellQuote(archive));
    EXPECT_EQ(t.status, 0) << t.output;
    auto s = timed("7z t", "7z t " + shellQuote(archive));
    EXPECT_EQ(s.status, 0) << s.output;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace ombrex

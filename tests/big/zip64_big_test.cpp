// Archives beyond 4 GiB, made at test time: slow and large, so they run only
// when OMBREX_BIG_TESTS=1 is set and the disk has room. A file of 4.5 GiB
// (sparse, with marked bytes on both sides of 4 GiB and at its end) and a
// small one, packed by ombrex deflated and stored, then tested by unzip, 7-Zip
// and Python's zipfile and extracted by ombrex; and an archive beyond 4 GiB
// made by Info-ZIP zip, extracted by ombrex and copied by ombrex pack. Files are compared by streamed
// SHA-256 digests. Each step prints its time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"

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

}  // namespace
}  // namespace ombrex

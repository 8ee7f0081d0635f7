// Deflate64, BZip2, LZMA and PPMd entries written by other tools, extracted through the
// driver and compared by SHA-256 with what they hold: the archives of
// tests/data/methods (7-Zip and Python's zipfile, made by its make.sh), those
// of the shared peer suite, and, where the tools are installed, archives that
// 7-Zip and Python write at test time at several levels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "tests/support/command_runner.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "tests/support/sha256.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;

struct Expected {
    std::string entry;   // stored name, '/' between folders
    size_t size;
    std::string sha256;
};

std::vector<std::vector<std::string>> readTable(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// Extracts the whole archive into a fresh folder and compares every expected
// file; a folder name ends the entry's path with '/'.
void expectExtracted(const std::string& archive, const char* key, const std::vector<Expected>& want) {
    SCOPED_TRACE(archive);
    ASSERT_FALSE(want.empty());
    const std::string out = test::scratchDir("methods-out");
    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    ResultCode run = test::extract(opened, out.c_str(), key, test::Options().stored().replace(),
                                    nullptr);
    ignore(catalogueClose(&opened, true));
    EXPECT_EQ(run, ResultCode::Ok);
    for (const Expected& e : want) {
        SCOPED_TRACE(e.entry);
        // Stored names are UTF-8 here; the narrow file calls of Windows would
        // read them in the ANSI code page.
        const fs::path path = fs::path(out) / fs::u8path(e.entry);
        ASSERT_TRUE(fs::exists(path));
        std::ifstream in(path, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(data.size(), e.size);
        EXPECT_EQ(test::sha256Hex(data), e.sha256);
    }
}

std::string sourceDir() { return std::string(OMBREX_SOURCE_DIR); }

// Every archive of a folder of tests/data that its MANIFEST.tsv lists, extracted byte-exact.
void expectManifestExtracted(const char* folder, size_t least) {
    std::string dir = sourceDir() + "/tests/data/" + folder;
#ifdef _WIN32
    if (dir[0] == '/') dir = "Z:" + dir;
#endif
    std::map<std::string, std::vector<Expected>> archives;
    for (const auto& f : readTable(dir + "/MANIFEST.tsv")) {
        ASSERT_EQ(f.size(), 6u);
        archives[f[0]].push_back({f[1], size_t(std::stoull(f[3])), f[5]});
    }
    ASSERT_GE(archives.size(), least);
    for (const auto& [name, want] : archives) {
        expectExtracted(dir + "/" + name, "secret", want);
    }
}

TEST(PeerMethods, CommittedArchivesOfSevenZipAndPython) { expectManifestExtracted("methods", 7); }

// Go's archive/zip with klauspost's zstd: every level, method 20 too, and an
// empty entry of no frame at all.
TEST(PeerMethods, CommittedZstandardArchiveOfGo) { expectManifestExtracted("zstd", 1); }

TEST(PeerMethods, PeerSuiteArchives) {
    const std::string fixtures = test::fixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "the shared fixtures are not beside the project";
    const std::string suite = fixtures + "/../peer-suite";
    const char* names[] = {
        "test_read_format_zip_bzip2.zipx",        "test_read_format_zip_bzip2_multi.zipx",
        "test_read_format_zip_lzma.zipx",         "test_read_format_zip_lzma_multi.zipx",
        "test_read_format_zip_lzma_stream_end.zipx", "test_read_format_zip_ppmd8.zipx",
        "test_read_format_zip_ppmd8_multi.zipx",
    };
    std::map<std::string, std::vector<Expected>> rows;
    for (const auto& f : readTable(suite + "/MANIFEST.tsv")) {
        if (f.size() < 6 || f[5] == "-") continue;
        rows[f[0]].push_back({f[1], size_t(std::stoull(f[4])), f[5]});
    }
    for (const char* name : names) expectExtracted(suite + "/archives/" + name, nullptr, rows[std::string("archives/") + name]);
    // PPMd under WinZip AES.
    const std::pair<const char*, const char*> encrypted[] = {
        {"test_read_format_zip_ppmd8_aes256_streaming.zipx", "test_password_zipx"},
        {"test_read_format_zip_winzip_aes256_large_ppmd.zip", "password"},
    };
    for (const auto& [name, key] : encrypted) expectExtracted(suite + "/archives/" + name, key, rows[std::string("archives/") + name]);
    // Archives made to crash PPMd readers fail cleanly.
    for (const char* name : {"test_read_format_zip_ppmd8_crash_1.zipx", "test_read_format_zip_ppmd8_crash_2.zipx"}) {
        SCOPED_TRACE(name);
        const std::string out = test::scratchDir("methods-out");
        const std::string path = suite + "/archives/" + name;
        if (catalogueOpen(&opened, path.c_str()) != ResultCode::Ok) continue;
        EXPECT_NE(test::extract(opened, out.c_str(), nullptr, test::Options().stored(), nullptr), ResultCode::Ok);
        ignore(catalogueClose(&opened, true));
    }
}

#ifndef _WIN32
// Blocks of random bytes repeated at distances beyond Deflate's 32768 and with
// matches beyond its 258 bytes: what only Deflate64 codes.
std::string farBeyondDeflate() {
    const std::string block = test::makeData(test::DataShape::Random, 50000, 7);
    std::string out = block + block + block.substr(0, 20000);
    out += test::makeData(test::DataShape::Random, 40000, 8);
    return out + out.substr(out.size() - 60000);
}

// 7-Zip at its levels and Python's zipfile at its, over a folder of text,
// binary, runs and an empty file.
TEST(PeerMethods, ArchivesWrittenNowBySevenZipAndPython) {
    if (!test::haveTool("7z") || !test::haveTool("python3")) GTEST_SKIP() << "7z or python3 is not installed";
    const std::string dir = test::scratchDir("methods-peers");
    const std::string source = dir + "/src";
    fs::create_directories(source + "/sub");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.txt", test::makeData(test::DataShape::Text, 300000, 1)},
        {"sub/runs.bin", test::makeData(test::DataShape::Runs, 70000, 2)},
        {"sub/mixed.bin", test::makeData(test::DataShape::Mixed, 1100000, 3)},
        {"far.bin", test::makeData(test::DataShape::FarRepeat, 100000, 5)},
        {"far64.bin", farBeyondDeflate()},
        {"empty.txt", ""},
    };
    std::vector<Expected> want;
    for (const auto& [name, data] : files) {
        test::writeFile(source + "/" + name, data);
        want.push_back({name, data.size(), test::sha256Hex(data)});
    }
    std::vector<std::string> commands;
    for (const char* method : {"Deflate64", "BZip2", "LZMA", "PPMd"})
        for (int level : {1, 5, 9})
            commands.push_back(std::string("7z a -bd -bso0 -tzip -mm=") + method + " -mx=" + std::to_string(level) +
                               " ../a.zip .");
    for (const char* method : {"ZIP_BZIP2", "ZIP_LZMA"})
        for (int level : {1, 9})
            commands.push_back(std::string("python3 -c \"import zipfile, os\nwith zipfile.ZipFile('../a.zip', 'w', zipfile.") +
                               method + ", compresslevel=" + std::to_string(level) +
                               ") as z:\n for d, _, fs in os.walk('.'):\n  for f in fs: z.write(os.path.join(d, f)[2:])\"");
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        fs::remove(dir + "/a.zip");
        ASSERT_EQ(test::runCommand("cd " + test::shellQuote(source) + " && " + command + " 2>&1").status, 0);
        expectExtracted(dir + "/a.zip", nullptr, want);
    }
}
#endif

}  // namespace
}  // namespace ombrex

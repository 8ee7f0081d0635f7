// Inflate against the deflaters of other tools: data of many shapes and sizes,
// compressed by zlib over its settings and by libdeflate over its levels,
// packed by the writer, extracted through the engine, compared byte by byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;
using test::DataShape;
using test::ZlibSettings;
using test::ZlibStrategy;

struct Packed {
    std::string label;       // which deflater made it, with its settings
    std::string compressed;  // raw deflate stream
};

const char* strategyName(ZlibStrategy s) {
    switch (s) {
    case ZlibStrategy::Default: return "default";
    case ZlibStrategy::Filtered: return "filtered";
    case ZlibStrategy::HuffmanOnly: return "huffman";
    case ZlibStrategy::Rle: return "rle";
    case ZlibStrategy::Fixed: return "fixed";
    }
    return "?";
}

void addZlib(std::vector<Packed>& out, const std::string& data, const ZlibSettings& z) {
    std::ostringstream label;
    label << "zlib level " << z.level << " " << strategyName(z.strategy) << " window "
          << z.windowBits << " mem " << z.memLevel;
    out.push_back({label.str(), test::zlibDeflate(data, z)});
    ASSERT_FALSE(out.back().compressed.empty()) << label.str();
}

struct Sample {
    DataShape shape;
    size_t size;
};

// The deflaters for one piece of data: every zlib level and strategy, every
// window size and memory level, every libdeflate level; a few of each for
// large data.
std::vector<Packed> deflaters(const std::string& data, bool large) {
    std::vector<Packed> out;
    const ZlibStrategy strategies[] = {ZlibStrategy::Default, ZlibStrategy::Filtered,
                                       ZlibStrategy::HuffmanOnly, ZlibStrategy::Rle,
                                       ZlibStrategy::Fixed};
    if (large) {
        for (int level : {1, 6}) addZlib(out, data, ZlibSettings{level});
        addZlib(out, data, ZlibSettings{6, ZlibStrategy::Fixed});
        addZlib(out, data, ZlibSettings{6, ZlibStrategy::Default, 9, 1});
    } else {
        for (int level = 0; level <= 9; level++) addZlib(out, data, ZlibSettings{level});
        for (ZlibStrategy s : strategies) {
            if (s == ZlibStrategy::Default) continue;
            for (int level : {1, 9}) addZlib(out, data, ZlibSettings{level, s});
        }
        for (int bits = 9; bits <= 15; bits++)
            addZlib(out, data, ZlibSettings{9, ZlibStrategy::Default, bits, 8});
        for (int mem = 1; mem <= 9; mem++)
            addZlib(out, data, ZlibSettings{6, ZlibStrategy::Default, mem % 2 ? 15 : 10, mem});
    }
#ifndef _WIN32
    for (int level = 1; level <= 12; level++) {
        if (large && level != 1 && level != 6) continue;
        out.push_back({"libdeflate level " + std::to_string(level), test::libdeflateDeflate(data, level)});
    }
#endif
    return out;
}

// The sizes tried for every shape: empty, one byte, around 32 KiB and 64 KiB.
#ifdef _WIN32
// Under Wine the same paths at fewer sizes.
const size_t sizes[] = {0, 1, 32769, 65536 + 300};
#else
const size_t sizes[] = {0, 1, 258, 4097, 32767, 32769, 65536, 65537, 100000};
#endif

// Packs each stream as one entry of an archive, extracts the whole archive
// and compares every file with data.
void extractAndCompare(const std::string& data, const std::vector<Packed>& packed) {
    const std::string dir = test::scratchDir("d");
    const std::string archive = dir + "/a.zip";
    const std::string out = dir + "/o";
    fs::create_directories(out);

    std::vector<writer::WriterEntry> entries;
    for (size_t i = 0; i < packed.size(); i++) {
        writer::WriterEntry e;
        e.name = "e" + std::to_string(i);
        e.mode = writer::Mode::Raw;
        e.method = 8;
        e.data = packed[i].compressed;
        e.crc32 = test::zlibCrc32(data);
        e.uncompressedSize = uint32_t(data.size());
        // Now and then an encrypted entry: decryption and the 12 bytes of its
        // header that the reader fetches beyond the data.
        if (i % 7 == 3) e.password = "secret";
        entries.push_back(e);
    }
    std::string error;
    ASSERT_TRUE(writer::writeArchiveFile(archive, entries, {}, &error)) << error;

    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    ResultCode run = test::extract(opened, out.c_str(), "secret", test::Options().replace(), nullptr);
    ignore(catalogueClose(&opened, true));
    EXPECT_EQ(run, ResultCode::Ok);
    for (size_t i = 0; i < packed.size(); i++) {
        SCOPED_TRACE(packed[i].label);
        const std::string path = out + "/e" + std::to_string(i);
        ASSERT_TRUE(test::fileExists(path));
        const std::string got = test::readFile(path);
        ASSERT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data) << "contents differ";
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Counts the entries that came out whole and checked.
struct DoneCounter final : ExtractObserver {
    int done = 0;
    Reply entryEnd(const EntryRecord&, const EntryOutcome& outcome) override {
        if (outcome.kind == OutcomeKind::Done) ++done;
        return Reply::GoOn;
    }
};

class InflateShapes : public ::testing::TestWithParam<DataShape> {};

TEST_P(InflateShapes, PeerStreamsExtractByteExact) {
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string data = test::makeData(GetParam(), size, uint32_t(size));
        extractAndCompare(data, deflaters(data, false));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Inflate, InflateShapes,
                         ::testing::Values(DataShape::Random, DataShape::Text, DataShape::Runs,
                                           DataShape::Zeros, DataShape::Records, DataShape::FarRepeat,
                                           DataShape::Mixed),
                         [](const ::testing::TestParamInfo<DataShape>& info) {
                             std::string name = test::shapeName(info.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

#ifndef _WIN32
// Several MiB, through a few settings of each deflater.
TEST(InflateDifferential, LargeEntriesExtractByteExact) {
    const Sample large[] = {{DataShape::Mixed, 3 * 1024 * 1024 + 17}, {DataShape::Text, 2 * 1024 * 1024}};
    for (const Sample& sample : large) {
        SCOPED_TRACE(test::shapeName(sample.shape));
        const std::string data = test::makeData(sample.shape, sample.size, 99);
        extractAndCompare(data, deflaters(data, true));
    }
}
#endif

// The deflated entries of the shared fixtures, made by old and new tools: each
// is decoded and checked against its CRC-32 and size as the manifest gives them.
TEST(InflateDifferential, FixturesExtractByteExact) {
    const std::string fixtures = test::fixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "the shared fixtures are not beside the project";
    std::ifstream manifest(fixtures + "/MANIFEST.tsv");
    ASSERT_TRUE(manifest) << "no MANIFEST.tsv";

    // archive -> (size, crc) of its deflated entries; archive -> password.
    std::map<std::string, std::multiset<std::pair<uint32_t, uint32_t>>> archives;
    std::map<std::string, std::string> passwords;
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() < 11 || f[2] != "8" || f[10] != "extracts byte-exact") continue;
        archives[f[0]].insert({uint32_t(std::stoul(f[5])), uint32_t(std::stoul(f[6], nullptr, 16))});
        if (f[8] != "-") passwords[f[0]] = f[8];
    }
    ASSERT_FALSE(archives.empty()) << "no deflated rows in the manifest";

    for (const auto& [name, wanted] : archives) {
        SCOPED_TRACE(name);
        ASSERT_EQ(catalogueOpen(&opened, (fixtures + "/" + name).c_str()), ResultCode::Ok);
        EntryRecord* head = nullptr;
        head = opened.head;
        std::multiset<std::pair<uint32_t, uint32_t>> found;
        for (EntryRecord* e = head; e; e = e->next) {
            e->selected = e->method == 8;
            if (e->selected) found.insert({e->uncompressedSize, e->crc32});
        }
        EXPECT_EQ(found, wanted);
        auto pw = passwords.find(name);
        DoneCounter counter;
        // A test run decodes every selected entry and compares its CRC-32.
        ResultCode run = test::extract(opened, nullptr, pw == passwords.end() ? nullptr : pw->second.c_str(),
                                        test::Options().test(), &counter);
        ignore(catalogueClose(&opened, true));
        EXPECT_EQ(run, ResultCode::Ok);
        EXPECT_EQ(counter.done, int(wanted.size()));
    }
}

#ifndef _WIN32
// Archives made by Info-ZIP zip at every level and by 7-Zip with Deflate.
TEST(InflateDifferential, PeerArchivesExtractByteExact) {
    if (std::system("zip -v >/dev/null 2>&1") != 0 || std::system("7z i >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zip or 7z is not installed";
    const std::string dir = test::scratchDir("peer");
    const std::string source = dir + "/src";
    fs::create_directories(source + "/sub");
    struct File {
        std::string name;
        std::string data;
    };
    const std::vector<File> files = {
        {"text.txt", test::makeData(DataShape::Text, 300000, 1)},
        {"sub/runs.bin", test::makeData(DataShape::Runs, 70000, 2)},
        {"sub/mixed.bin", test::makeData(DataShape::Mixed, 500000, 3)},
        {"random.bin", test::makeData(DataShape::Random, 40000, 4)},
        {"far.bin", test::makeData(DataShape::FarRepeat, 100000, 5)},
        {"empty.txt", ""},
    };
    for (const File& f : files) test::writeFile(source + "/" + f.name, f.data);

    std::vector<std::pair<std::string, std::string>> makers;
    for (int level = 1; level <= 9; level++)
        makers.push_back({"zip -" + std::to_string(level),
                          "zip -q -r -" + std::to_string(level) + " ../a.zip ."});
    for (int level : {1, 5, 9})
        makers.push_back({"7z -mx=" + std::to_string(level),
                          "7z a -bd -bso0 -tzip -mm=Deflate -mx=" + std::to_string(level) + " ../a.zip ."});
    for (const auto& [label, command] : makers) {
        SCOPED_TRACE(label);
        fs::remove(dir + "/a.zip");
        ASSERT_EQ(std::system(("cd '" + source + "' && " + command).c_str()), 0);
        const std::string out = dir + "/out";
        fs::remove_all(out);
        fs::create_directories(out);
        ASSERT_EQ(catalogueOpen(&opened, (dir + "/a.zip").c_str()), ResultCode::Ok);
        ResultCode run = test::extract(opened, out.c_str(), nullptr,
                                        test::Options().stored().replace(), nullptr);
        ignore(catalogueClose(&opened, true));
        EXPECT_EQ(run, ResultCode::Ok);
        for (const File& f : files) {
            SCOPED_TRACE(f.name);
            ASSERT_TRUE(test::fileExists(out + "/" + f.name));
            EXPECT_TRUE(test::readFile(out + "/" + f.name) == f.data) << "contents differ";
        }
        // The same through the ombrex tool, end to end, once it is built.
        const std::string tool = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";
        if (!test::fileExists(tool)) continue;
        const std::string byTool = dir + "/tool";
        fs::remove_all(byTool);
        ASSERT_EQ(std::system(("'" + tool + "' extract '" + dir + "/a.zip' -d '" + byTool + "' -q").c_str()), 0);
        for (const File& f : files) {
            SCOPED_TRACE("ombrex extract: " + f.name);
            EXPECT_TRUE(test::readFile(byTool + "/" + f.name) == f.data) << "contents differ";
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
#endif

}  // namespace
}  // namespace ombrex

// Archives of the legacy methods (shrunk, reduced, imploded), extracted whole
// by the catalogue and the driver: those of the shared fixtures, made by other
// tools, each file compared with the SHA-256 the manifest lists; and archives
// that the writer makes from our own encoders, plain and encrypted, also
// through `ombrex extract` where the tool is built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "platform/platform.h"
#include "tests/support/command_runner.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/run_result.h"
#include "tests/support/sha256.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;

struct ManifestRow {
    std::string archive;
    std::string name;
    int method = 0;
    uint32_t size = 0;
    std::string crc32;
    std::string sha256;  // "-" for a folder
    std::string expect;
};

std::vector<ManifestRow> readManifest(const std::string& dir) {
    std::vector<ManifestRow> rows;
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() < 11) continue;
        rows.push_back({f[0], f[1], std::stoi(f[2]), uint32_t(std::stoul(f[5])), f[6], f[7], f[10]});
    }
    return rows;
}

bool isLegacyMethod(int method) { return method >= 1 && method <= 6; }

using test::systemPath;

// The file the driver wrote for an entry's kept name (ANSI, '\' separators):
// the name goes to the file system in the OEM code page.
// The file the engine wrote for an entry, as this program's own (ANSI) file
// calls name it: the engine hands the OEM form of the kept name to the file
// system as the characters it stands for, which the ANSI form names too.
std::string outputPathOf(const std::string& dir, const char* keptName) {
    std::string name = keptName;
#ifndef _WIN32
    for (char& c : name)
        if (c == '\\') c = '/';
#endif
    return systemPath(dir + "/" + name);
}

std::string hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

TEST(LegacyFixtures, EveryEntryExtractsByteExact) {
    const std::string dir = test::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "the shared fixtures (../shared/fixtures) are not here";

    std::map<std::string, std::vector<ManifestRow>> archives;
    std::map<std::string, bool> legacy;
    for (const ManifestRow& row : readManifest(dir)) {
        archives[row.archive].push_back(row);
        if (isLegacyMethod(row.method)) legacy[row.archive] = true;
    }
    ASSERT_GE(legacy.size(), 20u) << "the manifest lists fewer legacy archives than expected";

    int checked = 0;
    for (const auto& [archive, rows] : archives) {
        if (!legacy[archive]) continue;
        SCOPED_TRACE(archive);
        const std::string out = test::scratchDir("legacy");
        ASSERT_EQ(catalogueOpen(&opened, systemPath(dir + "/" + archive).c_str()), ResultCode::Ok);
        test::recorder().reset();
        ResultCode run = test::extract(opened,
            systemPath(out).c_str(), nullptr,
            test::Options().stored().all().hidden(),
            &test::recorder());
        EXPECT_EQ(run, ResultCode::Ok) << test::recorder().render();

        // The catalogue lists the entries in the manifest's order.
        EntryRecord* entry = nullptr;
        entry = opened.head;
        for (const ManifestRow& row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(hex8(entry->crc32), row.crc32);
            EXPECT_EQ(entry->uncompressedSize, row.size);
            ASSERT_EQ(row.expect, "extracts byte-exact");
            const std::string path = outputPathOf(out, entry->name);
            if (row.sha256 == "-") {
                EXPECT_TRUE(fs::is_directory(test::utf8Path(path))) << path;
            } else {
                ASSERT_TRUE(test::fileExists(path)) << path;
                EXPECT_EQ(test::sha256Hex(test::readFile(path)), row.sha256);
                ++checked;
            }
            entry = entry->next;
        }
        EXPECT_EQ(entry, nullptr);
        ignore(catalogueClose(&opened, true));
        std::error_code ec;
        fs::remove_all(out, ec);
    }
    EXPECT_GT(checked, 200);
}

// One archive with an entry of every legacy method and setting, of mixed data,
// each also empty and encrypted.
struct LegacyArchive {
    std::vector<writer::WriterEntry> entries;
    std::map<std::string, std::string> contents;  // stored name -> data
};

LegacyArchive makeLegacyArchive() {
    LegacyArchive a;
    auto add = [&](const std::string& name, uint16_t method, uint16_t flags,
                   const std::string& data, const std::string& packed, const std::string& password) {
        writer::WriterEntry e =
            writer::rawEntry(name, method, packed, test::crcOf(data), uint32_t(data.size()));
        e.flags = flags;
        e.password = password;
        a.entries.push_back(e);
        a.contents[name] = data;
    };
    const std::string mixed = test::makeData(test::DataShape::Mixed, 150000, 41);
    for (const std::string& data : {mixed, std::string()}) {
        for (const std::string& password : {std::string(), std::string("secret")}) {
            std::string tag = std::string(data.empty() ? "empty" : "mixed") +
                              (password.empty() ? "" : "-locked");
            for (bool large : {false, true}) {
                for (bool literals : {false, true}) {
                    test::ImplodeSettings set{large, literals};
                    add("implode/" + tag + "-" + std::to_string(set.flags()) + ".bin", 6,
                        set.flags(), data, test::implodeEncode(data, set), password);
                }
            }
            add("shrink/" + tag + ".bin", 1, 0, data, test::shrinkEncode(data, {700}), password);
            for (int factor = 1; factor <= 4; ++factor)
                add("reduce/" + tag + "-" + std::to_string(factor) + ".bin", uint16_t(factor + 1), 0,
                    data, test::reduceEncode(data, {factor, 24, true}), password);
        }
    }
    return a;
}

void expectContents(const LegacyArchive& a, const std::string& dir) {
    for (const auto& [name, data] : a.contents) {
        SCOPED_TRACE(name);
        const std::string path = systemPath(dir + "/" + name);
        ASSERT_TRUE(test::fileExists(path)) << path;
        EXPECT_TRUE(test::readFile(path) == data);
    }
}

// The archive in a scratch folder; its path.
std::string writeLegacyArchive(const LegacyArchive& a) {
    const std::string path = test::pathIn(test::scratchDir("legacy-writer"), "legacy.zip");
    std::string error;
    EXPECT_TRUE(writer::writeArchiveFile(path, a.entries, {}, &error)) << error;
    return path;
}

TEST(LegacyArchives, OurEncodersThroughTheWriterAndTheDriver) {
    const LegacyArchive a = makeLegacyArchive();
    const std::string path = writeLegacyArchive(a);
    const std::string out = test::scratchDir("legacy-out");
    ASSERT_EQ(catalogueOpen(&opened, systemPath(path).c_str()), ResultCode::Ok);
    test::recorder().reset();
    EXPECT_EQ(test::extract(opened, systemPath(out).c_str(), "secret",
                             test::Options().stored().all(),
                             &test::recorder()),
              ResultCode::Ok);
    ignore(catalogueClose(&opened, true));
    // Every entry began, ended at 100 percent and matched its CRC-32.
    const std::string events = test::recorder().render();
    EXPECT_EQ(events.find("crc"), std::string::npos) << events;
    size_t done = 0;
    for (size_t at = events.find("100% done"); at != std::string::npos;
         at = events.find("100% done", at + 1))
        ++done;
    EXPECT_EQ(done, a.entries.size()) << events;
    expectContents(a, out);
}

#ifndef _WIN32
TEST(LegacyArchives, OurEncodersThroughOmbrexExtract) {
    const std::string tool = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";
    if (!test::fileExists(tool)) GTEST_SKIP() << "ombrex is not built in this tree";
    const LegacyArchive a = makeLegacyArchive();
    const std::string path = writeLegacyArchive(a);
    const std::string out = test::scratchDir("legacy-tool");
    test::CommandResult r = test::runCommand(test::shellQuote(tool) + " extract " +
                                             test::shellQuote(path) + " -d " +
                                             test::shellQuote(out) + " -p secret 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    expectContents(a, out);
}
#endif

}  // namespace
}  // namespace ombrex

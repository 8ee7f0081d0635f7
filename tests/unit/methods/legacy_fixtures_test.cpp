// Archives of the legacy methods (shrunk, reduced, imploded) made by other
// tools: every archive of the shared fixtures that holds one is opened by the
// catalogue and extracted by the driver into a scratch folder, and every file
// is compared with the SHA-256 that the manifest lists for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "platform/platform.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/sha256.h"

namespace ombrex {
namespace {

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

// A path as the system under test takes it.
std::string systemPath(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

// The file the driver wrote for an entry's kept name (ANSI, '\' separators):
// the name goes to the file system in the OEM code page.
std::string outputPathOf(const std::string& dir, const char* keptName) {
    char oem[pathBufferSize];
    platform::charToOem(oem, keptName);
    std::string name = oem;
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
        ASSERT_EQ(catalogueOpen(systemPath(dir + "/" + archive).c_str()), ResultCode::Ok);
        test::recorder().reset();
        ResultCode run = extractEntries(
            systemPath(out).c_str(), nullptr,
            ExtractFlags::UseStoredFolders | ExtractFlags::AllEntries | ExtractFlags::IncludeHidden,
            test::recordingCallback);
        EXPECT_EQ(run, ResultCode::Ok) << test::recorder().render();

        // The catalogue lists the entries in the manifest's order.
        EntryRecord* entry = nullptr;
        catalogueEntries(&entry, nullptr, nullptr);
        for (const ManifestRow& row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(hex8(entry->crc32()), row.crc32);
            EXPECT_EQ(entry->uncompressedSize(), row.size);
            ASSERT_EQ(row.expect, "extracts byte-exact");
            const std::string path = outputPathOf(out, entry->name);
            if (row.sha256 == "-") {
                EXPECT_TRUE(fs::is_directory(path)) << path;
            } else {
                ASSERT_TRUE(test::fileExists(path)) << path;
                EXPECT_EQ(test::sha256Hex(test::readFile(path)), row.sha256);
                ++checked;
            }
            entry = entry->next;
        }
        EXPECT_EQ(entry, nullptr);
        ignore(catalogueClose(true));
        std::error_code ec;
        fs::remove_all(out, ec);
    }
    EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace ombrex

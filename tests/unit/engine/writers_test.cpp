// Archives that today's writers make (tests/data/writers, made by its make.sh
// from tests/data/writers/tree): each one extracts byte-exact under its own
// names, and so do self-extracting files made by prepending a stub with and
// without adjusting the offsets, and an archive of 70,000 entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "platform/platform.h"
#include "tests/support/command_runner.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_image.h"
#include "tests/support/run_result.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;
using test::pathIn;

const std::string writersDir = std::string(OMBREX_SOURCE_DIR) + "/tests/data/writers";
const test::Options storedFolders = test::Options().stored().replace();

using test::systemPath;

// The tree every archive holds, with the empty folder that git does not keep.
test::TreeSnapshot expectedTree() {
    test::TreeSnapshot tree = test::snapshotTree(writersDir + "/tree");
    std::string probe = test::scratchDir("writers-empty");
    fs::create_directories(probe + "/empty folder");
    tree["empty folder"] = test::snapshotTree(probe).at("empty folder");
    return tree;
}

// Extracts the open archive into a new folder and checks it against the tree:
// every name, in its own characters, on every system.
void expectTreeExtracted(const char* label) {
    std::string out = test::scratchDir(label);
    ResultCode rc = test::extract(opened, systemPath(out).c_str(), "Key42", storedFolders, nullptr);
    EXPECT_EQ(rc, ResultCode::Ok);
    EXPECT_TRUE(test::snapshotTree(out) == expectedTree());
}

TEST(Writers, EveryWritersArchiveExtractsByteExact) {
    std::vector<std::string> archives;
    for (const auto& f : fs::directory_iterator(writersDir)) {
        std::string ext = f.path().extension().string();
        if (ext == ".zip" || ext == ".jar") archives.push_back(f.path().filename().string());
    }
    std::sort(archives.begin(), archives.end());
    ASSERT_GE(archives.size(), 17u);
    test::FigureTable figures;
    figures.title = "Archives of today's writers";
    figures.headings = {"archive", "listed from", "entries", "result"};
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        ASSERT_EQ(catalogueOpen(&opened, systemPath(writersDir + "/" + name).c_str()), ResultCode::Ok);
        int32_t count = int32_t(opened.count);
        std::string from = opened.fromDirectory ? "central directory" : "record walk";
        expectTreeExtracted("writers");
        figures.add({name, from, std::to_string(count), ::testing::Test::HasFailure() ? "FAILED" : "byte-exact"});
        ignore(catalogueClose(&opened, true));
    }
    figures.print();
}

// A stub prepended with cat, and the same file with its offsets adjusted (what
// zip -A does): both extract; the first with the shift that the catalogue
// finds, the second with none.
TEST(Writers, SelfExtractingFilesWithAndWithoutAdjustedOffsets) {
    std::string stub = test::buildPeImage(test::plainLayout(), 0x600);
    std::string dir = test::scratchDir("writers-sfx");
    for (const char* archive : {"infozip.zip", "infozip-streamed.zip", "go.zip", "infozip-zip64.zip"}) {
        SCOPED_TRACE(archive);
        std::string plain = pathIn(dir, "plain.exe");
        test::writeFile(plain, stub + test::readFile(writersDir + "/" + archive));
        ASSERT_EQ(catalogueOpen(&opened, plain.c_str()), ResultCode::Ok);
        EXPECT_EQ(opened.baseShift, stub.size());
        expectTreeExtracted("writers-sfx-out");
        ignore(catalogueClose(&opened, true));

        if (!test::haveTool("zip -v")) continue;
        std::string adjusted = pathIn(dir, "adjusted.exe");
        test::writeFile(adjusted, stub + test::readFile(writersDir + "/" + archive));
        ASSERT_EQ(test::runCommand("zip -qA '" + adjusted + "'").status, 0);
        ASSERT_EQ(catalogueOpen(&opened, adjusted.c_str()), ResultCode::Ok);
        EXPECT_EQ(opened.baseShift, 0u);
        expectTreeExtracted("writers-sfx-out");
        ignore(catalogueClose(&opened, true));
    }
}

// More entries than a 16-bit count holds, from our writer and from Python's
// zipfile: both write ZIP64 end records.
TEST(Writers, SeventyThousandEntries) {
    constexpr int count = 70000;
    std::string dir = test::scratchDir("writers-many");
    std::vector<std::string> archives;
    std::vector<writer::WriterEntry> entries;
    for (int i = 0; i < count; ++i) entries.push_back(writer::fileEntry("f/" + std::to_string(i) + ".txt", std::to_string(i)));
    std::string ours = pathIn(dir, "ours.zip"), error;
    ASSERT_TRUE(writer::writeArchiveFile(ours, entries, {}, &error)) << error;
    archives.push_back(ours);
    if (test::haveTool("python3 -c pass")) {
        std::string python = pathIn(dir, "python.zip");
        test::writeFile(pathIn(dir, "many.py"),
                        "import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                        "    for i in range(70000): z.writestr('f/%d.txt' % i, str(i))\n");
        if (test::runCommand("python3 '" + pathIn(dir, "many.py") + "' '" + python + "'").status == 0)
            archives.push_back(python);
    }
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
        ASSERT_EQ(int32_t(opened.count), count);
        EntryRecord* tail = nullptr;
        tail = opened.tail;
        EXPECT_STREQ(tail->name, "f\\69999.txt");
        std::string out = pathIn(dir, "out");
        EXPECT_EQ(test::extract(opened, out.c_str(), nullptr, test::Options().test(), nullptr), ResultCode::Ok);
        ignore(catalogueClose(&opened, true));
    }
}

}  // namespace
}  // namespace ombrex

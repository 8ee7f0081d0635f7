// ombrex list, test and extract --recover on the command line: what each run
// says about a cut or damaged archive, its exit status, and what it writes;
// without --recover every command refuses such an archive as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

namespace fs = std::filesystem;
using test::shellQuote;
using writer::fileEntry;
using writer::folderEntry;

const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";
const std::string writersDir = std::string(OMBREX_SOURCE_DIR) + "/tests/data/writers";

// Keeps standard output and standard error apart, because the tests check which of the two a
// message goes to: list prints its table on the first and its account of the damage on the second.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// The command runs inside dir, so archive and folder names in args are relative to it. args goes
// to the shell unquoted and may hold several words, so a name with a space in it needs its own
// quoting.
Outcome ombrex(const std::string& dir, const std::string& args) {
    std::string errFile = dir + "/.stderr";
    auto r = test::runCommand("cd " + shellQuote(dir) + " && " + shellQuote(binary) + " " + args + " </dev/null 2>" +
                              shellQuote(errFile));
    // The error text has to be read before the file is removed, and the removal leaves nothing of
    // this helper in dir for the next run.
    Outcome o{r.status, r.output, test::readFile(errFile)};
    fs::remove(errFile);
    return o;
}

// Fixed seed, so each run builds the same bytes. They look random and hardly compress, which keeps
// the large entry's data at its full size in the archive, as the byte counts in the expected
// messages need.
std::string noise(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 11;
    // The state wraps modulo 2^32 and its top byte is the output. From 11 the first state is
    // 1032213998, which gives the byte 61, '='.
    for (char& c : s) c = char((x = x * 1664525u + 1013904223u) >> 24);
    return s;
}

// Three small entries in a folder, one of 100,000 bytes that the cut goes
// through, and one after it; a bad CRC-32 on the second.
struct Cut {
    std::string archive;  // the whole archive
    size_t cutAt;         // half-way through the large entry's data
};

// Uses EXPECT_TRUE because gtest's ASSERT macros need a function that returns void; a failed build
// is reported, but the function still returns.
Cut makeArchive() {
    std::vector<writer::WriterEntry> entries = {folderEntry("docs/"), fileEntry("docs/a.txt", "alpha\n"),
                                                fileEntry("docs/b.txt", "bravo\n"), fileEntry("big.bin", noise(100000)),
                                                fileEntry("last.txt", "omega\n")};
    // Index 2 is docs/b.txt. Its checksum and size are set by hand here; flipping one bit makes
    // sure the CRC-32 differs from that of the 6 bytes stored.
    entries[2].mode = writer::Mode::Raw;
    entries[2].crc32 = test::crcOf("bravo\n") ^ 1;
    entries[2].uncompressedSize = 6;
    Cut c;
    std::string error;
    EXPECT_TRUE(writer::buildArchive(entries, {}, &c.archive, &error)) << error;
    // The first "big.bin" is the name in the local header. Its 7 characters are followed directly
    // by the data, so the cut leaves exactly 50,000 bytes of it.
    c.cutAt = c.archive.find("big.bin") + 7 + 50000;
    return c;
}

class Recover : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(binary)) << "ombrex not built at " << binary;
        dir = test::scratchDir("cli-recover");
    }
    void TearDown() override {
        // A failed test leaves its folder for inspection. TearDown also runs when the assertion in
        // SetUp fails, and dir is still empty then.
        if (!HasFailure()) fs::remove_all(dir);
    }
    bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    std::string dir;
};

TEST_F(Recover, CutArchiveGivesItsWholeEntriesAndNamesTheOneCutShort) {
    Cut c = makeArchive();
    test::writeFile(dir + "/cut.zip", c.archive.substr(0, c.cutAt));
    const std::string cutLine = "ombrex: big.bin: cut short: 50,000 of its 100,000 bytes of data are there; lost\n";
    const std::string endLine = "ombrex: cut.zip: the archive ends after 3 of its entries; the rest are lost\n";

    // As before without --recover: refused, nothing written.
    for (const char* command : {"list cut.zip", "test cut.zip", "extract cut.zip -d plain"}) {
        SCOPED_TRACE(command);
        Outcome o = ombrex(dir, command);
        EXPECT_EQ(o.status, 12);
        EXPECT_TRUE(has(o.err, "Error, archive is corrupted.")) << o.err;
        EXPECT_FALSE(has(o.err, "cut short")) << o.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/plain/docs"));

    Outcome x = ombrex(dir, "extract --recover cut.zip -d out");
    EXPECT_EQ(x.status, 12) << x.err;
    EXPECT_TRUE(has(x.err, "ombrex: docs/b.txt: CRC-32 mismatch")) << x.err;
    // Searching for the two joined strings also checks that the lines follow each other in this
    // order.
    EXPECT_TRUE(has(x.err, cutLine + endLine)) << x.err;
    test::TreeSnapshot out = test::snapshotTree(dir + "/out");
    // docs/b.txt is all there but fails its CRC-32, so it must leave no file, and neither must
    // big.bin.
    EXPECT_EQ(out.size(), 2u);  // docs and docs/a.txt
    EXPECT_EQ(out["docs/a.txt"], "alpha\n");

    Outcome t = ombrex(dir, "test --recover -q cut.zip");
    EXPECT_EQ(t.status, 12);
    // The three are the folder, docs/a.txt and docs/b.txt; big.bin is reported as lost and not
    // counted as a failed entry.
    EXPECT_TRUE(has(t.err, "1 of 3 entries failed the test")) << t.err;
    EXPECT_TRUE(has(t.err, cutLine + endLine)) << t.err;

    Outcome l = ombrex(dir, "list --recover cut.zip");
    EXPECT_EQ(l.status, 12);
    EXPECT_TRUE(has(l.out, " docs/a.txt\n") && has(l.out, "3 entries\n") && !has(l.out, "big.bin")) << l.out;
    // An exact match: list says nothing of the bad CRC-32 of docs/b.txt.
    EXPECT_EQ(l.err, cutLine + endLine);
}

TEST_F(Recover, ZeroedDirectoryAndTheKindsOfCut) {
    Cut c = makeArchive();
    size_t central = c.archive.find(std::string("PK\1\2", 4));
    size_t end = c.archive.rfind(std::string("PK\5\6", 4));
    std::string zeroed = c.archive;
    // Only the central records are blanked. The end record and the archive's length stay as they
    // were, so the end record now leads to zeros.
    std::fill(zeroed.begin() + long(central), zeroed.begin() + long(end), '\0');
    std::string streamed = test::readFile(writersDir + "/python-streamed.zip");
    // The name is 17 characters long, so this is the offset just past it, where the data starts.
    size_t deep = streamed.find("docs/sub/deep.bin") + 17;
    // Header cuts are counted back from the name, which follows 30 fixed bytes: 3 bytes into the
    // name leaves 30 + 3 = 33, and 20 before it leaves 30 - 20 = 10.
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::vector<std::string> lines;  // stderr holds each
        std::string file = "docs/a.txt";  // a file that comes out whole
        std::string content = "alpha\n";
    } cases[] = {
        {"zeroed central directory", zeroed, 3,
         {"ombrex: a.zip: no local header at offset " ,
          "ombrex: a.zip: the central directory is damaged; 5 entries were found by their local headers\n"}},
        {"cut in the central directory", c.archive.substr(0, central + 30), 12,
         {"ombrex: a.zip: the central directory is damaged; 5 entries were found by their local headers\n"}},
        {"cut in a name", c.archive.substr(0, c.archive.find("big.bin") + 3), 12,
         {"ombrex: big...: cut short in its local header, of which 33 bytes are there; lost\n",
          "the archive ends after 3 of its entries"}},
        {"cut in a local header's fixed part", c.archive.substr(0, c.archive.find("big.bin") - 20), 12,
         {"ombrex: a.zip: the entry after the last one found is cut short in its local header, of which 10 bytes "
          "are there; lost\n"}},
        {"cut in data that a descriptor ends", streamed.substr(0, deep + 100), 12,
         {"ombrex: docs/sub/deep.bin: cut short: 100 bytes of its data are there, and not their end; lost\n"},
         "docs/notes with spaces.txt",
         test::readFile(writersDir + "/tree/docs/notes with spaces.txt")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        test::writeFile(dir + "/a.zip", k.bytes);
        // Without this, a file extracted by an earlier case could satisfy the content check below.
        fs::remove_all(dir + "/out");
        Outcome o = ombrex(dir, "extract --recover -q a.zip -d out");
        EXPECT_EQ(o.status, k.status) << o.err;
        for (const std::string& line : k.lines) EXPECT_TRUE(has(o.err, line)) << o.err;
        EXPECT_EQ(test::readFile(dir + "/out/" + k.file), k.content);
    }
}

// The entries a walk finds meet the rules of every run: a name that leaves
// the destination is skipped, a file there is kept as --overwrite says.
TEST_F(Recover, HostileNamesAndExistingFilesKeepTheirRules) {
    std::string archive;
    std::string error;
    ASSERT_TRUE(writer::buildArchive({fileEntry("../up.txt", "up\n"), fileEntry("keep.txt", "from the archive\n"),
                                      fileEntry("new.txt", "new\n"), fileEntry("big.bin", noise(20000))},
                                     {}, &archive, &error))
        << error;
    // Leaves the first three entries whole and ends 93 bytes after the name of big.bin.
    test::writeFile(dir + "/cut.zip", archive.substr(0, archive.find("big.bin") + 100));
    fs::create_directories(dir + "/out");
    test::writeFile(dir + "/out/keep.txt", "mine\n");
    Outcome o = ombrex(dir, "extract --recover --overwrite never cut.zip -d out");
    EXPECT_EQ(o.status, 12) << o.err;
    // From out, this entry's name would lead to dir itself.
    EXPECT_FALSE(fs::exists(dir + "/up.txt"));
    EXPECT_TRUE(has(o.err, "../up.txt: unsafe name")) << o.err;
    EXPECT_EQ(test::readFile(dir + "/out/keep.txt"), "mine\n");
    EXPECT_EQ(test::readFile(dir + "/out/new.txt"), "new\n");
    // The skipped and the kept entry count among the 3, since they were found whole.
    EXPECT_TRUE(has(o.err, "the archive ends after 3 of its entries")) << o.err;
}

}  // namespace
}  // namespace ombrex

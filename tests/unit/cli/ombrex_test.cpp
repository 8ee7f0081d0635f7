// The ombrex tool end to end: the built binary, run the way a user runs it,
// against archives made by Info-ZIP zip and by the writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "methods/method_table.h"
#include "catalogue/catalogue.h"
#include "tests/support/bit_writer.h"
#include "tests/support/command_runner.h"
#include "tests/support/deflate_builder.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/zip_records.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_image.h"
#include "tests/support/sha256.h"
#include "tests/support/terminal_session.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace fs = std::filesystem;

namespace ombrex {
namespace {

using test::readFile;
using test::runCommand;
using test::shellQuote;
using test::writeFile;
using writer::Mode;
using writer::WriterEntry;
using writer::fileEntry;
using writer::folderEntry;
using writer::rawEntry;

// Runs the built ombrex binary in a scratch folder and checks what a user would see: the exit
// status, the exact text on each stream, and the files on disk. Plain runs go through ombrex(),
// with no terminal on stdin; questions, progress and Ctrl-C go through a TerminalSession. Archives
// come from the writer, from zip or from the shared fixtures, and where peer tools are installed
// their reading is compared with the tool's own. Many tests reuse one folder for a table of cases,
// so they clear the output between cases.
const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs ombrex in dir with args (already quoted as needed), stdin not a terminal.
Outcome ombrex(const std::string& dir, const std::string& args, const std::string& env = "") {
    // stderr goes to a file so that it can be checked apart from stdout. The file lies in dir and
    // is removed before the return, because tests look at the whole of dir afterwards:
    // TestReportsEveryEntry counts exactly three files there.
    std::string errFile = dir + "/.stderr";
    // env stands in front of the binary as a shell assignment, for example OMBREX_STUB=stub.exe,
    // and so holds for this one run. Neither env nor args is quoted here; callers quote names with
    // blanks or wildcards themselves.
    auto r = runCommand("cd " + shellQuote(dir) + " && " + env + " " + shellQuote(binary) + " " + args +
                        " </dev/null 2>" + shellQuote(errFile));
    Outcome o{r.status, r.output, readFile(errFile)};
    fs::remove(errFile);
    return o;
}

bool have(const std::string& tool) { return test::haveTool(tool); }

std::string text(size_t size, uint32_t seed) {
    std::string s;
    while (s.size() < size) {
        seed = seed * 1103515245u + 12345u;
        s += "line " + std::to_string(seed >> 20) + "\n";
    }
    s.resize(size);
    return s;
}

// ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a failure
// here marks the test as failed without ending the caller.
void writeArchive(const std::string& path, const std::vector<WriterEntry>& entries,
                  const writer::ArchiveOptions& options = {}) {
    std::string error;
    ASSERT_TRUE(writer::writeArchiveFile(path, entries, options, &error)) << error;
}

// Every file under root, by its path relative to root, with its contents.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> files;
    for (auto& p : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(p.path(), root).string();
        // Folders are kept under a marker text, so comparing two maps also notices an empty folder
        // that is missing. The keys are relative to root, which lets trees in different places be
        // compared directly.
        files[rel] = p.is_directory() ? std::string("<folder>") : readFile(p.path().string());
    }
    return files;
}

// A folder of test files: text, binary, a subfolder, a blank in a name, an
// empty file and an empty folder.
std::string makeSourceTree(const std::string& dir) {
    std::string src = dir + "/src";
    fs::create_directories(src + "/docs/deep");
    fs::create_directories(src + "/empty");
    writeFile(src + "/readme.txt", text(3000, 1));
    writeFile(src + "/docs/read me.txt", text(50000, 2));
    // This local name hides the path of the tool for the rest of the function.
    std::string binary(70000, '\0');
    uint32_t x = 7;
    // Takes the top byte of each step, since the low bits of such a generator repeat after few
    // steps. The first byte is 0x3D, from x = 1025555898. The result has little for a compressor
    // to find, unlike the text files beside it.
    for (char& c : binary) c = char((x = x * 1664525u + 1013904223u) >> 24);
    writeFile(src + "/docs/deep/data.bin", binary);
    writeFile(src + "/empty.txt", "");
    return src;
}

// Gives each test its own scratch folder for archives, outputs and the stderr file. When the
// binary is missing, the assertion in SetUp keeps the test body from running; dir is then still
// empty, but the failure also keeps TearDown from removing anything.
class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(binary)) << "ombrex not built at " << binary;
        dir = test::scratchDir("cli");
    }
    // A failed test leaves its folder for a look.
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }
    std::string dir;
};

TEST_F(Cli, HelpForEveryCommandAndTheVersion) {
    for (const char* command : {"list", "test", "extract", "pack"}) {
        for (std::string asked : {std::string(command) + " --help", std::string("help ") + command}) {
            SCOPED_TRACE(asked);
            auto o = ombrex(dir, asked);
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out.rfind(std::string("usage: ombrex ") + command, 0), 0u) << o.out;
            EXPECT_NE(o.out.find("Exit status: 0 done"), std::string::npos) << o.out;
        }
    }
    for (const char* asked : {"--help", "help"}) {
        auto top = ombrex(dir, asked);
        EXPECT_EQ(top.status, 0);
        // Every command on one line of its own.
        for (const char* line : {"\n  ombrex pack -o OUT.exe [OPTIONS] INPUT...  ", "\n  ombrex list ARCHIVE  ",
                                 "\n  ombrex test ARCHIVE ", "\n  ombrex extract ARCHIVE [OPTIONS] [NAME...]  ",
                                 "\n  ombrex help [COMMAND]  ", "\n  ombrex --version  "})
            EXPECT_NE(top.out.find(line), std::string::npos) << line << top.out;
    }
    auto version = ombrex(dir, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ombrex 1.0.0\n");
}

TEST_F(Cli, MistakesOnTheCommandLineGiveOneLineAndStatus64) {
    writeArchive(dir + "/a.zip", {fileEntry("a.txt", "a")});
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"", "usage: ombrex COMMAND"},
        {"frobnicate", "ombrex: unknown command 'frobnicate'"},
        {"help frobnicate", "ombrex: unknown command 'frobnicate'"},
        {"extract a.zip -p ''", "ombrex: the password is empty"},
        {"test a.zip --password=", "ombrex: the password is empty"},
        {"pack -o out.exe -p '' a.zip", "ombrex: the password is empty"},
        {"list --bogus a.zip", "unknown option '--bogus'"},
        {"list", "no archive given"},
        {"list a.zip a.zip", "one archive at a time"},
        {"list --help=yes a.zip", "option '--help' takes no value"},
        {"extract a.zip -d", "option '-d' needs a value"},
        {"extract a.zip --overwrite=sometimes", "--overwrite takes ask, always, never, newer or freshen"},
        {"extract a.zip --overwrite ask", "--overwrite ask needs a terminal"},
        {"test -x a.zip", "unknown option '-x'"},
        {"pack a.zip", "no output file given"},
        {"pack -o out.exe", "nothing to pack"},
        {"pack -o out.exe --level 13 a.zip", "--level takes a number from 0 to 12"},
        {"pack -o out.exe --level=-1 a.zip", "--level takes a number from 0 to 12"},
        {"pack -o out.exe --titel T a.zip", "unknown option '--titel' (did you mean --title?)"},
        {"extract a.zip --diretory o", "unknown option '--diretory' (did you mean --directory?)"},
        {"list --zzzzzz a.zip", "unknown option '--zzzzzz'\n"},
        {"pack -o out.exe -x '' a.zip", "-x takes a pattern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto o = ombrex(dir, c.args);
        EXPECT_EQ(o.status, 64);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        if (*c.args) {
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        }
    }
}

TEST_F(Cli, ArchivesThatCannotBeOpened) {
    writeFile(dir + "/garbage.zip", "this is not an archive at all");
    writeArchive(dir + "/good.zip", {fileEntry("a", "a")});
    std::string bytes = readFile(dir + "/good.zip");
    // The end record is 22 bytes long when the archive has no comment, so this cut removes that
    // record and nothing else. The entries remain, and the table expects status 12 for it, against
    // 3 for a file that holds no archive at all.
    writeFile(dir + "/cut.zip", bytes.substr(0, bytes.size() - 22));  // no end record
    fs::create_directories(dir + "/folder.zip");
    struct Case {
        const char* args;
        int status;
        const char* message;
        bool corrupt;  // the dialog's message follows
    } cases[] = {
        {"list missing.zip", 5, "missing.zip: no such file", false},
        {"extract missing.zip", 5, "missing.zip: no such file", false},
        {"test missing.zip", 5, "missing.zip: no such file", false},
        {"list folder.zip", 5, "folder.zip: is a folder", false},
        {"list garbage.zip", 3, "garbage.zip: Error, archive is corrupted.", true},
        {"test cut.zip", 12, "cut.zip: Error, archive is corrupted.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto o = ombrex(dir, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Checked in both directions: the corruption message must appear for a damaged archive,
        // and must not appear for a path that is missing or is a folder.
        EXPECT_EQ(o.err.find("corrupted") != std::string::npos, c.corrupt) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
}

TEST_F(Cli, ListShowsEveryEntryInArchiveOrder) {
    WriterEntry deflated = fileEntry("docs/read me.txt", text(10000, 3), Mode::Deflate);
    WriterEntry secret = fileEntry("secret.txt", "hidden words");
    secret.password = "pw";
    writeArchive(dir + "/a.zip", {folderEntry("docs/"), deflated, secret, rawEntry("old.bin", 6, "xx", 0x0BADF00D, 77),
                                  rawEntry("odd.bin", 7, "xx", 0x0BADF00D, 77), fileEntry("z.txt", "zz"),
                                  fileEntry("esc\x1b[2J\x82.txt", ""), fileEntry(std::string(maxPathChars + 41, 'n'), "")});

    auto o = ombrex(dir, "list a.zip");
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = o.out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(o.out.substr(at, nl - at));
    ASSERT_EQ(lines.size(), 10u) << o.out;
    EXPECT_EQ(lines[0].rfind("Method", 0), 0u);
    EXPECT_EQ(lines[1], "Stored           0          0 2025-01-01 12:00:00 00000000   docs/");
    EXPECT_EQ(lines[2].substr(0, 18), "Deflatn      10000");
    EXPECT_NE(lines[2].find(" docs/read me.txt"), std::string::npos);
    EXPECT_NE(lines[3].find("         12         24 "), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(" * secret.txt"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "Implode         77          2 2025-01-01 12:00:00 0badf00d   old.bin");
    EXPECT_EQ(lines[5].substr(0, 7), "Unknown");
    EXPECT_NE(lines[6].find(" z.txt"), std::string::npos);
    // Control characters cannot reach the terminal; OEM letters show as such.
    EXPECT_NE(lines[7].find(" esc?[2J\xC3\xA9.txt"), std::string::npos) << lines[7];
    // A name longer than the catalogue keeps is marked as cut.
    EXPECT_EQ(lines[8].substr(lines[8].size() - maxPathChars - 4), " " + std::string(maxPathChars, 'n') + "...");
    EXPECT_NE(lines[9].find("8 entries"), std::string::npos);
}

// Archives made by Info-ZIP zip, stored and deflated, and by the writer come
// out byte for byte as unzip gives them.
TEST_F(Cli, ExtractsPeerAndWriterArchivesByteExact) {
    if (!have("zip") || !have("unzip")) GTEST_SKIP() << "zip or unzip not installed";
    std::string src = makeSourceTree(dir);
    // -0 stores and -9 deflates at the highest level, so the same tree passes through both ways of
    // unpacking.
    ASSERT_EQ(runCommand("cd " + shellQuote(src) + " && zip -qr0 ../stored.zip . && zip -qr9 ../deflated.zip .").status,
              0);
    writeArchive(dir + "/writer.zip", {folderEntry("docs/"), fileEntry("docs/read me.txt", text(40000, 5), Mode::Deflate),
                                       fileEntry("plain.txt", text(1000, 6)), fileEntry("empty.txt", "")});
    for (const char* archive : {"stored.zip", "deflated.zip", "writer.zip"}) {
        SCOPED_TRACE(archive);
        std::string out = dir + "/out-" + archive;
        auto o = ombrex(dir, std::string("extract ") + archive + " -d " + shellQuote(out));
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        auto names = runCommand("unzip -Z1 " + shellQuote(dir + "/" + archive));
        size_t files = 0;
        // unzip -Z1 prints one name a line, with a final '/' for folders, and this loop takes each
        // name from there rather than from the source tree. That way the peer's view of the
        // archive decides what has to exist.
        for (size_t at = 0, nl; (nl = names.output.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string name = names.output.substr(at, nl - at);
            if (name.back() == '/') {
                EXPECT_TRUE(fs::is_directory(out + "/" + name)) << name;
                continue;
            }
            ++files;
            // unzip -p writes the entry's bytes to stdout, and these serve as the expected
            // contents.
            auto want = runCommand("unzip -p " + shellQuote(dir + "/" + archive) + " " + shellQuote(name));
            EXPECT_TRUE(readFile(out + "/" + name) == want.output) << name;
        }
        // Guards against a listing that came back empty, which would let the loop above pass
        // without comparing anything. writer.zip holds the fewest files, exactly three.
        EXPECT_GE(files, 3u);
    }
}

TEST_F(Cli, TestReportsEveryEntry) {
    WriterEntry bad = rawEntry("bad.txt", 0, "contents", 0x12345678, 8);  // a wrong CRC-32
    writeArchive(dir + "/good.zip", {fileEntry("a.txt", "alpha"), fileEntry("b.txt", text(9000, 4), Mode::Deflate)});
    writeArchive(dir + "/bad.zip", {fileEntry("a.txt", "alpha"), bad});
    writeArchive(dir + "/damaged.zip", {rawEntry("broken.bin", 8, "\x07", 0, 1), bad});

    WriterEntry locked = fileEntry("locked.txt", "locked contents");
    locked.password = "right";
    writeArchive(dir + "/locked.zip", {folderEntry("docs/"), locked, fileEntry("plain.txt", "plain")});

    auto good = ombrex(dir, "test good.zip");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(good.out, "OK       a.txt\nOK       b.txt\ngood.zip: 2 entries OK\n");
    EXPECT_EQ(ombrex(dir, "test -q good.zip").out, "");

    auto broken = ombrex(dir, "test bad.zip");
    EXPECT_EQ(broken.status, 14);
    EXPECT_EQ(broken.err, "ombrex: bad.txt: CRC-32 mismatch: the data is damaged\n"
                          "ombrex: bad.zip: 1 of 2 entries failed the test\n");
    // Data the routine finds invalid is said apart from a mismatch.
    auto damaged = ombrex(dir, "test damaged.zip");
    EXPECT_EQ(damaged.status, 14);
    EXPECT_EQ(damaged.err, "ombrex: broken.bin: the compressed data is damaged\n"
                           "ombrex: bad.txt: CRC-32 mismatch: the data is damaged\n"
                           "ombrex: damaged.zip: 2 of 2 entries failed the test\n");

    // A wrong password is said once per entry, and the summary is the test's own.
    auto wrong = ombrex(dir, "test locked.zip -p wrong");
    EXPECT_EQ(wrong.status, 15);
    EXPECT_EQ(wrong.out, "OK       docs/\nOK       plain.txt\n");
    EXPECT_EQ(wrong.err, "ombrex: locked.txt: wrong password\nombrex: locked.zip: 1 of 3 entries failed the test\n");
    // Without a password and off a terminal, the plain entries are still tested.
    auto none = ombrex(dir, "test locked.zip");
    EXPECT_EQ(none.status, 15);
    EXPECT_EQ(none.out, "OK       docs/\nOK       plain.txt\n");
    EXPECT_NE(none.err.find("ombrex: locked.txt: encrypted, and no password given (-p PASSWORD)\n"),
              std::string::npos) << none.err;
    EXPECT_TRUE(treeOf(dir).size() == 4u);  // the archives alone: nothing written
}

// An entry that is not decoded says why, one line each, and the run ends
// with the skip warning; the other entries come out.
TEST_F(Cli, UndecodedEntriesSayWhy) {
    // LZMA's header (version, properties size 5), lc/lp/pb, a 1 GiB
    // dictionary; the entry claims 1 GiB, so the window would be that large.
    const std::string hugeLzma = std::string("\x10\x02\x05\x00\x5D\x00\x00\x00\x40", 9) + std::string(16, '\0');
    // PPMd's word: order 6, 16 MiB, restore method 2 (the freeze form).
    const std::string freeze = std::string("\x55\x20", 2) + std::string(16, '\0');
    // An .xz stream header (CRC-32 checks) and a block header naming the
    // PowerPC filter before LZMA2, each with its CRC-32.
    auto withCrc = [](const std::string& bytes) {
        const uint32_t crc = test::zlibCrc32(bytes);
        return bytes + std::string{char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
    };
    const std::string powerpc = std::string("\xFD" "7zXZ\0", 6) + withCrc(std::string("\0\x01", 2)).substr(0, 6) +
                                withCrc(std::string("\x02\x01\x05\x00\x21\x01\x16\x00", 8)) + std::string(8, '\0');
    // Zstandard frames: one that needs dictionary 42, one whose window is 1 GiB.
    const std::string magic = "\x28\xB5\x2F\xFD";
    const std::string dictionary = magic + std::string("\x01\x58\x2A", 3);
    const std::string hugeZstd = magic + std::string("\x00\xA0", 2) + std::string(8, '\0');
    writeArchive(dir + "/odd.zip", {rawEntry("jpeg.bin", 96, "data", 0, 4), rawEntry("big.lzma", 14, hugeLzma, 0, 1u << 30),
                                    rawEntry("frozen.ppmd", 98, freeze, 0, 100), rawEntry("ppc.xz", 95, powerpc, 0, 100),
                                    rawEntry("dictionary.zst", 93, dictionary, 0, 100),
                                    rawEntry("big.zst", 20, hugeZstd, 0, 1u << 30), fileEntry("fine.txt", "fine")});
    auto o = ombrex(dir, "extract odd.zip -d out");
    EXPECT_EQ(o.status, 16) << o.err;
    EXPECT_EQ(o.err, "ombrex: jpeg.bin: method 96 (JPEG) is not supported\n"
                     "ombrex: big.lzma: method 14 (LZMA): its dictionary needs 1024 MiB, more than the 256 MiB allowed\n"
                     "ombrex: frozen.ppmd: method 98 (PPMd) in a form that is not read\n"
                     "ombrex: ppc.xz: method 95 (XZ) with the PowerPC filter is not supported\n"
                     "ombrex: dictionary.zst: method 93 (Zstandard): needs dictionary 42\n"
                     "ombrex: big.zst: method 20 (Zstandard): its window needs 1024 MiB, more than the 256 MiB allowed\n"
                     "ombrex: odd.zip: Warning, one or more files skipped\n");
    EXPECT_EQ(readFile(dir + "/out/fine.txt"), "fine");
}

// Each result of a run: its exit status, its message, what is left on disk.
TEST_F(Cli, ExitStatusesAndMessages) {
    WriterEntry crcBad = rawEntry("bad.txt", 0, "contents", 0x12345678, 8);  // a wrong CRC-32
    WriterEntry locked = fileEntry("docs/locked.txt", "locked contents");
    locked.password = "right";
    WriterEntry hidden = fileEntry("docs/hid den.txt", "hidden");
    hidden.attributes = 0x22;
    writeArchive(dir + "/crc.zip", {fileEntry("a.txt", "alpha"), crcBad});
    // A final Deflate block of type 3, which does not exist.
    writeArchive(dir + "/damaged.zip", {fileEntry("a.txt", "alpha"), rawEntry("broken.bin", 8, "\x07", 0, 1)});
    // An entry whose local header stands last, with two of its five bytes.
    {
        test::RawEntry cut;
        cut.name = "cut.bin";
        cut.data = "12345";
        test::RawArchive zip = test::buildRawZip({cut});
        uint32_t at = uint32_t(zip.bytes.size());
        zip.bytes += zip.bytes.substr(0, 30 + 7 + 2);
        for (int i = 0; i < 4; ++i) zip.bytes[zip.centralOffset + 42 + i] = char(at >> (8 * i));
        writeFile(dir + "/cut.zip", zip.bytes);
    }
    // The folder is made only for the entry a wrong password stops: it goes again.
    writeArchive(dir + "/locked.zip", {folderEntry("docs/"), locked, fileEntry("plain.txt", "plain")});
    writeFile(dir + "/a.file", "");
    writeArchive(dir + "/hidden.zip", {hidden});
    writeArchive(dir + "/unsafe.zip", {fileEntry("../escape.txt", "x"), fileEntry("fine.txt", "fine")});
    writeArchive(dir + "/plain.zip", {fileEntry("a.txt", "new"), fileEntry("docs/b.txt", "bee")});
    // A destination's room counts characters: 133 of them in 263 bytes fit.
    std::string greek;
    for (int i = 0; i < 65; ++i) greek += "\xCE\xB1";
    const std::string manyBytes = "extract plain.zip -d o/" + greek + "/" + greek;

    struct Case {
        const char* name;
        const char* args;
        int status;
        std::vector<const char*> messages;
        std::map<std::string, std::string> files;  // relative to the output folder; "" must be absent
    } cases[] = {
        {"clean", "extract plain.zip -d o", 0, {}, {{"a.txt", "new"}, {"docs/b.txt", "bee"}}},
        {"crc failure", "extract crc.zip -d o", 14,
         {"ombrex: bad.txt: CRC-32 mismatch: the file written is damaged\n",
          "ombrex: crc.zip: One or more files failed CRC check\n"},
         {{"a.txt", "alpha"}, {"bad.txt", ""}}},
        {"damaged data", "extract damaged.zip -d o", 14,
         {"ombrex: broken.bin: the compressed data is damaged: the file is not extracted\n",
          "ombrex: damaged.zip: One or more files failed CRC check\n"},
         {{"a.txt", "alpha"}, {"broken.bin", ""}}},
        {"an archive that ends early", "extract cut.zip -d o", 12,
         {"ombrex: cut.zip: the archive ends early: an entry is cut short\n"}, {{"cut.bin", ""}}},
        {"wrong password", "extract locked.zip -d o -p wrong", 15,
         {"ombrex: docs/locked.txt: wrong password\n",
          "ombrex: locked.zip: Warning, Some files not extracted because the password entered is not correct.\n"},
         {{"docs/locked.txt", ""}, {"docs", ""}, {"plain.txt", "plain"}}},
        {"right password", "extract locked.zip -d o --password=right", 0, {},
         {{"docs/locked.txt", "locked contents"}}},
        {"short options with their values", "extract -do -pright locked.zip", 0, {},
         {{"docs/locked.txt", "locked contents"}}},
        {"no password off a terminal", "extract locked.zip -d o", 15,
         {"ombrex: docs/locked.txt: encrypted, and no password given (-p PASSWORD)\n"},
         {{"docs/locked.txt", ""}, {"plain.txt", "plain"}}},
        {"hidden with stored folders", "extract hidden.zip -d o", 16,
         {"ombrex: docs/hid den.txt: skipped\n", "ombrex: hidden.zip: Warning, one or more files skipped\n"},
         {{"docs/hid den.txt", ""}}},
        {"hidden included", "extract hidden.zip -d o --include-hidden", 0, {}, {{"docs/hid den.txt", "hidden"}}},
        {"hidden flat", "extract --flat hidden.zip -d o", 0, {}, {{"hid_den.txt", "hidden"}}},
        {"unsafe name", "extract unsafe.zip -d o", 16, {"ombrex: ../escape.txt: unsafe name: skipped\n"},
         {{"fine.txt", "fine"}, {"../escape.txt", ""}}},
        {"names select", "extract plain.zip -d o 'docs\\*'", 0, {}, {{"docs/b.txt", "bee"}, {"a.txt", ""}}},
        {"names ignore case", "extract plain.zip -d o 'DOCS/B.*'", 0, {}, {{"docs/b.txt", "bee"}, {"a.txt", ""}}},
        {"'?' stands for one character", "extract plain.zip -d o '?.TXT'", 0, {}, {{"a.txt", "new"}, {"docs/b.txt", ""}}},
        {"a folder's name selects its files", "extract plain.zip docs -d o", 0, {}, {{"docs/b.txt", "bee"}, {"a.txt", ""}}},
        {"nothing matches", "extract plain.zip -d o nosuch", 16, {"ombrex: nosuch: no entry matches\n"}, {{"a.txt", ""}}},
        {"a destination that is a file", "extract plain.zip -d a.file", 2, {"ombrex: a.file: is not a folder\n"}, {}},
        {"a destination of many bytes", manyBytes.c_str(), 0, {}, {{greek + "/" + greek + "/a.txt", "new"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir + "/o");
        auto o = ombrex(dir, c.args);
        EXPECT_EQ(o.status, c.status) << o.err;
        for (const char* m : c.messages) EXPECT_NE(o.err.find(m), std::string::npos) << o.err;
        if (c.messages.empty()) {
            EXPECT_EQ(o.err, "");
        }
        for (const auto& [name, contents] : c.files) {
            std::string path = dir + "/o/" + name;
            if (contents.empty())
                EXPECT_FALSE(fs::exists(path)) << name;
            else
                EXPECT_EQ(readFile(path), contents) << name;
        }
    }
}

TEST_F(Cli, ExistingFilesByOverwriteMode) {
    WriterEntry e = fileEntry("a.txt", "from archive");
    e.dosDate = 0x5A21;  // 2025-01-01
    writeArchive(dir + "/a.zip", {e});
    struct Case {
        const char* mode;
        bool fileThere;
        int64_t fileTime;  // seconds since 1970; the archive's entry is 2025-01-01 12:00
        int status;
        const char* want;  // contents afterwards; "" for no file
    } cases[] = {
        // Files that the mode keeps are no failure.
        {"", true, 1600000000, 0, "on disk"},  // never, off a terminal
        {"--overwrite=never", true, 1600000000, 0, "on disk"},
        {"--overwrite=always", true, 1900000000, 0, "from archive"},
        {"--overwrite newer", true, 1600000000, 0, "from archive"},
        {"--overwrite newer", true, 1900000000, 0, "on disk"},
        {"--overwrite newer", false, 0, 0, "from archive"},
        {"--overwrite freshen", true, 1600000000, 0, "from archive"},
        {"--overwrite freshen", false, 0, 0, ""},
        // pack's older words mean the same.
        {"--overwrite=none", true, 1600000000, 0, "on disk"},
        {"--overwrite=all", true, 1900000000, 0, "from archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.fileThere ? " over a file of " + std::to_string(c.fileTime) : " no file"));
        fs::remove_all(dir + "/o");
        fs::create_directories(dir + "/o");
        if (c.fileThere) {
            writeFile(dir + "/o/a.txt", "on disk");
            fs::last_write_time(dir + "/o/a.txt",
                                fs::file_time_type::clock::now() +
                                    std::chrono::seconds(c.fileTime - int64_t(std::time(nullptr))));
        }
        auto o = ombrex(dir, std::string("extract a.zip -d o ") + c.mode);
        EXPECT_EQ(o.status, c.status) << o.err;
        // The one-line summary counts what was written.
        EXPECT_EQ(o.out, std::string("a.zip: ") + (std::string(c.want) == "from archive" ? "1 entry" : "0 entries") +
                             " extracted into o/\n");
        bool kept = c.fileThere ? std::string(c.want) == "on disk" : !*c.want;
        EXPECT_EQ(o.err, kept ? "ombrex: a.zip: 1 entry left alone (--overwrite " + std::string(*c.mode ? c.mode + 12 : "never") + ")\n" : "") << c.mode;
        if (*c.want)
            EXPECT_EQ(readFile(dir + "/o/a.txt"), c.want);
        else
            EXPECT_FALSE(fs::exists(dir + "/o/a.txt"));
    }
}

// Files that the mode keeps are counted apart: the status stays the most
// severe outcome of the other entries, in any order.
TEST_F(Cli, KeptFilesNeverLowerTheStatus) {
    const WriterEntry bad = rawEntry("a.txt", 0, "contents", 0x12345678, 8);  // a wrong CRC-32
    const WriterEntry unsafe = fileEntry("bad?.txt", "x");
    const WriterEntry kept = fileEntry("c.txt", "from archive");
    struct Case {
        const char* name;
        std::vector<WriterEntry> entries;
        int status;
    } cases[] = {
        {"CRC failure, unsafe name, kept", {bad, unsafe, kept}, 14},
        {"kept, unsafe name, CRC failure", {kept, unsafe, bad}, 14},
        {"unsafe name, then kept", {unsafe, kept}, 16},
        {"kept alone", {kept}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir + "/o");
        fs::create_directories(dir + "/o");
        writeFile(dir + "/o/c.txt", "on disk");
        writeArchive(dir + "/mix.zip", c.entries);
        auto o = ombrex(dir, "extract mix.zip -d o --overwrite never");
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find("ombrex: mix.zip: 1 entry left alone (--overwrite never)\n"), std::string::npos) << o.err;
        EXPECT_EQ(readFile(dir + "/o/c.txt"), "on disk");
    }
}

// A folder where a file goes is no file to replace: the entry is skipped
// with that reason, and the folder stays.
TEST_F(Cli, AFolderWhereTheFileGoes) {
    writeArchive(dir + "/a.zip", {fileEntry("a.txt", "alpha"), fileEntry("c.txt", "from archive")});
    fs::create_directories(dir + "/o/c.txt/inner");
    auto o = ombrex(dir, "extract a.zip -d o --overwrite always");
    EXPECT_EQ(o.status, 16) << o.err;
    EXPECT_EQ(o.err, "ombrex: c.txt: a folder stands where the file goes: skipped\n"
                     "ombrex: a.zip: Warning, one or more files skipped\n");
    EXPECT_EQ(readFile(dir + "/o/a.txt"), "alpha");
    EXPECT_TRUE(fs::is_directory(dir + "/o/c.txt/inner"));
}

// On a terminal the overwrite question is asked; Ctrl-C at it stops the run.
TEST_F(Cli, TerminalQuestions) {
    writeArchive(dir + "/a.zip", {fileEntry("docs/a b.txt", "from archive"), fileEntry("z.txt", "zed")});
    const std::string question = "ombrex: docs/a b.txt exists already; replace it? [y]es, [n]o, [A]ll, [N]one ";
    struct Case {
        const char* name;
        const char* typed;
        int status;
        const char* want;
    } cases[] = {
        {"yes replaces", "y\n", 0, "from archive"},
        {"no keeps", "n\n", 0, "on disk"},
        {"enter keeps", "\n", 0, "on disk"},
        {"ctrl-c stops", "\x03", 13, "on disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir + "/o");
        fs::create_directories(dir + "/o/docs");
        writeFile(dir + "/o/docs/a b.txt", "on disk");
        test::TerminalSession session(dir, binary, {"extract", "a.zip", "-d", "o"});
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(session.waitFor(question)) << session.output();
        session.type(c.typed);
        EXPECT_EQ(session.finish(), c.status) << session.output();
        EXPECT_EQ(readFile(dir + "/o/docs/a b.txt"), c.want);
        if (c.status == 13) {
            EXPECT_NE(session.output().find("Operation aborted"), std::string::npos) << session.output();
            EXPECT_FALSE(fs::exists(dir + "/o/z.txt"));
        } else {
            EXPECT_EQ(readFile(dir + "/o/z.txt"), "zed");
        }
        // A short run draws no progress line.
        EXPECT_EQ(session.output().find("B/s"), std::string::npos) << session.output();
    }
    // Flat, the file that goes is the flat one; nothing in docs is touched.
    fs::remove_all(dir + "/o");
    fs::create_directories(dir + "/o/docs");
    writeFile(dir + "/o/a_b.txt", "on disk");
    writeFile(dir + "/o/docs/a b.txt", "untouched");
    test::TerminalSession flat(dir, binary, {"extract", "a.zip", "--flat", "-d", "o", "-q"});
    ASSERT_TRUE(flat.waitFor(question)) << flat.output();
    flat.type("y\n");
    EXPECT_EQ(flat.finish(), 0) << flat.output();
    EXPECT_EQ(readFile(dir + "/o/a_b.txt"), "from archive");
    EXPECT_EQ(readFile(dir + "/o/docs/a b.txt"), "untouched");
}

// [A]ll and [N]one answer the question once for the rest of the run.
TEST_F(Cli, TerminalAnswersForAllFiles) {
    writeArchive(dir + "/a.zip", {fileEntry("a.txt", "new a"), fileEntry("b.txt", "new b"), fileEntry("c.txt", "new c")});
    struct Case {
        const char* typed;
        int status;
        const char* want;  // the start of b.txt and c.txt afterwards
    } cases[] = {
        {"A\n", 0, "new "},
        {"N\n", 0, "old "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        fs::remove_all(dir + "/o");
        fs::create_directories(dir + "/o");
        for (const char* name : {"a", "b", "c"}) writeFile(dir + "/o/" + name + ".txt", std::string("old ") + name);
        test::TerminalSession session(dir, binary, {"extract", "a.zip", "-d", "o"});
        ASSERT_TRUE(session.waitFor("a.txt exists already")) << session.output();
        session.type(c.typed);
        EXPECT_EQ(session.finish(), c.status) << session.output();
        EXPECT_EQ(session.output().find("b.txt exists already"), std::string::npos) << session.output();
        EXPECT_EQ(readFile(dir + "/o/b.txt"), std::string(c.want) + "b");
        EXPECT_EQ(readFile(dir + "/o/c.txt"), std::string(c.want) + "c");
    }
}

// An entry of 34.6 GB of zeros, deflated by hand into 32 MB: one dynamic
// block whose codes give a match of 258 from distance 1 in two bits (the
// literal/length code 285 in one bit, the only distance code in one), after
// one literal. Its CRC is never reached: the run takes seconds.
WriterEntry longRunningEntry() {
    std::vector<uint8_t> literalLengths(286, 0);
    literalLengths[0] = 2;
    literalLengths[256] = 2;
    literalLengths[285] = 1;
    test::DeflateBuilder block;
    block.dynamicHeader(true, literalLengths, {1});
    block.symbol(0);
    constexpr uint64_t matches = uint64_t(1) << 27;
    for (uint64_t i = 0; i < matches / 16; ++i) block.bits(0, 32);  // 16 matches: code 285 is 0, distance 0 is 0
    block.end();
    return rawEntry("zeros.bin", 8, block.finish(), 0, 1 + 258 * matches);
}

// A run over a second shows its progress line; Ctrl-C in the middle stops it
// at the callback's next event.
TEST_F(Cli, LongRunsShowProgressAndStopOnCtrlC) {
    writeArchive(dir + "/big.zip", {longRunningEntry()});
    test::TerminalSession session(dir, binary, {"test", "big.zip"});
    ASSERT_TRUE(session.waitFor(" of 34.6 GB, ")) << session.output();
    ASSERT_TRUE(session.waitFor("B/s  zeros.bin")) << session.output();
    session.type("\x03");
    EXPECT_EQ(session.finish(), 13) << session.output();
    EXPECT_NE(session.output().find("Operation aborted"), std::string::npos) << session.output();

    // Off a terminal, or with -q, there is no progress line.
    test::TerminalSession quiet(dir, binary, {"test", "-q", "big.zip"});
    EXPECT_FALSE(quiet.waitFor("B/s", 1500)) << quiet.output();
    quiet.type("\x03");
    EXPECT_EQ(quiet.finish(), 13) << quiet.output();
}

TEST_F(Cli, TerminalQuestionsForPasswordsAndChecksums) {
    WriterEntry locked = fileEntry("locked.txt", "locked contents");
    locked.password = "right";
    // Both entries take the same password, so one answer has to open both.
    WriterEntry second = fileEntry("second.txt", "second contents");
    second.password = "right";
    writeArchive(dir + "/locked.zip", {locked, second, fileEntry("plain.txt", "plain")});
    // Asked once, without echo, and used for every entry of the run.
    test::TerminalSession key(dir, binary, {"extract", "locked.zip", "-d", "o"});
    ASSERT_TRUE(key.waitFor("Password for locked.zip: ")) << key.output();
    key.type("right\n");
    EXPECT_EQ(key.finish(), 0) << key.output();
    // What the terminal echoes would appear in the session's output, so the typed password must
    // not be found there.
    EXPECT_EQ(key.output().find("right"), std::string::npos) << "the password was echoed: " << key.output();
    // The search starts at offset 10 to step over the first prompt, which stands at the very start
    // of the output; a match further on would be a second question.
    EXPECT_EQ(key.output().find("Password for", 10), std::string::npos) << key.output();
    EXPECT_EQ(readFile(dir + "/o/locked.txt"), "locked contents");
    EXPECT_EQ(readFile(dir + "/o/second.txt"), "second contents");
    test::TerminalSession stopped(dir, binary, {"extract", "locked.zip", "-d", "o2"});
    ASSERT_TRUE(stopped.waitFor("Password for locked.zip: ")) << stopped.output();
    stopped.type("\x03");
    EXPECT_EQ(stopped.finish(), 13) << stopped.output();
    EXPECT_NE(stopped.output().find("Operation aborted"), std::string::npos) << stopped.output();
    // Stopping at the password question must leave nothing behind, not even the destination
    // folder.
    EXPECT_FALSE(fs::exists(dir + "/o2"));

    // A CRC failure is told in the tool's words, and the run goes on.
    WriterEntry bad = rawEntry("bad.txt", 0, "contents", 0x12345678, 8);  // a wrong CRC-32
    writeArchive(dir + "/crc.zip", {bad, fileEntry("z.txt", "zed")});
    fs::remove_all(dir + "/o");
    test::TerminalSession crc(dir, binary, {"extract", "crc.zip", "-d", "o"});
    // Nothing is typed in this session. The damaged entry is reported without a question and the
    // run ends by itself, with the CRC status and not the skip status.
    EXPECT_EQ(crc.finish(), 14) << crc.output();
    EXPECT_NE(crc.output().find("ombrex: bad.txt: CRC-32 mismatch: the file written is damaged"), std::string::npos)
        << crc.output();
    // The wording of a dialog that asks for a choice must not reach the terminal.
    EXPECT_EQ(crc.output().find("Select OK"), std::string::npos) << crc.output();
    // z.txt comes after the damaged entry, so its presence shows that the run went on.
    EXPECT_TRUE(fs::exists(dir + "/o/z.txt"));
    EXPECT_FALSE(fs::exists(dir + "/o/bad.txt"));
}

// What pack makes passes the peers' tests and extracts to the same tree. An
// AES archive (a key without zipcrypto) goes to 7-Zip and bsdtar, since
// unzip 6.0 cannot read AES; bsdtar's tree must equal ours.
void expectGoodArchive(const std::string& dir, const std::string& archive, const std::string& key = "",
                       bool aes = true) {
    // An archive without a key is tested whatever aes says, since that flag matters only when
    // there is a password. The key goes into these shell lines unquoted, apart from bsdtar's, so
    // callers must pass one without blanks or other characters special to the shell.
    if (have("unzip") && (key.empty() || !aes)) {
        auto t = runCommand("unzip -t " + (key.empty() ? "" : "-P " + key + " ") + shellQuote(archive) + " 2>&1");
        EXPECT_EQ(t.status, 0) << t.output;
    }
    if (have("7z")) {
        auto t = runCommand("7z t " + (key.empty() ? "" : "-p" + key + " ") + shellQuote(archive) + " 2>&1");
        EXPECT_EQ(t.status, 0) << t.output;
    }
    // Extracts into dir/out without clearing it first. Callers remove that folder beforehand and
    // compare it afterwards, so it has to stay in place here.
    auto o = ombrex(dir, "extract " + shellQuote(archive) + " -d out" + (key.empty() ? "" : " -p " + key));
    EXPECT_EQ(o.status, 0) << o.err;
    if (have("bsdtar") && !key.empty() && aes) {
        fs::remove_all(dir + "/bsdtar-out");
        // bsdtar changes into the folder given by -C before it unpacks, so the folder has to exist
        // by then.
        fs::create_directories(dir + "/bsdtar-out");
        auto x = runCommand("bsdtar -xf " + shellQuote(archive) + " --passphrase " + shellQuote(key) + " -C " +
                            shellQuote(dir + "/bsdtar-out") + " 2>&1");
        EXPECT_EQ(x.status, 0) << x.output;
        EXPECT_TRUE(treeOf(dir + "/bsdtar-out") == treeOf(dir + "/out"));
    }
}

TEST_F(Cli, PackFromFolders) {
    std::string src = makeSourceTree(dir);
    writeFile(dir + "/single.txt", "one file");
    // Read-only at the source, so that the check at the end of each case can tell whether that
    // state survived packing and extraction.
    chmod((src + "/readme.txt").c_str(), 0444);
    struct Case {
        const char* name;
        const char* options;
        const char* key;
        bool aes;
    } cases[] = {
        {"default level", "", "", false},
        {"stored", "--level 0", "", false},
        {"level 12", "--level=12", "", false},
        {"AES", "-p Secret99", "Secret99", true},
        {"AES, stored", "-p Secret99 --method store --encryption aes", "Secret99", true},
        {"traditional", "-p Secret99 --encryption zipcrypto", "Secret99", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir + "/out");
        // out.zip is still there from the case before, and pack replaces an existing file only
        // with --force.
        auto p = ombrex(dir, std::string("pack -q --force --stub none -o out.zip ") + c.options + " src single.txt");
        ASSERT_EQ(p.status, 0) << p.err;
        expectGoodArchive(dir, dir + "/out.zip", c.key, c.aes);
        // Said once: what AES costs, or what the traditional form is worth.
        bool warned = p.err.find("warning: the traditional ZIP encryption is weak") != std::string::npos;
        // The warning is due exactly when there is a key and the encryption is the traditional
        // one; the AES and unencrypted cases must not show it.
        EXPECT_EQ(warned, *c.key && !c.aes) << p.err;
        auto want = treeOf(src);
        // A folder named on the command line keeps its name in the archive, so its contents come
        // out under out/src and not directly in out.
        auto got = treeOf(dir + "/out/src");
        EXPECT_TRUE(got == want);
        EXPECT_EQ(readFile(dir + "/out/single.txt"), "one file");
        EXPECT_EQ(fs::status(dir + "/out/src/readme.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    }
    // This reads the out.zip of the last case, the one with traditional encryption, which is why
    // src/docs/read me.txt must carry the '*' mark. A case added at the end without a password
    // would break this check.
    auto list = ombrex(dir, "list out.zip");
    EXPECT_NE(list.out.find(" * src/docs/read me.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("   src/docs/\n"), std::string::npos) << list.out;  // folders are not encrypted
}

// What pack stores for each way of naming a folder: the folder under its
// name, or with a closing separator, "/." or -C, what it holds at the top;
// dotfiles in both. -x leaves out what its patterns match.
TEST_F(Cli, PackAFolderOrWhatItHolds) {
    fs::create_directories(dir + "/MyApp/sub/.git");
    writeFile(dir + "/MyApp/app.exe", "program");
    writeFile(dir + "/MyApp/.config", "dot");
    writeFile(dir + "/MyApp/sub/notes.txt", "notes");
    writeFile(dir + "/MyApp/sub/.git/HEAD", "ref");
    writeFile(dir + "/MyApp/sub/old.bak", "old");
    struct Case {
        const char* inputs;
        const char* want;  // the stored names, sorted; empty: nothing is left to pack
    } cases[] = {
        {"MyApp", "MyApp/ MyApp/.config MyApp/app.exe MyApp/sub/ MyApp/sub/.git/ MyApp/sub/.git/HEAD "
                  "MyApp/sub/notes.txt MyApp/sub/old.bak"},
        {"MyApp/", ".config app.exe sub/ sub/.git/ sub/.git/HEAD sub/notes.txt sub/old.bak"},
        {"MyApp/.", ".config app.exe sub/ sub/.git/ sub/.git/HEAD sub/notes.txt sub/old.bak"},
        {"-C MyApp .", ".config app.exe sub/ sub/.git/ sub/.git/HEAD sub/notes.txt sub/old.bak"},
        {"-C MyApp sub app.exe", "app.exe sub/ sub/.git/ sub/.git/HEAD sub/notes.txt sub/old.bak"},
        {"MyApp/ -x .git -x '*.bak'", ".config app.exe sub/ sub/notes.txt"},
        {"MyApp/ -x 'sub/*'", ".config app.exe sub/"},
        {"MyApp/ -x sub -x '.?onfig'", "app.exe"},
        {"MyApp -x MyApp", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputs);
        auto p = ombrex(dir, std::string("pack -q --force --stub none -o out.zip ") + c.inputs);
        if (!*c.want) {
            EXPECT_EQ(p.status, 0) << p.err;
            continue;
        }
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.err, "");
        std::vector<std::string> names;
        Archive archive;
        ASSERT_EQ(catalogueOpen(&archive, (dir + "/out.zip").c_str()), ResultCode::Ok);
        for (EntryRecord* e = archive.head; e; e = e->next) {
            std::string name = e->name;
            std::replace(name.begin(), name.end(), '\\', '/');
            names.push_back(name);
        }
        ignore(catalogueClose(&archive, true));
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
        EXPECT_EQ(joined, c.want);
    }
    auto notFolder = ombrex(dir, "pack -q --force --stub none -o out.zip MyApp/app.exe/");
    EXPECT_NE(notFolder.status, 0);
    auto missingBase = ombrex(dir, "pack -q --force --stub none -o out.zip -C nowhere .");
    EXPECT_EQ(missingBase.status, 5);
    EXPECT_NE(missingBase.err.find("nowhere: no such file"), std::string::npos) << missingBase.err;
}

// SOURCE_DATE_EPOCH: no time stored is later than it, so that two packs of
// the same files give the same bytes whenever the files were touched.
TEST_F(Cli, PackIsReproducibleUnderSourceDateEpoch) {
    makeSourceTree(dir);
    const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
    ASSERT_EQ(ombrex(dir, "pack -q --stub none -o one.zip src", epoch).status, 0);
    for (auto& p : fs::recursive_directory_iterator(dir + "/src"))
        fs::last_write_time(p.path(), fs::file_time_type::clock::now());
    ASSERT_EQ(ombrex(dir, "pack -q --stub none -o two.zip src", epoch).status, 0);
    EXPECT_TRUE(readFile(dir + "/one.zip") == readFile(dir + "/two.zip"));
    // Older times stay as they are.
    ASSERT_EQ(ombrex(dir, "pack -q --stub none -o three.zip src", "SOURCE_DATE_EPOCH=4000000000").status, 0);
    EXPECT_FALSE(readFile(dir + "/one.zip") == readFile(dir + "/three.zip"));
    auto bad = ombrex(dir, "pack -q --stub none -o bad.zip src", "SOURCE_DATE_EPOCH=yesterday");
    EXPECT_EQ(bad.status, 64);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH takes seconds since 1970"), std::string::npos) << bad.err;
}

// AES keys are UTF-8, as 7-Zip and bsdtar take them.
TEST_F(Cli, PackEncryptsWithAUtf8Password) {
    writeFile(dir + "/secret.txt", text(5000, 3));
    ASSERT_EQ(ombrex(dir, "pack -q --stub none -o s.zip -p 'p\xC3\xA4ss\xE2\x82\xAC' secret.txt").status, 0);
    auto x = ombrex(dir, "extract -q s.zip -d out -p 'p\xC3\xA4ss\xE2\x82\xAC'");
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(readFile(dir + "/out/secret.txt"), text(5000, 3));
    if (have("7z")) {
        auto z = runCommand("cd " + shellQuote(dir) + " && 7z x -y -o7z '-pp\xC3\xA4ss\xE2\x82\xAC' s.zip 2>&1");
        EXPECT_EQ(z.status, 0) << z.output;
        EXPECT_EQ(readFile(dir + "/7z/secret.txt"), text(5000, 3));
    }
}

// A pack of over a second shows its progress line on a terminal; -q and a
// pipe show none.
TEST_F(Cli, PackShowsProgressOnATerminal) {
    std::string noise(12u << 20, '\0');
    uint32_t x = 5;
    for (char& c : noise) c = char((x = x * 1664525u + 1013904223u) >> 24);
    writeFile(dir + "/noise.bin", noise);
    test::TerminalSession session(dir, binary, {"pack", "--stub", "none", "--method", "lzma", "-o", "n.zip", "noise.bin"});
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.finish(), 0) << session.output();
    EXPECT_NE(session.output().find(" of 12.6 MB, "), std::string::npos) << session.output();
    EXPECT_NE(session.output().find("B/s  noise.bin"), std::string::npos) << session.output();
    test::TerminalSession quiet(dir, binary,
                                {"pack", "-q", "--force", "--stub", "none", "--method", "lzma", "-o", "n.zip", "noise.bin"});
    EXPECT_EQ(quiet.finish(), 0);
    EXPECT_EQ(quiet.output().find("B/s"), std::string::npos) << quiet.output();
}

// More entries than the end record's 16-bit count holds: the ZIP64 end
// records, read by every peer with every name.
TEST_F(Cli, PackMoreThan65535Files) {
    if (!have("unzip") || !have("7z") || !have("python3")) GTEST_SKIP() << "unzip, 7z or python3 not installed";
    constexpr int count = 70000;
    for (int i = 0; i < count; ++i) {
        // Whole thousands share a folder: file 69999 goes to many/69. The folder is made when its
        // first file comes up, before that file is written.
        std::string folder = dir + "/many/" + std::to_string(i / 1000);
        if (i % 1000 == 0) fs::create_directories(folder);
        writeFile(folder + "/" + std::to_string(i) + ".txt", std::to_string(i));
    }
    auto p = ombrex(dir, "pack -q --stub none -o many.zip many");
    ASSERT_EQ(p.status, 0) << p.err;
    // 70000 + 1 + 70 = 70071. Folders count as entries in the archive, but the 7z check below
    // expects only the 70000 files in its figure.
    const int entries = count + 1 + count / 1000;  // files, many/ and its folders
    auto u = runCommand("unzip -tq " + shellQuote(dir + "/many.zip") + " 2>&1");
    EXPECT_EQ(u.status, 0) << u.output;
    auto s = runCommand("7z t " + shellQuote(dir + "/many.zip") + " 2>&1");
    EXPECT_EQ(s.status, 0) << s.output;
    EXPECT_NE(s.output.find("Files: " + std::to_string(count)), std::string::npos) << s.output;
    auto py = runCommand("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); n=z.namelist(); "
                         "print(z.testzip(), len(n), n[-1], z.read('many/69/69999.txt').decode())\" " +
                         shellQuote(dir + "/many.zip") + " 2>&1");
    // testzip gives None when no entry is damaged. The last name is many/9/9999.txt because names
    // are ordered as text, where folder 9 follows 89's place and 69 alike; reading 69999 as well
    // reaches an entry past the 16-bit count of files.
    EXPECT_EQ(py.output, "None " + std::to_string(entries) + " many/9/9999.txt 69999\n");
    auto l = ombrex(dir, "list many.zip");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(l.out.find("many/69/69999.txt"), std::string::npos);
}

// Every method pack writes, read back by 7-Zip and by ombrex itself into the
// packed tree; the terminal tool says once that unzip 6.0 cannot read AES,
// and once that the usual readers cannot read XZ and Zstandard.
TEST_F(Cli, PackWritesEveryMethod) {
    if (!have("7z")) GTEST_SKIP() << "7z not installed";
    std::string src = makeSourceTree(dir);
    for (const char* method : {"deflate", "deflate64", "bzip2", "lzma", "xz", "zstd", "store"}) {
        const std::string name = method;
        const bool newer = name == "xz" || name == "zstd";
        // Where the extractor has no routine for a method, 7-Zip alone checks what pack wrote.
        const bool ownReads = hasRoutine(findMethodById(method)->number);
        for (const char* key : {"", "K3y!"}) {
            SCOPED_TRACE(std::string(method) + (*key ? " with AES" : ""));
            fs::remove(dir + "/m.zip");
            fs::remove_all(dir + "/7z-out");
            auto p = ombrex(dir, std::string("pack --stub none -o m.zip --method ") + method + (*key ? " -p " : "") +
                                     key + " src");
            ASSERT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(p.err.find("unzip 6.0 cannot") != std::string::npos, *key != 0) << p.err;
            const size_t note = p.err.find("Info-ZIP unzip, Windows' own folders and Python");
            EXPECT_EQ(note != std::string::npos, newer) << p.err;
            if (newer) {
                EXPECT_EQ(p.err.find("Info-ZIP unzip", note + 1), std::string::npos) << p.err;
            }
            auto x = runCommand("7z x -o" + shellQuote(dir + "/7z-out") + (*key ? std::string(" -p") + key : "") +
                                " " + shellQuote(dir + "/m.zip") + " 2>&1");
            ASSERT_EQ(x.status, 0) << x.output;
            EXPECT_TRUE(treeOf(dir + "/7z-out/src") == treeOf(src));
            if (!ownReads) continue;
            fs::remove_all(dir + "/own-out");
            auto own = ombrex(dir, std::string("extract -q m.zip -d own-out") + (*key ? " -p " : "") + key);
            EXPECT_EQ(own.status, 0) << own.err;
            EXPECT_TRUE(treeOf(dir + "/own-out/src") == treeOf(src));
            // An AES entry is listed with the method under its encryption.
            const std::map<std::string, std::string> names = {
                {"deflate", "Deflatn "}, {"deflate64", "Deflate64 "}, {"bzip2", "BZip2 "},
                {"lzma", "LZMA "},       {"xz", "XZ "},           {"zstd", "Zstandard "},
                {"store", "Stored "}};
            auto l = ombrex(dir, "list m.zip");
            EXPECT_EQ(l.out.find("Unknown"), std::string::npos) << l.out;
            EXPECT_NE(l.out.find(names.at(method)), std::string::npos) << l.out;
        }
    }
    struct Case {
        const char* args;
        const char* message;
    } refused[] = {
        {"--method ppmd src", "--method takes deflate, deflate64, bzip2, lzma, xz, zstd or store, not 'ppmd'"},
        {"--method xz --level 10 src", "--level takes a number from 0 to 9 for this method, not 10"},
        {"--method deflate --level 13 src", "--level takes a number from 0 to 12 for this method, not 13"},
        {"--method zstd --level 23 src", "--level takes a number from 0 to 12 (zstd 22), not '23'"},
        {"--encryption zipcrypto src", "--encryption needs a password (-p PASSWORD)"},
        {"-p k --encryption rot13 src", "--encryption takes aes or zipcrypto, not 'rot13'"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args);
        auto o = ombrex(dir, std::string("pack --stub none -o r.zip ") + c.args);
        EXPECT_EQ(o.status, 64);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir + "/r.zip"));
    }
}

TEST_F(Cli, PackAddsAutorunAndRefusesBadNames) {
    std::string src = makeSourceTree(dir);
    auto p = ombrex(dir, "pack --stub none -o a.zip --autorun 'setup.exe /quiet' src");
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.out.find("a.zip: 9 entries"), std::string::npos) << p.out;
    ASSERT_EQ(ombrex(dir, "extract a.zip -d out AUTORUN.INF").status, 0);
    EXPECT_EQ(readFile(dir + "/out/AUTORUN.INF"), "[autorun]\r\nOPEN=setup.exe /quiet\r\n");

    fs::create_directories(dir + "/bad");
    writeFile(dir + "/bad/\xE6\x97\xA5\xE6\x9C\xAC.txt", "x");
    writeFile(dir + "/caf\xC3\xA9.txt", "accent");
    fs::create_directories(dir + "/latin");
    writeFile(dir + "/latin/caf\xE9.txt", "x");
    writeFile(dir + "/colon:name.txt", "x");
    writeFile(dir + "/AUTORUN.INF", "[autorun]\r\n");
    fs::create_directories(dir + "/long/" + std::string(200, 'd'));
    writeFile(dir + "/long/" + std::string(200, 'd') + "/" + std::string(60, 'f'), "x");
    struct Case {
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"pack --stub none -o b.zip latin", 65, "holds a byte sequence that is not UTF-8"},
        {"pack --stub none -o b.zip colon:name.txt", 65, "which Windows does not allow in names"},
        {"pack --stub none -o b.zip src src", 65, "is in the archive already"},
        {"pack --stub none -o b.zip AUTORUN.INF --autorun x", 65, "leave out --autorun or the file"},
        {"pack --stub none -o b.zip missing.txt", 5, "ombrex: missing.txt: no such file\n"},
        {"pack --stub none -o b.zip -p 'caf\xC3\xA9' --encryption zipcrypto src", 64, "printable ASCII"},
        {"pack --stub none -o b.zip -p \"$(printf 'a\\tb')\" src", 64, "control characters"},
        {"pack --stub none -o b.zip --autorun '' src", 64, "--autorun takes one line"},
        {"pack --stub none -o src src", 6, "ombrex: src: is a folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto o = ombrex(dir, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir + "/b.zip"));
    }
    // A name longer than older extractors take goes in, with a note, and
    // comes out whole: a path of over 300 characters.
    auto packedLong = ombrex(dir, "pack --stub none -o long.zip long");
    EXPECT_EQ(packedLong.status, 0) << packedLong.err;
    EXPECT_NE(packedLong.err.find("is longer than older extractors take (259 characters with the destination folder)"),
              std::string::npos)
        << packedLong.err;
    std::string deep = "extracted-long-" + std::string(40, 'e');
    auto extractedLong = ombrex(dir, "extract long.zip -d " + deep);
    EXPECT_EQ(extractedLong.status, 0) << extractedLong.err;
    std::string longPath = dir + "/" + deep + "/long/" + std::string(200, 'd') + "/" + std::string(60, 'f');
    EXPECT_GT(longPath.size(), 300u);
    EXPECT_EQ(readFile(longPath), "x");
    fs::remove_all(dir + "/" + deep);
    fs::remove(dir + "/long.zip");

    // An existing output is replaced only with --force.
    auto again = ombrex(dir, "pack --stub none -o a.zip src");
    EXPECT_EQ(again.status, 6);
    EXPECT_EQ(again.err, "ombrex: a.zip: exists already (--force replaces it)\n");
    auto forced = ombrex(dir, "pack --force --stub none -o a.zip caf\xC3\xA9.txt");
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("a.zip: 1 entry, "), std::string::npos) << forced.out;

    // A name that is not ASCII goes in as UTF-8 with flag bit 11, whatever its
    // script, and reads back so in unzip and Python as in ombrex.
    ASSERT_EQ(ombrex(dir, "pack -q --stub none -o c.zip caf\xC3\xA9.txt bad").status, 0);
    std::string bytes = readFile(dir + "/c.zip");
    EXPECT_NE(bytes.find("caf\xC3\xA9.txt"), std::string::npos);
    EXPECT_NE(bytes[7] & 0x08, 0) << "no UTF-8 flag";
    std::string listed = ombrex(dir, "list c.zip").out;
    EXPECT_NE(listed.find("caf\xC3\xA9.txt"), std::string::npos);
    EXPECT_NE(listed.find("bad/\xE6\x97\xA5\xE6\x9C\xAC.txt"), std::string::npos);
    // pack copies its own output, names without an OEM form included.
    ASSERT_EQ(ombrex(dir, "pack -q --stub none -o copy.zip c.zip").status, 0);
    EXPECT_EQ(ombrex(dir, "list copy.zip").out, listed);
    if (have("unzip")) {
        auto u = runCommand("cd " + shellQuote(dir) + " && unzip -Z1 c.zip");
        EXPECT_NE(u.output.find("bad/\xE6\x97\xA5\xE6\x9C\xAC.txt"), std::string::npos) << u.output;
    }
    if (have("python3")) {
        auto py = runCommand("cd " + shellQuote(dir) +
                             " && python3 -c \"import zipfile; print('\\n'.join(zipfile.ZipFile('c.zip').namelist()))\"");
        EXPECT_NE(py.output.find("caf\xC3\xA9.txt"), std::string::npos) << py.output;
    }
}

TEST_F(Cli, PackFromAZip) {
    if (!have("zip")) GTEST_SKIP() << "zip not installed";
    std::string src = makeSourceTree(dir);
    // Written to a pipe, zip leaves the sizes to data descriptors, which the
    // central directory gives; -fz gives every entry ZIP64 fields and the
    // archive ZIP64 end records.
    ASSERT_EQ(runCommand("cd " + shellQuote(src) + " && zip -qr - . | cat > ../streamed.zip && zip -qr ../plain.zip . && "
                         "zip -qr -fz ../zip64.zip .")
                  .status,
              0);
    EXPECT_EQ(ombrex(dir, "list streamed.zip").status, 0);
    struct Case {
        const char* input;
        const char* key;
    } cases[] = {{"plain.zip", ""}, {"streamed.zip", ""}, {"plain.zip", "Key42"}, {"zip64.zip", ""}, {"zip64.zip", "Key42"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.key);
        fs::remove_all(dir + "/out");
        // The inputs are archives, so pack copies their entries rather than adding the .zip as a
        // file. With a key, the plain entries are encrypted on the way into the copy.
        auto p = ombrex(dir, std::string("pack -q --force --stub none -o copy.zip ") + c.input + (*c.key ? " -p " : "") + c.key);
        ASSERT_EQ(p.status, 0) << p.err;
        expectGoodArchive(dir, dir + "/copy.zip", c.key);
        // zip ran inside src, so the names carry no leading folder, and out itself is compared
        // with src.
        EXPECT_TRUE(treeOf(dir + "/out") == treeOf(src));
    }
    // Encrypted entries with data descriptors carry a check byte that the
    // extractor does not accept: refused, saying why.
    ASSERT_EQ(runCommand("cd " + shellQuote(src) + " && zip -qr -P pw - . | cat > ../locked.zip").status, 0);
    auto refused = ombrex(dir, "pack --stub none -o locked-copy.zip locked.zip");
    EXPECT_EQ(refused.status, 65);
    EXPECT_NE(refused.err.find("data descriptor"), std::string::npos) << refused.err;
}

std::vector<std::vector<std::string>> manifestRows(const std::string& fixtures) {
    std::vector<std::vector<std::string>> rows;
    std::string all = readFile(fixtures + "/MANIFEST.tsv");
    // Starts behind the first line break, which skips the heading, and takes only lines that end
    // with a break.
    for (size_t at = all.find('\n') + 1, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::vector<std::string> fields;
        std::string line = all.substr(at, nl - at);
        // Splits at tabs and keeps empty fields, so each column stays at its own index. The last
        // field runs to the end of the line.
        for (size_t f = 0, tab; ; f = tab + 1) {
            tab = line.find('\t', f);
            fields.push_back(line.substr(f, tab == std::string::npos ? std::string::npos : tab - f));
            if (tab == std::string::npos) break;
        }
        // Callers index up to column 10 without checking, which rows of exactly 11 fields make
        // possible. They use 0 for the archive, 1 for the entry's name, 7 for its SHA-256, 8 for
        // the password and 10 for the expected result.
        if (fields.size() == 11) rows.push_back(fields);
    }
    return rows;
}

// Archives of other tools, copied by pack and extracted by ombrex, give the
// files their makers put in.
TEST_F(Cli, PackCopiesArchivesOfOtherTools) {
    std::string fixtures = test::fixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "../shared/fixtures is absent";
    std::map<std::string, std::vector<std::vector<std::string>>> byArchive;
    for (auto& row : manifestRows(fixtures))
        if (row[10] == "extracts byte-exact") byArchive[row[0]].push_back(row);
    ASSERT_GT(byArchive.size(), 20u);
    size_t checked = 0;
    for (const auto& [archive, rows] : byArchive) {
        SCOPED_TRACE(archive);
        fs::remove_all(dir + "/out");
        auto p = ombrex(dir, "pack -q --force --stub none -o copy.zip " + shellQuote(fixtures + "/" + archive));
        ASSERT_EQ(p.status, 0) << p.err;
        std::string key;
        for (const auto& row : rows)
            if (row[8] != "-") key = " -p " + shellQuote(row[8]);
        auto x = ombrex(dir, "extract copy.zip -d out --include-hidden" + key);
        EXPECT_EQ(x.status, 0) << x.err;
        for (const auto& row : rows) {
            const std::string& name = row[1];
            if (row[7] == "-" || std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) >= 0x80; }))
                continue;  // folders; names shown in another code page than stored
            EXPECT_EQ(test::sha256Hex(readFile(dir + "/out/" + name)), row[7]) << name;
            ++checked;
        }
    }
    EXPECT_GT(checked, 200u);
    // A UTF-8 name with no OEM form is copied as UTF-8: the copy lists the
    // same names as the original.
    const std::string utf8 = shellQuote(fixtures + "/real/lib-deflate-dd-utf8.zip");
    auto copied = ombrex(dir, "pack --force --stub none -o copy.zip " + utf8);
    EXPECT_EQ(copied.status, 0) << copied.err;
    auto original = ombrex(dir, "list " + utf8).out;
    EXPECT_EQ(ombrex(dir, "list copy.zip").out.substr(original.find('\n')), original.substr(original.find('\n')));
}

// ZIP inputs that pack refuses, each for its own reason: an overlap bomb (two
// central records that share one local header and its data), which the
// extractor skips and which would test clean once copied; another archive
// after the end record, which the extractor refuses; and an end record that
// names another disk, which the extractor reads but a copy would misstate.
TEST_F(Cli, PackRefusesWhatTheExtractorRefuses) {
    test::RawEntry one;
    one.name = "a.txt";
    one.data = std::string(1000, 'a');
    test::RawArchive a = test::buildRawZip({one});
    const std::string records = a.bytes.substr(0, a.centralOffset);
    const std::string central = a.bytes.substr(a.centralOffset, a.endOffset - a.centralOffset);
    std::string twice = a.bytes.substr(a.endOffset);
    twice[8] = twice[10] = 2;  // entries on the disk and in all
    twice[12] = char(2 * central.size());
    twice[13] = char(2 * central.size() >> 8);
    std::string otherDisk = a.bytes;
    otherDisk[a.endOffset + 4] = 1;  // the number of this disk
    test::RawEntry hidden;
    hidden.name = "hidden.txt";
    hidden.data = "hidden";
    struct Case {
        const char* name;
        std::string bytes;
        int testStatus;
        const char* testSays;
        const char* packSays;
    };
    const Case cases[] = {
        {"overlap bomb", records + central + central + twice, 16, "its data overlaps another entry's: skipped",
         "entry \"a.txt\": its data is shared with another entry's"},
        {"another archive after it", test::buildRawZip({hidden}, a.bytes).bytes, 3, "",
         "the extractor does not read it as an archive"},
        {"another disk", otherDisk, 0, "", "a multi-part archive; join its parts first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/in.zip", c.bytes);
        auto t = ombrex(dir, "test in.zip");
        EXPECT_EQ(t.status, c.testStatus) << t.err;
        EXPECT_NE(t.err.find(c.testSays), std::string::npos) << t.err;
        auto p = ombrex(dir, "pack --stub none -o copy.zip in.zip");
        EXPECT_EQ(p.status, 65);
        EXPECT_NE(p.err.find(std::string("in.zip: ") + c.packSays), std::string::npos) << p.err;
        EXPECT_FALSE(fs::exists(dir + "/copy.zip"));
    }
}

// Damaged archives given to pack: refused with a reason or copied, never a
// crash, and what is written the extractor can walk.
TEST_F(Cli, PackSurvivesDamagedZips) {
    WriterEntry e = fileEntry("b.txt", "bee");
    e.extra = std::string("\x75\x70\x09\x00\x01\x00\x00\x00\x00\xC3\xA9\x2E\x74", 13);  // a Unicode Path field
    writeArchive(dir + "/good.zip", {fileEntry("a.txt", "alpha", Mode::Deflate), e}, {{}, "zc", 1});
    const std::string good = readFile(dir + "/good.zip");
    int copied = 0;
    // Sets one byte at a time to FF and then to 00, over the whole archive, and skips a value that
    // the byte has already. Each trial starts again from the good bytes, so the damage never adds
    // up.
    for (size_t at = 0; at < good.size(); ++at) {
        for (char value : {'\xFF', '\x00'}) {
            std::string bad = good;
            if (bad[at] == value) continue;
            bad[at] = value;
            writeFile(dir + "/bad.zip", bad);
            // A copy left by an earlier trial would make pack refuse for the wrong reason, as it
            // does not replace files without --force.
            fs::remove(dir + "/copy.zip");
            auto o = ombrex(dir, "pack -q --stub none -o copy.zip bad.zip");
            SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(uint8_t(value)));
            // Only success or the status for bad input will do; a run killed by a crash would give
            // neither.
            ASSERT_TRUE(o.status == 0 || o.status == 65) << o.status << " " << o.err;
            if (o.status == 0) {
                ++copied;
                EXPECT_EQ(o.err, "");
            } else {
                EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
                EXPECT_FALSE(fs::exists(dir + "/copy.zip"));
            }
        }
    }
    // Some bytes can change without making the archive unreadable, so a pack that refused each
    // trial would be too strict and fails here.
    EXPECT_GT(copied, 0);
}

TEST_F(Cli, PackWithAStub) {
    std::string stub = test::buildPeImage(test::plainLayout(), 0x600);
    writeFile(dir + "/stub.exe", stub);
    writeFile(dir + "/notpe.exe", "MZ but nothing more");
    // The text added is 16 bytes long, the number that the message below must name.
    writeFile(dir + "/packed.exe", stub + "trailing archive");
    writeFile(dir + "/a.txt", "alpha");

    auto p = ombrex(dir, "pack -q --stub stub.exe -o out.exe a.txt");
    ASSERT_EQ(p.status, 0) << p.err;
    std::string bytes = readFile(dir + "/out.exe");
    // The output starts with the stub unchanged; the archive comes after it.
    EXPECT_EQ(bytes.compare(0, stub.size(), stub), 0);
    // unzip, 7z and the tool itself must find the archive although program bytes stand in front of
    // it.
    expectGoodArchive(dir, dir + "/out.exe");
    EXPECT_EQ(readFile(dir + "/out/a.txt"), "alpha");
    // The same stub found through the environment.
    EXPECT_EQ(ombrex(dir, "pack -q -o env.exe a.txt", "OMBREX_STUB=stub.exe").status, 0);
    // Equal to the byte: the way a stub is found must leave no trace in the output, and two packs
    // of the same input must agree.
    EXPECT_EQ(readFile(dir + "/env.exe"), bytes);

    struct Case {
        const char* args;
        const char* env;
        int status;
        const char* message;
    } cases[] = {
        {"pack -o x.exe --stub notpe.exe a.txt", "", 65, "notpe.exe: the end of its program image cannot be told"},
        {"pack -o x.exe --stub packed.exe a.txt", "", 65, "16 bytes follow its program image"},
        {"pack -o x.exe --stub nosuch.exe a.txt", "", 5, "nosuch.exe: no such file"},
        {"pack -o x.exe a.txt", "OMBREX_STUB=gone.exe", 5, "gone.exe: no such file"},
    };
    // The last row passes no --stub and names a missing file in the environment, which must be an
    // error and not lead to a pack without it. None of the rows may leave an output, so x.exe
    // needs no clearing between them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        auto o = ombrex(dir, c.args, c.env);
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir + "/x.exe"));
    }
}

}  // namespace
}  // namespace ombrex

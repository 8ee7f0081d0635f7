// ombrex against hostile paths and set-ups on its command line: paths with
// '\' and a final ':', the archive named through other spellings, a Yes that
// meets a bad replacement, SIGTERM in the middle of a run, pack given its own
// output as an input, links among pack's inputs, a file-size limit. Each row
// gives its status, its message, and the tree before and after.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "tests/support/byte_codec_oracle.h"
#include "tests/support/command_runner.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/fixtures.h"
#include "tests/support/terminal_session.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;
using writer::WriterEntry;

const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";

WriterEntry badCrc(const std::string& name, const std::string& data) {
    WriterEntry e;
    e.name = name;
    e.mode = writer::Mode::Raw;
    e.data = data;
    e.crc32 = test::crcOf(data) ^ 1;
    e.uncompressedSize = uint32_t(data.size());
    return e;
}

void writeArchive(const std::string& path, const std::vector<WriterEntry>& entries) {
    std::string error;
    ASSERT_TRUE(writer::writeArchiveFile(path, entries, {}, &error)) << error;
}

struct Row {
    const char* name;
    std::string args;  // after "ombrex", run in the row's folder
    int wantStatus;
    std::string wantMessage;  // a part of stderr
    std::vector<std::string> wantAdded;  // paths that the run adds
};

TEST(HostilePaths, EachRowKeepsToWhatTheUserTyped) {
    std::vector<Row> rows = {
        {"-d with '\\' and '..'", "extract t.zip -d 'sub\\..\\..\\elsewhere'", 64,
         "'\\' is no folder separator here", {}},
        {"archive path with '\\'", "list 'a\\b.zip'", 5, "'\\' is no folder separator here", {}},
        {"-d ending in ':'", "extract t.zip -d 'dest:'", 0, "", {"dest:", "dest:/T.ZIP", "dest:/t.zip", "dest:/top.txt"}},
        {"-d with a doubled leading '/', entry named like the archive",
         "extract t.zip -d \"//$PWD\" --overwrite always", 16, "ombrex: t.zip: would overwrite the archive itself: skipped",
         {"T.ZIP", "top.txt"}},
        {"the archive's own folder: only t.zip is the archive, T.ZIP is another file here",
         "extract t.zip -d . --overwrite always", 16, "ombrex: t.zip: would overwrite the archive itself: skipped",
         {"T.ZIP", "top.txt"}},
    };
    test::FigureTable table{"ombrex against hostile paths", {"row", "status", "added"}, {}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string dir = test::scratchDir("hostile-paths");
        fs::create_directories(dir + "/a");
        writeArchive(dir + "/t.zip", {writer::fileEntry("top.txt", "top"), writer::fileEntry("t.zip", "evil"),
                                      writer::fileEntry("T.ZIP", "other")});
        writeArchive(dir + "/a/b.zip", {writer::fileEntry("inner.txt", "inner")});
        std::string archiveBytes = test::readFile(dir + "/t.zip");
        test::TreeSnapshot before = test::snapshotTree(dir);
        auto r = runCommand("cd " + shellQuote(dir) + " && " + shellQuote(binary) + " " + row.args +
                            " </dev/null 2>&1");
        test::TreeSnapshot after = test::snapshotTree(dir);
        EXPECT_EQ(r.status, row.wantStatus) << r.output;
        EXPECT_NE(r.output.find(row.wantMessage), std::string::npos) << r.output;
        EXPECT_EQ(test::readFile(dir + "/t.zip"), archiveBytes);
        test::TreeChanges changes = test::compareTrees(before, after);
        EXPECT_TRUE(changes.removed.empty() && changes.changed.empty()) << r.output;
        EXPECT_EQ(changes.added, row.wantAdded);
        std::string added;
        for (const std::string& p : changes.added) added += (added.empty() ? "" : ", ") + p;
        table.add({row.name, std::to_string(r.status), added.empty() ? "(nothing)" : added});
    }
    table.print();
}

// A Yes on the terminal lets the file be replaced only by a checked one.
TEST(HostilePaths, AYesKeepsTheOldFileWhenItsReplacementIsBad) {
    std::string dir = test::scratchDir("hostile-yes");
    writeArchive(dir + "/t.zip", {badCrc("f.txt", "corrupt"), writer::fileEntry("t.zip", "evil")});
    fs::create_directories(dir + "/o");
    test::writeFile(dir + "/o/f.txt", "old");
    test::TerminalSession session(dir, binary, {"extract", "t.zip", "-d", "o", "--overwrite", "ask"});
    ASSERT_TRUE(session.waitFor("replace it?")) << session.output();
    session.type("y\n");
    EXPECT_EQ(session.finish(), 14) << session.output();
    EXPECT_EQ(test::readFile(dir + "/o/f.txt"), "old");
    // The archive, also asked about when the destination is its folder.
    std::string bytes = test::readFile(dir + "/t.zip");
    test::TerminalSession self(dir, binary, {"extract", "t.zip", "-d", ".", "--overwrite", "ask", "t.zip"});
    if (self.waitFor("replace it?")) self.type("y\n");
    EXPECT_EQ(self.finish(), 16) << self.output();
    EXPECT_EQ(test::readFile(dir + "/t.zip"), bytes);
}

// A destination that the system refuses for permission: each entry says so,
// and the run ends as skipped.
TEST(HostilePaths, AReadOnlyDestinationSaysPermissionDenied) {
    // Root writes into any folder: as root the tool runs as nobody, where it can.
    std::string as;
    if (geteuid() == 0) {
        as = "runuser -u nobody -- ";
        if (runCommand(as + shellQuote(binary) + " --version >/dev/null 2>&1").status != 0)
            GTEST_SKIP() << "root writes into a read-only folder, and nobody cannot run " << binary;
    }
    std::string dir = test::scratchDir("hostile-readonly");
    writeArchive(dir + "/t.zip", {writer::fileEntry("a.txt", "a"), writer::fileEntry("sub/b.txt", "b")});
    fs::create_directories(dir + "/o");
    fs::permissions(dir + "/o", fs::perms::owner_read | fs::perms::owner_exec);
    auto r = runCommand("cd " + shellQuote(dir) + " && " + as + shellQuote(binary) + " extract t.zip -d o </dev/null 2>&1");
    fs::permissions(dir + "/o", fs::perms::owner_all);
    EXPECT_EQ(r.status, 16) << r.output;
    EXPECT_NE(r.output.find("a.txt: the file cannot be created (permission denied): skipped"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("sub/b.txt: a folder of its path cannot be made (permission denied): skipped"), std::string::npos)
        << r.output;
    EXPECT_TRUE(fs::is_empty(dir + "/o"));
}

// SIGTERM stops a run as Ctrl-C does: the entry being written goes, an old
// file it would have replaced stays.
TEST(HostilePaths, SigtermLeavesNoPartialFile) {
    std::string dir = test::scratchDir("hostile-term");
    std::vector<WriterEntry> entries;
    std::string big(8 << 20, 'x');
    for (int i = 0; i < 40; ++i) entries.push_back(writer::fileEntry("f" + std::to_string(i) + ".bin", big));
    writeArchive(dir + "/t.zip", entries);
    fs::create_directories(dir + "/o");
    for (int i = 0; i < 40; ++i) test::writeFile(dir + "/o/f" + std::to_string(i) + ".bin", "old");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(binary.c_str(), binary.c_str(), "extract", "t.zip", "-d", "o", "--overwrite", "always", "-q",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until the run has replaced a file or two, then stop it.
    for (int i = 0; i < 200 && test::readFile(dir + "/o/f0.bin") == "old"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 13);
    int replaced = 0;
    for (int i = 0; i < 40; ++i) {
        std::string bytes = test::readFile(dir + "/o/f" + std::to_string(i) + ".bin");
        EXPECT_TRUE(bytes == "old" || bytes == big) << "f" << i << ".bin holds " << bytes.size() << " bytes";
        replaced += bytes == big;
    }
    EXPECT_LT(replaced, 40);
    for (const auto& e : fs::directory_iterator(dir + "/o"))
        EXPECT_EQ(e.path().extension(), ".bin") << e.path().filename() << " was left behind";
}


// pack reads its inputs before it replaces anything, and only a complete,
// checked archive takes the output's place: the output named among the
// inputs, through any spelling or link, is refused before anything is read
// or written; a write past a file-size limit fails as a write error and
// leaves the old output; links among the inputs each get a line.
TEST(HostilePaths, PackNeverDestroysItsInputs) {
    struct PackRow {
        const char* name;
        std::string command;  // run in the row's folder
        int wantStatus;
        std::string wantMessage;
        std::vector<std::string> wantAdded;
        std::vector<std::string> wantChanged;
    };
    const std::string ombrex = shellQuote(binary) + " pack --stub none";
    std::vector<PackRow> rows = {
        {"a ZIP input as its own output", ombrex + " -o in.zip --force in.zip", 64,
         "in.zip: is the output file itself (-o in.zip)", {}, {}},
        {"the output through a link to the input", ombrex + " -o link.zip --force in.zip", 64,
         "in.zip: is the output file itself (-o link.zip)", {}, {}},
        {"a file as its own output", ombrex + " -o same.txt --force same.txt", 64, "is the output file itself", {}, {}},
        {"another spelling of it", ombrex + " -o ./in/../same.txt --force \"$PWD/same.txt\"", 64,
         "is the output file itself", {}, {}},
        {"a packed file as its own output", ombrex + " -o a.exe --force a.exe", 64, "a.exe: is the output file itself",
         {}, {}},
        {"a write past the file-size limit keeps the old output",
         "ulimit -f 64; " + ombrex + " --level 0 -o old.zip --force big.bin", 8, "old.zip: File too large", {}, {}},
        {"a dangling link among the inputs", ombrex + " -o out.zip same.txt dead", 0,
         "dead: a link that leads nowhere, left out", {"out.zip"}, {}},
        {"a link inside a folder to a file outside", ombrex + " -o out.zip in", 0,
         "in/secret: a link to " , {"out.zip"}, {}},
        {"--no-follow-outside leaves it out", ombrex + " -o out.zip --no-follow-outside in", 0,
         "outside what is packed, left out", {"out.zip"}, {}},
        {"a good pack replaces the old output", ombrex + " -o old.zip --force same.txt", 0, "", {}, {"old.zip"}},
    };
    test::FigureTable table{"ombrex pack against its own output", {"row", "status", "added", "changed"}, {}};
    for (const PackRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string dir = test::scratchDir("hostile-pack");
        fs::create_directories(dir + "/in");
        fs::create_directories(dir + "/outside");
        test::writeFile(dir + "/same.txt", "same");
        test::writeFile(dir + "/in/a.txt", "a");
        test::writeFile(dir + "/outside/secret.txt", "secret");
        fs::create_symlink("../outside/secret.txt", dir + "/in/secret");
        test::writeFile(dir + "/big.bin", std::string(256 * 1024, 'b'));
        writeArchive(dir + "/in.zip", {writer::fileEntry("x.txt", "x")});
        writeArchive(dir + "/a.exe", {writer::fileEntry("y.txt", "y")});
        writeArchive(dir + "/old.zip", {writer::fileEntry("old.txt", "old")});
        fs::create_symlink("in.zip", dir + "/link.zip");
        fs::create_symlink("nowhere", dir + "/dead");
        test::TreeSnapshot before = test::snapshotTree(dir);
        auto r = runCommand("cd " + shellQuote(dir) + " && bash -c " + shellQuote(row.command) + " </dev/null 2>&1");
        test::TreeSnapshot after = test::snapshotTree(dir);
        EXPECT_EQ(r.status, row.wantStatus) << r.output;
        EXPECT_NE(r.output.find(row.wantMessage), std::string::npos) << r.output;
        test::TreeChanges changes = test::compareTrees(before, after);
        EXPECT_TRUE(changes.removed.empty()) << r.output;
        EXPECT_EQ(changes.added, row.wantAdded) << r.output;
        EXPECT_EQ(changes.changed, row.wantChanged) << r.output;
        if (!row.wantAdded.empty() || !row.wantChanged.empty()) {
            const std::string written = dir + "/" + (row.wantAdded.empty() ? row.wantChanged[0] : row.wantAdded[0]);
            EXPECT_EQ(runCommand("unzip -tqq " + shellQuote(written) + " 2>&1").status, 0);
            const std::string listed = runCommand("unzip -Z1 " + shellQuote(written) + " 2>&1").output;
            const bool followed = listed.find("in/secret") != std::string::npos;
            EXPECT_EQ(followed, row.command.find(" in") != std::string::npos &&
                                    row.command.find("no-follow") == std::string::npos)
                << listed;
        }
        auto join = [](const std::vector<std::string>& list) {
            std::string text;
            for (const std::string& p : list) text += (text.empty() ? "" : ", ") + p;
            return text.empty() ? std::string("(nothing)") : text;
        };
        table.add({row.name, std::to_string(r.status), join(changes.added), join(changes.changed)});
    }
    table.print();
}

// Ctrl-C in the middle of a pack: no output and no file of its own are left,
// and an output it would have replaced stays as it was; also when a second
// Ctrl-C ends the process at once.
TEST(HostilePaths, AnInterruptedPackLeavesNothing) {
    std::string dir = test::scratchDir("hostile-pack-int");
    test::writeFile(dir + "/big.bin", test::makeData(test::DataShape::Random, 96 << 20, 1));
    writeArchive(dir + "/old.zip", {writer::fileEntry("old.txt", "old")});
    const test::TreeSnapshot before = test::snapshotTree(dir);
    auto writing = [&] {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".tmp") return true;
        return false;
    };
    for (int presses : {1, 2}) {
        SCOPED_TRACE(std::to_string(presses) + " Ctrl-C");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl(binary.c_str(), binary.c_str(), "pack", "--stub", "none", "-q", "-o", "old.zip", "--force",
                  "big.bin", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Until the pack has begun writing, then stop it.
        for (int i = 0; i < 500 && !writing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(writing());
        kill(child, SIGINT);
        if (presses == 2) {
            // A press of its own, while the first is being answered.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            kill(child, SIGINT);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (presses == 1) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
            EXPECT_EQ(WEXITSTATUS(status), 13);
        }
        test::TreeChanges changes = test::compareTrees(before, test::snapshotTree(dir));
        EXPECT_TRUE(changes.added.empty() && changes.removed.empty() && changes.changed.empty());
    }
}

// Files planted under names a replacement might be written under do not stop
// it: those names come from the system's random source.
TEST(HostilePaths, PlantedNamesDoNotStopAReplacement) {
    std::string dir = test::scratchDir("hostile-planted");
    writeArchive(dir + "/t.zip", {writer::fileEntry("f.txt", "new")});
    fs::create_directories(dir + "/o");
    test::writeFile(dir + "/o/f.txt", "old");
    for (int i = 0; i <= 16; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "~ombrex-%06d.tmp", i);
        test::writeFile(dir + "/o/" + name, "planted");
        fs::create_symlink("f.txt", dir + "/o/" + name + ".lnk");
    }
    test::TreeSnapshot before = test::snapshotTree(dir + "/o");
    auto r = runCommand("cd " + shellQuote(dir) + " && " + shellQuote(binary) +
                        " extract t.zip -d o --overwrite always -q </dev/null 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    test::TreeChanges changes = test::compareTrees(before, test::snapshotTree(dir + "/o"));
    EXPECT_TRUE(changes.added.empty() && changes.removed.empty());
    EXPECT_EQ(test::readFile(dir + "/o/f.txt"), "new");
}

// An entry of 16 GiB of zeros in BZip2 (512 streams of 32 MiB, about 25 KB),
// second in the archive, so that the driver waits for it while it is
// decoded ahead: Ctrl-C ends the run at once, not when the entry is done.
TEST(HostilePaths, CtrlCReachesAnEntryBeingDecodedAhead) {
    std::string dir = test::scratchDir("hostile-ahead-stop");
    const uint64_t piece = 32u << 20;
    const std::string stream = test::bzip2Compress(std::string(size_t(piece), '\0'), 9);
    std::string data;
    for (int i = 0; i < 512; ++i) data += stream;
    uint32_t pieceCrc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(std::string(size_t(piece), '\0').data()),
                                       uInt(piece)));
    uint32_t crc = 0;
    for (int i = 0; i < 512; ++i) crc = uint32_t(crc32_combine(crc, pieceCrc, z_off_t(piece)));
    writeArchive(dir + "/zeros.zip", {writer::fileEntry("first.txt", "first"),
                                      writer::rawEntry("zeros.bin", 12, data, crc, piece * 512)});
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(binary.c_str(), binary.c_str(), "test", "zeros.zip", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    kill(child, SIGINT);
    // Decoding the entry takes many seconds; a stop that reaches its thread,
    // a fraction of one.
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "still decoding 5 s after Ctrl-C";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal";
    EXPECT_EQ(WEXITSTATUS(status), 13);
}

// A file-size limit while extracting: a write error, and nothing of the
// entry is left.
TEST(HostilePaths, AFileSizeLimitEndsExtractionAsAWriteError) {
    std::string dir = test::scratchDir("hostile-fsize");
    writeArchive(dir + "/t.zip", {writer::fileEntry("big.bin", std::string(4 << 20, 'z'))});
    fs::create_directories(dir + "/o");
    auto r = runCommand("cd " + shellQuote(dir) + " && bash -c " +
                        shellQuote("ulimit -f 1024; " + shellQuote(binary) + " extract t.zip -d o -q") + " 2>&1");
    EXPECT_EQ(r.status, 8) << r.output;
    EXPECT_TRUE(fs::is_empty(dir + "/o")) << r.output;
}

}  // namespace
}  // namespace ombrex

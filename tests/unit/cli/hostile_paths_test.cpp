// ombrex against hostile paths and set-ups on its command line: paths with
// '\' and a final ':', the archive named through other spellings, a Yes that
// meets a bad replacement, SIGTERM in the middle of a run. Each row gives its
// status, its message, and the tree before and after.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command_runner.h"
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

}  // namespace
}  // namespace ombrex

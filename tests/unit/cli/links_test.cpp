// ombrex over symbolic links: an archive that Info-ZIP's zip -y writes from a
// tree of links, extracted as unzip extracts its inside links and with a
// reason for each one that leads out; tested and listed as any entry; and
// the words for every reason a link is skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/zip_records.h"
#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

// Checks how the built program treats symbolic links in archives, comparing the links on disk by
// their stored text. One test packs a real tree with zip and sets the extraction beside unzip's;
// the other writes entries by hand to reach each reason for a skip. Links that stay inside the
// destination are made, the others are reported and turn the exit status to 16.
const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";

// Both output streams come back as one string, and stdin is empty, so no question can be answered.
test::CommandResult ombrex(const std::string& dir, const std::string& args) {
    return runCommand("cd " + shellQuote(dir) + " && " + shellQuote(binary) + " " + args + " </dev/null 2>&1");
}

// Reads the link itself without following it, so a dangling link still gives its target. The word
// for no link differs from each target used here.
std::string linkAt(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec)) ? fs::read_symlink(path, ec).string() : "(none)";
}

TEST(CliLinks, WhatZipStoredExtractsAsUnzipMakesIt) {
    if (!test::haveTool("zip") || !test::haveTool("unzip")) GTEST_SKIP() << "zip or unzip is not installed";
    const std::string dir = test::scratchDir("cli-links");
    const std::string src = dir + "/src";
    fs::create_directories(src + "/sub");
    test::writeFile(src + "/sub/t.txt", "text");
    test::writeFile(dir + "/outside.txt", "outside");
    // These cover a file, a folder, a link to another link, and a target with ".." that stays
    // inside: from sub, ../rel is rel at the top.
    const std::vector<std::pair<std::string, std::string>> inside = {
        {"rel", "sub/t.txt"}, {"dirl", "sub"}, {"sub/back", "../rel"}, {"lib.so", "lib.so.1"}, {"lib.so.1", "sub/t.txt"}};
    for (const auto& [name, target] : inside) fs::create_symlink(target, src + "/" + name);
    // One ".." from the top of the tree already leaves it.
    fs::create_symlink("../outside.txt", src + "/up");
    fs::create_symlink(dir + "/outside.txt", src + "/abs");
    ASSERT_EQ(runCommand("cd " + shellQuote(src) + " && zip -qry ../links.zip .").status, 0);
    ASSERT_EQ(runCommand("cd " + shellQuote(dir) + " && unzip -q links.zip -d u").status, 0);

    auto x = ombrex(dir, "extract links.zip -d o");
    // The two links that lead out are enough for the skip status, though the other entries are
    // extracted.
    EXPECT_EQ(x.status, 16) << x.output;
    for (const auto& [name, target] : inside) {
        SCOPED_TRACE(name);
        EXPECT_EQ(linkAt(dir + "/o/" + name), target);
        EXPECT_EQ(linkAt(dir + "/o/" + name), linkAt(dir + "/u/" + name));
    }
    EXPECT_EQ(test::readFile(dir + "/o/rel"), "text");
    EXPECT_EQ(test::readFile(dir + "/o/dirl/t.txt"), "text");
    for (const char* out : {"up", "abs"}) {
        SCOPED_TRACE(out);
        // Asks about the link itself, so that a dangling one would count as made too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/o/" + out)));
        EXPECT_NE(x.output.find(std::string("ombrex: ") + out +
                                ": a link whose target leads out of the destination: skipped"),
                  std::string::npos)
            << x.output;
    }
    EXPECT_EQ(test::readFile(dir + "/outside.txt"), "outside");

    // Again over what the first run made: kept when asked never, replaced by
    // the same links when asked always.
    auto kept = ombrex(dir, "extract links.zip -d o --overwrite never");
    // Still 16, because up and abs are skipped again; the links that are kept do not cause it.
    EXPECT_EQ(kept.status, 16) << kept.output;
    auto again = ombrex(dir, "extract links.zip -d o --overwrite always");
    EXPECT_EQ(again.status, 16) << again.output;
    for (const auto& [name, target] : inside) EXPECT_EQ(linkAt(dir + "/o/" + name), target) << name;
    // Replacing rel must change the link and not the file it points to.
    EXPECT_EQ(test::readFile(dir + "/o/sub/t.txt"), "text");

    // A test checks every link's data, whatever its target, and makes nothing.
    auto tested = ombrex(dir, "test links.zip");
    EXPECT_EQ(tested.status, 0) << tested.output;
    EXPECT_NE(tested.output.find("OK       up"), std::string::npos) << tested.output;
    EXPECT_NE(ombrex(dir, "list links.zip").output.find("sub/back"), std::string::npos);
}

TEST(CliLinks, EveryReasonInWords) {
    const std::string dir = test::scratchDir("cli-link-words");
    // A link entry's data is its target. The Unix host in the high byte of the version gives the
    // upper half of the attributes its meaning as a file mode, where the link type stands.
    auto link = [](const std::string& name, const std::string& target) {
        writer::WriterEntry e = writer::fileEntry(name, target);
        e.versionMadeBy = uint16_t(hostSystem::unixHost << 8 | 30);
        e.hostAttributes = uint32_t(unixModeBits::symlink | 0777) << 16;
        return e;
    };
    std::string error;
    // Order matters: a must be extracted before a/x, so that a link already stands in the path.
    // The explicit length 3 keeps the NUL and the letter after it. On Linux a path holds at most
    // 4095 bytes before its closing NUL, so 4096 is one too many.
    ASSERT_TRUE(writer::writeArchiveFile(dir + "/w.zip",
                                         {link("a", "t"), link("a/x", "t"), link("empty", ""),
                                          link("zero", std::string("t\0u", 3)), link("long", std::string(4096, 't')),
                                          link("drive", "C:\\Windows")},
                                         {}, &error))
        << error;
    auto x = ombrex(dir, "extract w.zip -d o");
    EXPECT_EQ(x.status, 16);
    for (const char* line : {"a/x: a link stands in its path: skipped", "empty: a link with an empty target: skipped",
                             "zero: a link whose target holds a NUL byte: skipped",
                             "long: a link whose target is longer than the system takes: skipped",
                             "drive: a link whose target leads out of the destination: skipped"})
        EXPECT_NE(x.output.find(std::string("ombrex: ") + line + "\n"), std::string::npos) << line << "\n" << x.output;
    // The target t does not exist, and the link is made all the same.
    EXPECT_EQ(linkAt(dir + "/o/a"), "t");
}

}  // namespace
}  // namespace ombrex

// The tool installed the usual way: cmake --install into a fresh prefix,
// then `pack` finds the extractor in share/ombrex/ without being told.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace ombrex {
namespace {

using test::runCommand;
using test::shellQuote;

// Installs the build tree into a scratch prefix, then packs and extracts one small file with the
// installed binary, so that the tool's own search for its extractor is what gets tested. The stub
// in the win32 build tree is the reference: both the installed copy and the first bytes of
// hello.exe must equal it.
TEST(Install, PackFindsTheInstalledExtractor) {
    const std::string stub = std::string(OMBREX_BINARY_DIR) + "/../win32/shell/ombrex-sfx.exe";
    if (!test::fileExists(stub)) GTEST_SKIP() << "no ombrex-sfx.exe to install: build the win32 tree";
    const std::string prefix = test::scratchDir("install");
    auto installed = runCommand("cmake --install " + shellQuote(OMBREX_BINARY_DIR) + " --prefix " +
                                shellQuote(prefix) + " 2>&1");
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* file : {"bin/ombrex", "share/ombrex/ombrex-sfx.exe", "share/man/man1/ombrex.1"})
        EXPECT_TRUE(test::fileExists(prefix + "/" + file)) << file;
    EXPECT_EQ(test::readFile(prefix + "/share/ombrex/ombrex-sfx.exe"), test::readFile(stub));

    test::writeFile(prefix + "/hello.txt", "hello\n");
    // env -u takes OMBREX_STUB out of the environment for the pack, because that variable names a
    // stub and could let pack succeed without the installed one.
    auto packed = runCommand("cd " + shellQuote(prefix) + " && env -u OMBREX_STUB bin/ombrex pack -q -o hello.exe "
                             "hello.txt 2>&1 && bin/ombrex extract -q -d out hello.exe 2>&1");
    ASSERT_EQ(packed.status, 0) << packed.output;
    EXPECT_EQ(test::readFile(prefix + "/out/hello.txt"), "hello\n");
    // Only the first file_size(stub) bytes are compared, since the packed archive follows the stub
    // in hello.exe.
    EXPECT_EQ(test::readFile(prefix + "/hello.exe").substr(0, fs::file_size(stub)), test::readFile(stub));
    if (test::haveTool("man")) {
        auto page = runCommand("MANWIDTH=100 man -l " + shellQuote(prefix + "/share/man/man1/ombrex.1") + " 2>&1");
        EXPECT_EQ(page.status, 0);
        EXPECT_NE(page.output.find("--temp-run COMMAND"), std::string::npos) << page.output;
    }
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
}

}  // namespace
}  // namespace ombrex

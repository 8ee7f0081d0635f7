// Signed self-extracting files: osslsigncode puts the certificate table
// after the archive, and ombrex lists, tests and extracts the file as it was;
// a signed extractor given as the stub is packed without its signature,
// which would not cover the archive.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"
#include "tests/support/signing.h"

namespace fs = std::filesystem;

namespace ombrex {
namespace {

using test::readFile;
using test::runCommand;
using test::shellQuote;

// Drives the ombrex command-line tool over real signed executables and checks what it packs, lists
// and extracts. SetUp lays out a small input tree in a scratch folder, and the tool's commands run
// from there with relative names. The sign helper both signs a file and verifies the result. One
// test signs a finished package; the other packs with a signed stub, compares the result byte for
// byte with a package from the unsigned stub, and signs it afterwards.
const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";
const std::string stubPath = std::string(OMBREX_BINARY_DIR) + "/../win32/shell/ombrex-sfx.exe";

class SignedSfx : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp at once, before dir is set; TearDown still runs and has to cope with
        // an empty dir.
        if (!test::fileExists(stubPath)) GTEST_SKIP() << "no ombrex-sfx.exe: build the win32 tree";
        for (const char* tool : {"openssl", "osslsigncode"})
            if (!test::haveTool(tool)) GTEST_SKIP() << tool << " not installed";
        dir = test::scratchDir("signed-sfx");
        fs::create_directories(dir + "/in/sub");
        test::writeFile(dir + "/in/a.txt", "alpha\r\n");
        std::string bytes(300000, '\0');
        // The fixed start value makes the same bytes on each run. The state wraps at 32 bits and
        // its top byte is stored: 5 becomes 1022226848, which gives 60.
        uint32_t x = 5;
        for (char& c : bytes) c = char((x = x * 1664525u + 1013904223u) >> 24);
        test::writeFile(dir + "/in/sub/b.bin", bytes);
    }
    void TearDown() override {
        std::error_code ignored;
        // A failed test keeps its folder for inspection, and the error code overload keeps a
        // failed removal from throwing.
        if (!dir.empty() && !HasFailure()) fs::remove_all(dir, ignored);
    }
    test::CommandResult run(const std::string& command) {
        // Standard error is folded into the output, so comparisons of output see messages from
        // both streams; the empty stdin leaves nothing to wait for.
        return runCommand("cd " + shellQuote(dir) + " && " + command + " </dev/null 2>&1");
    }
    test::CommandResult ombrex(const std::string& args) { return run(shellQuote(binary) + " " + args); }
    void sign(const std::string& in, const std::string& out) {
        auto s = runCommand(test::signCommands(dir, dir + "/" + in, dir + "/" + out));
        ASSERT_EQ(s.status, 0) << s.output;
        auto v = runCommand(test::verifyCommand(dir, dir + "/" + out));
        ASSERT_TRUE(test::signatureIntact(v.output)) << v.output;
    }
    std::string dir;
};

TEST_F(SignedSfx, TheCertificateAfterTheArchiveChangesNothingItHolds) {
    auto p = ombrex("pack -q --stub " + shellQuote(stubPath) + " -o setup.exe in");
    ASSERT_EQ(p.status, 0) << p.output;
    sign("setup.exe", "signed.exe");
    // The signer changed the headers' checksum and certificate entry, and
    // appended the table; the archive stands where it stood.
    const std::string unsigned_ = readFile(dir + "/setup.exe"), signed_ = readFile(dir + "/signed.exe");
    ASSERT_GT(signed_.size(), unsigned_.size());
    // Only the bytes from 0x400 to the unsigned file's end are compared, which leaves out the
    // changed headers and the appended table.
    EXPECT_EQ(signed_.compare(0x400, unsigned_.size() - 0x400, unsigned_, 0x400), 0);

    auto l = ombrex("list signed.exe");
    EXPECT_EQ(l.status, 0) << l.output;
    EXPECT_NE(l.output.find("in/sub/b.bin"), std::string::npos) << l.output;
    auto t = ombrex("test -q signed.exe");
    EXPECT_EQ(t.status, 0) << t.output;
    auto x = ombrex("extract -q signed.exe -d out");
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_EQ(readFile(dir + "/out/in/a.txt"), "alpha\r\n");
    EXPECT_TRUE(readFile(dir + "/out/in/sub/b.bin") == readFile(dir + "/in/sub/b.bin"));
}

TEST_F(SignedSfx, ASignedStubIsPackedWithoutItsSignature) {
    test::writeFile(dir + "/stub.exe", readFile(stubPath));
    sign("stub.exe", "signed-stub.exe");
    for (const char* branding : {"", " --title Signed"}) {
        SCOPED_TRACE(branding);
        // The same name both times: the version resource holds it.
        auto p = ombrex(std::string("pack -q --force --stub signed-stub.exe -o setup.exe") + branding + " in");
        ASSERT_EQ(p.status, 0) << p.output;
        // The whole output is compared, so with -q this message must be the only thing printed.
        EXPECT_EQ(p.output,
                  "ombrex: signed-stub.exe: its signature would not cover the archive and is left out; sign the packed "
                  "file instead\n");
        // Moving the first package away frees the name for the second; in the second round it
        // replaces the first round's copy.
        fs::rename(dir + "/setup.exe", dir + "/from-signed.exe");
        auto same = ombrex(std::string("pack -q --force --stub stub.exe -o setup.exe") + branding + " in");
        ASSERT_EQ(same.status, 0) << same.output;
        EXPECT_TRUE(readFile(dir + "/from-signed.exe") == readFile(dir + "/setup.exe"));
    }
    // The loop's last round leaves the package with the title here.
    sign("from-signed.exe", "resigned.exe");
    auto x = ombrex("extract -q resigned.exe -d out");
    EXPECT_EQ(x.status, 0) << x.output;
    EXPECT_TRUE(readFile(dir + "/out/in/sub/b.bin") == readFile(dir + "/in/sub/b.bin"));
}

}  // namespace
}  // namespace ombrex

// A self-extracting file signed with osslsigncode, run under Wine: the
// certificate table after the archive leaves the program's runs as they were.
// The signing runs on the Linux side: Wine starts a Linux program named by
// its Linux path, but gives no handle to wait on, so the script leaves its
// status in a file.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/gui/gui_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/signing.h"
#include "writer/zip_writer.h"

namespace ombrex::gui {
namespace {

// Runs script with /bin/sh on the Linux side and gives the status it wrote,
// or empty when it did not finish in time.
std::string runLinuxScript(const std::string& unixDir, const std::string& script) {
    const std::string status = unixDir + "/status";
    test::writeFile(windowsPath(unixDir + "/script.sh"),
                    "(" + script + ") >" + unixDir + "/script.log 2>&1; echo $? >" + status + ".part && mv " + status +
                        ".part " + status + "\n");
    std::string command = "/bin/sh " + unixDir + "/script.sh";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return "";
    if (process.hProcess) CloseHandle(process.hProcess);
    if (process.hThread) CloseHandle(process.hThread);
    if (!waitFile(windowsPath(status), 60000)) return "";
    std::string text = test::readFile(windowsPath(status));
    return text.substr(0, text.find('\n'));
}

TEST(SignedSfxGui, ASignedSelfExtractorTestsAndExtractsAsItWasBuilt) {
    if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no DISPLAY for Wine";
    const std::string unixDir = std::string(OMBREX_BINARY_DIR) + "/signed-sfx-gui";
    const std::string dir = windowsPath(unixDir);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);

    std::string binary(150000, '\0');
    uint32_t x = 11;
    for (char& c : binary) c = char((x = x * 1664525u + 1013904223u) >> 24);
    const std::vector<writer::WriterEntry> entries = {writer::fileEntry("a.txt", "alpha\r\n"),
                                                      writer::folderEntry("sub/"),
                                                      writer::fileEntry("sub/b.bin", binary, writer::Mode::Deflate, 6)};
    writer::ArchiveOptions options;
    options.stub = test::readFile(sfxPath());
    ASSERT_FALSE(options.stub.empty());
    std::string error;
    ASSERT_TRUE(writer::writeArchiveFile(dir + "\\setup.exe", entries, options, &error)) << error;

    std::string status = runLinuxScript(
        unixDir, "command -v openssl && command -v osslsigncode || exit 99; " +
                     test::signCommands(unixDir, unixDir + "/setup.exe", unixDir + "/signed.exe") + " && " +
                     test::verifyCommand(unixDir, unixDir + "/signed.exe") + " >" + unixDir + "/verify.txt");
    if (status == "99") GTEST_SKIP() << "openssl or osslsigncode not installed";
    ASSERT_EQ(status, "0") << test::readFile(dir + "\\script.log");
    EXPECT_TRUE(test::signatureIntact(test::readFile(dir + "\\verify.txt"))) << test::readFile(dir + "\\verify.txt");

    Program check;
    ASSERT_TRUE(check.start(dir + "\\signed.exe", "/t", dir));
    EXPECT_EQ(check.waitExit(), 0);
    Program run;
    ASSERT_TRUE(run.start(dir + "\\signed.exe", "/s /d:" + dir + "\\out", dir));
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_EQ(test::readFile(dir + "\\out\\a.txt"), "alpha\r\n");
    EXPECT_TRUE(test::readFile(dir + "\\out\\sub\\b.bin") == binary);
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace ombrex::gui

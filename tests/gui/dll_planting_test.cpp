// DLL planting: DLLs that a process like the extractor's may load (version,
// uxtheme, comctl32, ...) put beside the program, each writing its name to a
// log when loaded, with Wine told to prefer them to its own for these
// programs (so that it searches as Windows does for a DLL that is not a
// known system one). The program started
// with its dialog and folder browser, with /s and with /t loads none; a
// program that imports user32 the usual way loads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

#include "resources/resource_ids.h"
#include "tests/gui/gui_driver.h"
#include "tests/support/fixtures.h"
#include "writer/zip_writer.h"

namespace ombrex::gui {
namespace {

const char* const planted[] = {"version", "uxtheme", "dwmapi", "propsys", "cryptbase", "profapi", "winmm", "comctl32",
                               "bcrypt",  "shcore",  "userenv", "setupapi", "apphelp", "oleacc", "clbcatq"};

class DllPlanting : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no DISPLAY for Wine";
        dir = test::scratchDir("planting");
        for (const char* name : planted)
            ASSERT_TRUE(CopyFileA(windowsPath(OMBREX_PLANTED_DLL).c_str(), (dir + "\\" + name + ".dll").c_str(), FALSE)) << name;
        log = dir + "\\loaded.log";
        // Wine takes each program's load order from its registry, by the
        // program's file name: these names serve this test alone.
        for (const char* program : {setupName, controlName}) {
            HKEY key = nullptr;
            const std::string path = std::string("Software\\Wine\\AppDefaults\\") + program + "\\DllOverrides";
            ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                      nullptr),
                      ERROR_SUCCESS);
            for (const char* name : planted)
                RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>("native,builtin"), 15);
            RegCloseKey(key);
        }
        SetEnvironmentVariableA("OMBREX_PLANTED_LOG", log.c_str());
        writer::ArchiveOptions options;
        options.stub = test::readFile(sfxPath());
        std::string error;
        ASSERT_TRUE(writer::writeArchiveFile(dir + "\\" + setupName, {writer::fileEntry("a.txt", "alpha")}, options, &error))
            << error;
    }
    void TearDown() override {
        program.stop();
        for (const char* program : {setupName, controlName})
            RegDeleteTreeA(HKEY_CURRENT_USER, (std::string("Software\\Wine\\AppDefaults\\") + program).c_str());
        SetEnvironmentVariableA("OMBREX_PLANTED_LOG", nullptr);
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    // The planted DLLs loaded so far, one path a line.
    std::string loaded() const {
        std::string bytes = test::fileExists(log) ? test::readFile(log) : std::string();
        std::string text;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += bytes[i];
        return text;
    }

    static constexpr const char* setupName = "ombrex-planting-setup.exe";
    static constexpr const char* controlName = "ombrex-planting-control.exe";
    std::string dir, log;
    Program program;
};

TEST_F(DllPlanting, TheProgramLoadsNoneFromItsOwnFolder) {
    const std::string exe = dir + "\\" + setupName;
    struct Run {
        const char* name;
        std::string arguments;
    };
    for (const Run& run : {Run{"/t", "/t"}, Run{"/s", "/s /d:\"" + dir + "\\out\""}}) {
        SCOPED_TRACE(run.name);
        ASSERT_TRUE(program.start(exe, run.arguments, dir));
        EXPECT_EQ(program.waitExit(30000), 0);
        EXPECT_EQ(loaded(), "");
    }
    EXPECT_TRUE(test::fileExists(dir + "\\out\\a.txt"));

    // The dialog, and the folder browser, which loads the shell's own DLLs.
    ASSERT_TRUE(program.start(exe, "", dir));
    HWND dialog = waitMainDialog(program);
    ASSERT_TRUE(dialog);
    press(dialog, IDC_BROWSE);
    HWND browser = waitWindow(program, "#32770", nullptr);
    ASSERT_TRUE(browser);
    press(browser, IDCANCEL);
    for (int waited = 0; IsWindow(browser) && waited < 10000; waited += 10) Sleep(10);
    program.stop();
    EXPECT_EQ(loaded(), "");
}

TEST_F(DllPlanting, AProgramThatImportsUser32LoadsThem) {
    const std::string exe = dir + "\\" + controlName;
    ASSERT_TRUE(CopyFileA(windowsPath(OMBREX_PLANTED_CONTROL_EXE).c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(program.start(exe, "", dir));
    program.waitExit(30000);
    EXPECT_NE(loaded().find("version.dll"), std::string::npos) << loaded();
}

}  // namespace
}  // namespace ombrex::gui

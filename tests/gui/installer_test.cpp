// A maker's own installer under Wine: the program made by the branding of
// `ombrex pack` shows its caption, text and icon, starts with its settings,
// runs its command, and ignores a damaged settings record.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>

#include "common/little_endian.h"
#include "common/pe_records.h"
#include "common/sfx_settings.h"
#include "resources/resource_ids.h"
#include "resources/texts.h"
#include "tests/gui/gui_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/random_bytes.h"
#include "writer/pe_resources.h"
#include "writer/stub_branding.h"
#include "writer/zip_writer.h"

namespace ombrex::gui {
namespace {

using writer::Branding;
using writer::fileEntry;
using writer::folderEntry;

// Builds installers with many kinds of branding, runs them as real programs and checks what a user
// or a script would see: windows, message boxes, extracted files, exit codes and the printed log.
// The InstallerTest fixture supplies an unbranded stub and a scratch folder; make turns a Branding
// and entries into a program there, and open starts it and finds its dialog. Tests that need
// several runs use Programs of their own beside the fixture's. Window texts that may hold
// characters outside the ANSI code page are compared as wide strings, through the helpers at the
// top.
std::wstring wideText(HWND window) {
    WCHAR text[1024];
    // When the message fails or times out nothing is written, and the result is then an empty
    // string.
    text[0] = 0;
    // The window belongs to another process, where GetWindowText does not fetch a control's text
    // but WM_GETTEXT does. The timeout keeps a hung program from blocking the test. The 1024
    // includes the closing zero, so longer texts are cut at 1023 characters.
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, LPARAM(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    return text;
}

// Passed by address to matchChild: text is what to look for, found stays null unless a child shows
// it. It can live on the caller's stack because EnumChildWindows returns after its last callback.
struct ChildSearch {
    std::wstring text;
    HWND found;
};

// Returning FALSE ends the enumeration at the first match; TRUE goes on to the next child. The
// whole text has to be equal, so a control that merely contains it does not match.
BOOL CALLBACK matchChild(HWND child, LPARAM data) {
    auto* search = reinterpret_cast<ChildSearch*>(data);
    if (wideText(child) != search->text) return TRUE;
    search->found = child;
    return FALSE;
}

// A control of the dialog that shows exactly text.
bool showsText(HWND dialog, const std::wstring& text) {
    ChildSearch search{text, nullptr};
    EnumChildWindows(dialog, matchChild, LPARAM(&search));
    return search.found != nullptr;
}

// Each test gets a new fixture object, with a stub read anew. A test calls make first and then
// open, or starts a Program of its own on the path that make returned.
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp at once, which leaves dir empty; TearDown relies on that.
        if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no DISPLAY for Wine";
        stub = test::readFile(sfxPath());
        ASSERT_FALSE(stub.empty()) << "cannot read " << sfxPath();
        dir = test::scratchDir("installer");
    }
    void TearDown() override {
        // Windows does not delete the file of a running program, so the program is stopped before
        // its folder is removed. That matters most when a failed ASSERT left the test early.
        program.stop();
        std::error_code ignored;
        // An empty dir means that SetUp ended before it made the folder, and there is nothing to
        // remove.
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    std::string at(const std::string& name) const { return dir + "\\" + name; }

    // A self-extracting file of entries behind the stub as branded by b.
    std::string make(const Branding& b, const std::vector<writer::WriterEntry>& entries,
                     const std::string& name = "setup.exe") {
        writer::ArchiveOptions options;
        // A copy, since brandStub changes the bytes in place. The fixture's stub stays unbranded,
        // so a test can call make several times with different settings.
        options.stub = stub;
        std::string error;
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. After a failure the path is still returned and the test goes on.
        EXPECT_TRUE(writer::brandStub(&options.stub, b, &error)) << error;
        std::string path = at(name);
        EXPECT_TRUE(writer::writeArchiveFile(path, entries, options, &error)) << error;
        return path;
    }

    // Sets dialog for the rest of the test. False stands for two cases: the program did not start,
    // or its main dialog did not show.
    bool open(const std::string& exe) {
        if (!program.start(exe, "", dir)) return false;
        dialog = waitMainDialog(program);
        return dialog != nullptr;
    }

    std::string stub, dir;
    Program program;
    // Filled by open and valid only while that program's dialog exists. Tests with a Program of
    // their own keep their windows in local variables.
    HWND dialog = nullptr;
};

// The usual contents: a file at the top, a folder and a file inside it. The nested file shows
// whether stored folders are used, landing as docs\b.txt or, with a flat installer, as b.txt.
const std::vector<writer::WriterEntry> entries = {
    fileEntry("a.txt", "alpha\r\n"),
    folderEntry("docs/"),
    fileEntry("docs/b.txt", "beta\r\n"),
};

TEST_F(InstallerTest, ShowsItsCaptionTextAndSettings) {
    // Has to be set before the program starts, which then inherits it and can expand the
    // destination given below.
    SetEnvironmentVariableA("OMBREX_INSTALL_ROOT", dir.c_str());
    Branding b;
    b.hasTitle = true;
    b.title = "Café Setup";
    b.hasText = true;
    b.text = "Installs Café.";
    b.destination = "%OMBREX_INSTALL_ROOT%\\Café";
    b.flat = true;
    ASSERT_TRUE(open(make(b, entries)));
    EXPECT_EQ(wideText(dialog), L"Caf\u00e9 Setup");
    EXPECT_TRUE(showsText(dialog, L"Installs Caf\u00e9."));
    // Widening dir byte by byte is right only for ASCII characters, so the scratch path must hold
    // no others. The accented part is added as a wide literal.
    EXPECT_EQ(wideText(GetDlgItem(dialog, IDC_DESTINATION)), std::wstring(dir.begin(), dir.end()) + L"\\Caf\u00e9");

    // Stored folders start off.
    press(dialog, IDC_OPTIONS);
    HWND options = waitWindow(program, "#32770", TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    EXPECT_FALSE(isChecked(options, IDC_STORED_FOLDERS));
    press(options, IDCANCEL);
    // Waits up to ten seconds for the options window to go, so that Extract is not pressed while
    // it still covers the main dialog.
    for (int waited = 0; IsWindow(options) && waited < 10000; waited += 10) Sleep(10);

    // The destination is made, and every file lands in it.
    press(dialog, IDC_EXTRACT);
    // No message is answered and Cancel is not pressed: a run without warnings closes the program
    // by itself.
    EXPECT_EQ(program.waitExit(), 0);
    std::wstring made = std::wstring(dir.begin(), dir.end()) + L"\\Caf\u00e9\\";
    EXPECT_NE(GetFileAttributesW((made + L"a.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // Stored as docs/b.txt, so finding it directly in the destination shows that the flat setting
    // was applied and not only displayed.
    EXPECT_NE(GetFileAttributesW((made + L"b.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(InstallerTest, MessageBoxesCarryTheTitle) {
    Branding b;
    b.hasTitle = true;
    b.title = "Example Setup";
    // An entry of a method that is not decoded: the run warns.
    writer::WriterEntry undecoded = writer::rawEntry("b.bin", 7, "xyz", 0, 3);
    ASSERT_TRUE(open(make(b, {undecoded})));
    setControlText(dialog, IDC_DESTINATION, at("out"));
    press(dialog, IDC_EXTRACT);
    Box box;
    ASSERT_TRUE(waitBox(program, &box));
    // The title set by the maker takes the place of the usual caption in the box that ends the
    // run.
    EXPECT_EQ(box.caption, "Example Setup");
    EXPECT_EQ(box.text, TXT_SKIPPED);
    answer(box, IDOK);
    // After a run with a warning the main dialog stays open, so it has to be closed before the
    // exit code can be read.
    press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
}

// The boxes of a run: the cancel question and the final message carry the
// title, in its own characters; the questions about one entry keep "Warning".
TEST_F(InstallerTest, TheBoxesOfARunCarryTheTitle) {
    Branding b;
    b.hasTitle = true;
    // These two bytes are the UTF-8 form of U+03A9: the low five bits of CE give 0x380, and the
    // low six of A9 add 0x29. The escape ends before the m only because m is not a hexadecimal
    // digit; a letter from a to f there would be read as part of it.
    b.title = "\xCE\xA9mega Setup";  // an Omega, outside the ANSI code page
    const std::wstring title = L"\u03A9mega Setup";
    const std::string damaged = "these bytes do not match";
    // The order of the entries sets the order of the boxes. 3 MiB of random bytes come first to
    // keep the run busy while Cancel is clicked, then a file that already exists, then one whose
    // recorded checksum does not fit its data.
    ASSERT_TRUE(open(make(b, {fileEntry("big.bin", test::randomBytes(3 << 20, 26)), fileEntry("a.txt", "new"),
                              writer::rawEntry("bad.txt", 0, damaged, 0x12345678, uint32_t(damaged.size()))})));
    CreateDirectoryA(at("out").c_str(), nullptr);
    // Put there before the run, so that extracting a.txt has to ask.
    test::writeFile(at("out\\a.txt"), "old");
    setControlText(dialog, IDC_DESTINATION, at("out"));
    press(dialog, IDC_EXTRACT);
    click(GetDlgItem(dialog, IDC_CANCEL));
    struct Want {
        std::wstring caption;
        std::string text;
        int button;
    };
    // In the order in which they must appear. Answering No to the first lets the run go on to the
    // others. The empty L"" joins with the literal after it and makes the whole caption wide.
    const Want boxes[] = {
        {title, TXT_CANCEL_QUESTION, IDNO},
        {L"" TXT_WARNING, "The file a.txt already exists, Overwrite?", IDNO},
        {L"" TXT_WARNING, "The file bad.txt has a bad checksum. Select OK to continue, CANCEL to abort", IDOK},
        {title, TXT_CRC_FAILED, IDOK},
    };
    for (const Want& want : boxes) {
        SCOPED_TRACE(want.text);
        Box box;
        ASSERT_TRUE(waitBox(program, &box));
        // Read again from the window as wide text, because the Omega cannot be carried in the ANSI
        // code page.
        EXPECT_EQ(wideText(box.window), want.caption);
        EXPECT_EQ(box.text, want.text);
        answer(box, want.button);
    }
    // The No to the overwrite question kept the earlier file.
    EXPECT_EQ(test::readFile(at("out\\a.txt")), "old");
    press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
}

// The archive offers two commands, one in the settings and one in AUTORUN.INF. The arguments that
// the marker program records show which of them ran.
TEST_F(InstallerTest, TheCommandRunsInTheDestinationInPlaceOfAutorun) {
    Branding b;
    b.command = "marker.exe one \"two three\"";
    std::vector<writer::WriterEntry> withMarker = {
        fileEntry("marker.exe", test::readFile(markerPath())),
        fileEntry("AUTORUN.INF", "[autorun]\r\nOPEN=marker.exe from-autorun\r\n"),
    };
    ASSERT_TRUE(open(make(b, withMarker)));
    setControlText(dialog, IDC_DESTINATION, at("out"));
    press(dialog, IDC_EXTRACT);
    EXPECT_EQ(program.waitExit(), 0);
    std::string marker = at("out\\autorun-ran.txt");
    // With its dialog the program does not wait for the command, so the marker's file may appear
    // only after the exit.
    ASSERT_TRUE(waitFile(marker, 10000));
    Sleep(200);  // the marker program may still be writing
    // The marker records its folder, a bar and its arguments. The folder is the destination, and
    // the quotes around "two three" have come through unchanged.
    EXPECT_EQ(test::readFile(marker), at("out") + "|one \"two three\"");
}

// A command that cannot start says so, names itself and the system's reason,
// and the program ends with 127; the result line says the same.
TEST_F(InstallerTest, ACommandThatCannotStartSaysWhy) {
    // silent is the maker's setting, arguments are the words on the command line, and box tells
    // whether the reason has to appear in a message box.
    struct Case {
        const char* name;
        bool silent;
        const char* arguments;
        bool box;
    };
    const Case cases[] = {
        {"with the dialog", false, "", true},
        {"silent", true, "", true},
        {"silent and quiet", true, "/s /q", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Branding b;
        b.silent = c.silent;
        b.destination = at("out");
        b.command = "NoSuch.exe --first-run";
        // The distance of c from the start of the array is its index, so the cases make
        // nosuch-0.exe, nosuch-1.exe and nosuch-2.exe and none overwrites another's program.
        std::string exe = make(b, entries, std::string("nosuch-") + std::to_string(&c - cases) + ".exe");
        std::string log = at("log.txt");
        Program run;
        // Only the silent cases have their output sent to a log; for the dialog the name is empty.
        ASSERT_TRUE(run.start(exe, c.arguments, dir, c.silent ? log : ""));
        if (!c.silent) {
            HWND main = waitMainDialog(run);
            ASSERT_TRUE(main);
            press(main, IDC_EXTRACT);
        }
        if (c.box) {
            Box box;
            ASSERT_TRUE(waitBox(run, &box));
            // rfind with position 0 looks only at the start, so this asks whether the text begins
            // with these words. The system's own reason follows and is not compared, as its
            // wording can differ.
            EXPECT_EQ(box.text.rfind("Cannot start NoSuch.exe --first-run: ", 0), 0u) << box.text;
            // Longer than the fixed words, so some reason was added after them.
            EXPECT_GT(box.text.size(), std::string("Cannot start NoSuch.exe --first-run: ").size());
            answer(box, IDOK);
        } else {
            // With /q no box may appear, and a box is only known to be absent after some time has
            // passed without one. The log below still has to carry the reason.
            EXPECT_TRUE(noBoxWithin(run, 1000));
        }
        EXPECT_EQ(run.waitExit(), 127);
        if (c.silent) {
            std::string printed = test::readFile(log);
            // The leading line break ties the words to the start of a line in the log.
            EXPECT_NE(printed.find("\r\nCannot start NoSuch.exe --first-run: "), std::string::npos) << printed;
            EXPECT_NE(printed.find("\r\nResult 127: " TXT_NOT_STARTED "\r\n"), std::string::npos) << printed;
        }
    }
}

// A silent run waits for its command and everything it starts, and ends
// with its exit code; the words after "--" join the command's arguments.
TEST_F(InstallerTest, ASilentRunWaitsForTheCommandAndPassesWordsOn) {
    const std::string spawner = test::readFile(windowsPath(OMBREX_SPAWNER_EXE));
    ASSERT_FALSE(spawner.empty());
    Branding b;
    b.destination = at("out");
    b.command = "bin\\spawner.exe parent";
    std::string exe = make(b, {folderEntry("bin/"), fileEntry("bin/spawner.exe", spawner)});
    std::string log = at("log.txt");
    Program run;
    // The path after the two dashes is added to the command, so the program runs bin\spawner.exe
    // parent followed by the path of child.txt, where the spawned child leaves its trace.
    ASSERT_TRUE(run.start(exe, "/s -- " + at("child.txt"), dir, log));
    // 7 comes from the command and not from the installer, which hands the code on after waiting.
    EXPECT_EQ(run.waitExit(30000), 7);
    EXPECT_FALSE(test::readFile(at("child.txt")).empty());  // the grandchild ended before the program
    EXPECT_NE(test::readFile(log).find("\r\nResult 7: " TXT_COMMAND_CODE "\r\n"), std::string::npos)
        << test::readFile(log);

    Branding withMarker;
    withMarker.destination = at("marked");
    // Run with /s and two further words. The command's own argument has to come first and the
    // added ones after it, with their quotes kept.
    withMarker.command = "marker.exe one";
    std::string marked = make(withMarker, {fileEntry("marker.exe", test::readFile(markerPath()))}, "marked.exe");
    Program second;
    ASSERT_TRUE(second.start(marked, "/s -- two \"three four\"", dir));
    EXPECT_EQ(second.waitExit(30000), 0);
    // Read at once, without waitFile: a silent run has waited for its command, so the file is
    // already complete.
    EXPECT_EQ(test::readFile(at("marked\\autorun-ran.txt")), at("marked") + "|one two \"three four\"");
}

// An AUTORUN.INF's command is a program and its arguments, the program also
// in a folder of the archive.
TEST_F(InstallerTest, AnAutorunCommandTakesArguments) {
    // No branding, so the command can only come from AUTORUN.INF.
    std::string exe = make(Branding{}, {folderEntry("app/"), fileEntry("app/marker.exe", test::readFile(markerPath())),
                                        fileEntry("AUTORUN.INF", "[autorun]\r\nOPEN=app\\marker.exe --first\r\n")});
    Program run;
    ASSERT_TRUE(run.start(exe, "/s /d:" + at("out"), dir));
    EXPECT_EQ(run.waitExit(30000), 0);
    std::string marker = at("out\\autorun-ran.txt");
    ASSERT_TRUE(waitFile(marker, 10000));
    Sleep(200);  // the marker program may still be writing
    // The marker lies in app, yet the folder it records is the destination itself: the command
    // starts there and not beside its program.
    EXPECT_EQ(test::readFile(marker), at("out") + "|--first");
}

// The licence comes first: Cancel ends the program, "I accept" opens the
// dialog; a silent run needs /accept.
TEST_F(InstallerTest, TheLicenceIsAcceptedFirst) {
    Branding b;
    b.license = "Terms of use\nLine two: caf\xC3\xA9\n";
    b.destination = at("out");
    std::string exe = make(b, entries);
    ASSERT_TRUE(program.start(exe, "", dir));
    HWND licence = waitWindow(program, "#32770", TXT_LICENSE_TITLE);
    ASSERT_TRUE(licence);
    // The licence is given with plain line feeds and shown with CR LF, the line ending an edit
    // control needs to break lines. The accented letter shows that the text was read as UTF-8.
    EXPECT_EQ(wideText(GetDlgItem(licence, IDC_LICENSE_TEXT)), L"Terms of use\r\nLine two: caf\u00e9\r\n");
    EXPECT_EQ(controlText(licence, IDOK), TXT_BUTTON_ACCEPT);
    press(licence, IDCANCEL);
    EXPECT_EQ(program.waitExit(), 0);
    // Cancel on the licence page ends the program before anything is extracted, and still with 0.
    EXPECT_FALSE(test::fileExists(at("out\\a.txt")));

    Program accepting;
    ASSERT_TRUE(accepting.start(exe, "", dir));
    licence = waitWindow(accepting, "#32770", TXT_LICENSE_TITLE);
    ASSERT_TRUE(licence);
    press(licence, IDOK);
    HWND main = waitMainDialog(accepting);
    ASSERT_TRUE(main);
    // Leaves without extracting, so that a.txt is still missing for the check after the refused
    // silent run.
    press(main, IDC_CANCEL);
    EXPECT_EQ(accepting.waitExit(), 0);

    std::string log = at("log.txt");
    Program silent;
    ASSERT_TRUE(silent.start(exe, "/s", dir, log));
    EXPECT_TRUE(noBoxWithin(silent, 500));
    EXPECT_EQ(silent.waitExit(), 64);
    // The whole log is compared, so the refusal has to be the only thing printed.
    EXPECT_EQ(test::readFile(log), "Result 64: " TXT_LICENSE_NEEDED "\r\n");
    EXPECT_FALSE(test::fileExists(at("out\\a.txt")));
    Program accepted;
    // The same program and destination as before: /accept is the only difference between the
    // refusal and this run.
    ASSERT_TRUE(accepted.start(exe, "/s /accept", dir));
    EXPECT_EQ(accepted.waitExit(), 0);
    EXPECT_EQ(test::readFile(at("out\\a.txt")), "alpha\r\n");

    // Silent by its maker's settings, started without /s: whoever started it
    // reads the licence, then it installs without its dialog.
    b.silent = true;
    // A new folder, so that the file left by the accepted run cannot satisfy the check below.
    b.destination = at("made-silent");
    Program madeSilent;
    ASSERT_TRUE(madeSilent.start(make(b, entries, "made-silent.exe"), "", dir));
    licence = waitWindow(madeSilent, "#32770", TXT_LICENSE_TITLE);
    ASSERT_TRUE(licence);
    press(licence, IDOK);
    // After the licence is accepted no further window is handled: the install runs and ends by
    // itself.
    EXPECT_EQ(madeSilent.waitExit(), 0);
    EXPECT_EQ(test::readFile(at("made-silent\\a.txt")), "alpha\r\n");
}

// The finish message after a clean run with the dialog; none in a silent run.
TEST_F(InstallerTest, TheFinishMessageFollowsACleanRun) {
    Branding b;
    b.finish = "MyApp is installed.";
    b.hasTitle = true;
    b.title = "MyApp Setup";
    b.destination = at("out");
    std::string exe = make(b, entries);
    ASSERT_TRUE(open(exe));
    press(dialog, IDC_EXTRACT);
    Box box;
    ASSERT_TRUE(waitBox(program, &box));
    EXPECT_EQ(box.caption, "MyApp Setup");
    EXPECT_EQ(box.text, "MyApp is installed.");
    // Answering the finish message is enough to end the program; the main dialog needs no Cancel.
    answer(box, IDOK);
    EXPECT_EQ(program.waitExit(), 0);
    Program silent;
    // The same program run silently has to hold back the finish message but still extract. The
    // separate folder keeps its files apart from those of the first run.
    ASSERT_TRUE(silent.start(exe, "/s /d:" + at("quiet"), dir));
    EXPECT_TRUE(noBoxWithin(silent, 1000));
    EXPECT_EQ(silent.waitExit(), 0);
    EXPECT_EQ(test::readFile(at("quiet\\a.txt")), "alpha\r\n");
}

// A long introduction is shown whole: its line and the dialog grow, and
// what stood below it moves down.
TEST_F(InstallerTest, ALongIntroductionShowsWhole) {
    std::string text;
    // Twelve sentences of 47 characters each, 564 in all, too long for the space of a short
    // introduction.
    for (int i = 0; i < 12; ++i) text += "A sentence of the introduction, one of twelve. ";
    Branding b;
    b.hasText = true;
    b.text = text;
    // An unbranded program is measured first, to have a height to compare with. Its window has to
    // be read before Cancel closes it.
    ASSERT_TRUE(open(make(Branding{}, entries, "plain.exe")));
    RECT plain;
    GetWindowRect(dialog, &plain);
    press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
    Program grown;
    ASSERT_TRUE(grown.start(make(b, entries), "", dir));
    HWND main = waitMainDialog(grown);
    ASSERT_TRUE(main);
    RECT frame, intro, count;
    GetWindowRect(main, &frame);
    GetWindowRect(GetDlgItem(main, IDC_INTRO), &intro);
    GetWindowRect(GetDlgItem(main, IDC_COUNT_LINE), &count);
    // The margin of 20 pixels asks for real growth, more than a small difference between two
    // windows would give.
    EXPECT_GT(frame.bottom - frame.top, plain.bottom - plain.top + 20);
    // The bottom of a RECT lies just past its last row, so equal values mean that the two lines
    // touch without overlapping.
    EXPECT_LE(intro.bottom, count.top);
    press(main, IDC_CANCEL);
    EXPECT_EQ(grown.waitExit(), 0);
}

TEST_F(InstallerTest, IconAndVersionAsExplorerReadsThem) {
    Branding b;
    b.version = "3.1.4.1";
    b.company = "Example Company";
    b.product = "Example";
    // One 48 by 48 image of 32 bits.
    std::string bmp;
    // The bitmap header is written by hand: 40 is its own size, and the height is 96 because an
    // icon counts the 48 colour rows and the 48 mask rows together. The six zeros after the bit
    // depth fill the remaining 24 of the 40 bytes.
    put32(&bmp, 40);
    put32(&bmp, 48);
    put32(&bmp, 96);
    put16(&bmp, 1);
    put16(&bmp, 32);
    for (int i = 0; i < 6; ++i) put32(&bmp, 0);
    // Little-endian order puts blue first and alpha last, so each pixel is an opaque red.
    for (int i = 0; i < 48 * 48; ++i) put32(&bmp, 0xFFC02020u);
    // The mask has one bit per pixel. A row of 48 bits takes 6 bytes and is padded to 8, a
    // multiple of four, which makes 384 bytes for the 48 rows.
    bmp.append(48 * 8, '\0');
    std::string ico;
    put16(&ico, 0);
    put16(&ico, 1);
    put16(&ico, 1);
    // The length is given because the text holds zero bytes, at which a plain literal would end.
    // 0x30 is 48, the width and the height.
    ico += std::string("\x30\x30\0\0", 4);
    put16(&ico, 1);
    put16(&ico, 32);
    put32(&ico, uint32_t(bmp.size()));
    // The offset of the image: 6 bytes of icon header and 16 for its one entry come before it.
    // More entries would move it.
    put32(&ico, 22);
    b.icon = ico + bmp;
    std::string exe = make(b, entries);

    DWORD handle = 0, size = GetFileVersionInfoSizeA(exe.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::string info(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, &info[0]));
    // VerQueryValueA hands out pointers into info, so the buffer has to stay unchanged as long as
    // fixed and value are read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each half packs two parts of the version: 3.1 becomes 0x00030001 and 4.1 becomes 0x00040001.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00030001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00040001u);
    char* value = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\CompanyName",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_STREQ(value, "Example Company");
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904E4\\ProductVersion",
                               reinterpret_cast<void**>(&value), &length));
    EXPECT_STREQ(value, "3.1.4.1");

    // Loaded as data, the program's resources can be read without running its code.
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    HICON icon = HICON(LoadImageA(module, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 48, 48, 0));
    ASSERT_TRUE(icon);
    ICONINFO iconInfo = {};
    // GetIconInfo makes two new bitmaps that belong to the caller, so they are deleted below in
    // addition to the icon.
    ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
    BITMAP bitmap = {};
    GetObjectA(iconInfo.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 48);
    if (iconInfo.hbmColor) DeleteObject(iconInfo.hbmColor);
    if (iconInfo.hbmMask) DeleteObject(iconInfo.hbmMask);
    DestroyIcon(icon);
    // Lets go of the file before the same program is started.
    FreeLibrary(module);

    // And the program still starts and shows its usual dialog.
    ASSERT_TRUE(open(exe));
    press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
}

// A silent installer: no dialog, the settings' destination, policy and
// command, each of which the command line's switches override.
TEST_F(InstallerTest, ASilentInstallerRunsWithItsSettingsUnlessTheCommandLineSaysOtherwise) {
    // Inherited by the programs started below, whose stored destination refers to it.
    SetEnvironmentVariableA("OMBREX_INSTALL_ROOT", dir.c_str());
    struct Case {
        const char* name;
        // What the maker's settings say about existing files. NotGiven leaves the choice to the
        // program, which replaces them in a silent run.
        SettingsOverwrite policy;
        std::string arguments;
        std::string folder;    // where a.txt lands
        bool existing;         // an older a.txt is there before the run
        std::string a;         // what it holds after the run
        bool commandRuns;
    };
    // Cases with a switch repeat /s. Read in pairs they show who decides: with policy All the
    // older file is replaced, but /o:none on the command line keeps it.
    const Case cases[] = {
        {"settings alone", SettingsOverwrite::NotGiven, "", "silent", false, "alpha\r\n", true},
        {"/d: wins", SettingsOverwrite::NotGiven, "/s /d:" + at("other"), "other", false, "alpha\r\n", true},
        {"policy all replaces", SettingsOverwrite::All, "", "silent", true, "alpha\r\n", true},
        {"/o:none wins", SettingsOverwrite::All, "/s /o:none", "silent", true, "old", true},
        {"silent replaces by default", SettingsOverwrite::NotGiven, "", "silent", true, "alpha\r\n", true},
        {"policy never keeps", SettingsOverwrite::None, "", "silent", true, "old", true},
        {"/noautorun", SettingsOverwrite::NotGiven, "/s /noautorun", "silent", false, "alpha\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share these two folders, so each starts without them. This form of the call
        // throws on failure, and the marker program of the case before has to have ended, as a
        // running program's file cannot be deleted.
        std::filesystem::remove_all(at("silent"));
        std::filesystem::remove_all(at("other"));
        if (c.existing) {
            CreateDirectoryA(at(c.folder).c_str(), nullptr);
            test::writeFile(at(c.folder + "\\a.txt"), "old");
        }
        Branding b;
        b.silent = true;
        b.overwrite = c.policy;
        b.destination = "%OMBREX_INSTALL_ROOT%\\silent";
        b.command = "marker.exe";
        // entries is constant and shared by all tests, so the marker is added to a copy.
        std::vector<writer::WriterEntry> files = entries;
        files.push_back(fileEntry("marker.exe", test::readFile(markerPath())));
        std::string exe = make(b, files, std::string("silent-") + std::to_string(&c - cases) + ".exe");
        Program run;
        ASSERT_TRUE(run.start(exe, c.arguments, dir));
        EXPECT_EQ(run.waitExit(), 0);
        EXPECT_EQ(test::readFile(at(c.folder + "\\a.txt")), c.a);
        // b.txt has to arrive in each case, including those that keep the old a.txt: the policy
        // concerns existing files only.
        EXPECT_EQ(test::readFile(at(c.folder + "\\docs\\b.txt")), "beta\r\n");
        // Both outcomes are checked by waiting. A file that should come gets ten seconds; one that
        // should not is given a second to appear, which every passing run of that case has to
        // spend.
        EXPECT_EQ(waitFile(at(c.folder + "\\autorun-ran.txt"), c.commandRuns ? 10000 : 1000), c.commandRuns);
        Sleep(200);  // the marker program may still be writing
    }
}

// The folders of runs in a temporary folder that are still there (other
// tests make folders of their own there at the same time).
std::vector<std::string> temporaryRunFolders() {
    // GetTempPathA ends the path with a backslash, so the pattern can be added to it directly.
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(base) + "ombrex-run-*").c_str(), &found);
    // Also the result when nothing matches, which gives an empty list.
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFileA has already filled found with the first match, so it is stored before the
    // next one is asked for.
    do names.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

TEST_F(InstallerTest, ARunInATemporaryFolderWaitsForEveryProcessThenDeletesTheFolder) {
    const std::string spawner = test::readFile(windowsPath(OMBREX_SPAWNER_EXE));
    ASSERT_FALSE(spawner.empty());
    // Taken before the first run and compared after each one. Folders already there do not matter;
    // one left behind by these runs does.
    const std::vector<std::string> before = temporaryRunFolders();
    struct Case {
        const char* name;
        std::string command;
        long exitCode;
        bool childRuns;
    };
    // In the first case the command writes child.txt through a child that outlives it, in the
    // second nothing can start. Both have to end without a temporary folder left.
    const Case cases[] = {
        {"a command that starts a child and ends", "spawner.exe parent " + at("child.txt"), 7, true},
        {"a command that is not there", "missing.exe", 127, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Otherwise the file of the first case would still be there in the second, where it has to
        // be missing.
        DeleteFileA(at("child.txt").c_str());
        Branding b;
        b.tempRun = true;
        b.command = c.command;
        // Both cases write the same setup.exe, which is possible because the first run has ended
        // by then.
        std::string exe = make(b, {fileEntry("spawner.exe", spawner), folderEntry("docs/"),
                                   fileEntry("docs/readme.txt", "read me")});
        Program run;
        ASSERT_TRUE(run.start(exe, "", dir));
        // Only the case whose command is missing shows a box, and it has to be answered before the
        // program can end.
        if (c.exitCode == 127) {
            // Why the command did not start, named with it.
            Box box;
            ASSERT_TRUE(waitBox(run, &box));
            EXPECT_EQ(box.text.rfind("Cannot start missing.exe: ", 0), 0u) << box.text;
            answer(box, IDOK);
        }
        EXPECT_EQ(run.waitExit(30000), c.exitCode);
        // The grandchild had ended before the program did: its file is there at once.
        std::string folder = test::readFile(at("child.txt"));
        EXPECT_EQ(!folder.empty(), c.childRuns);
        // The child has recorded the folder it ran in. The name shows that it was a temporary one,
        // and the failed attribute lookup that it is gone by now.
        if (c.childRuns) {
            EXPECT_NE(folder.find("\\ombrex-run-"), std::string::npos) << folder;
            EXPECT_EQ(GetFileAttributesA(folder.c_str()), INVALID_FILE_ATTRIBUTES) << folder;
        }
        EXPECT_EQ(temporaryRunFolders(), before);
    }
}

// A 48 by 48 PNG file of one colour (RGBA, no filter), as image editors write them.
std::string pngFile() {
    // Builds one PNG chunk: length, type, data and checksum. The length counts the data alone,
    // while the checksum covers the type as well.
    auto chunk = [](const char* type, const std::string& data) {
        std::string body = std::string(type, 4) + data, out;
        // Highest byte first, as PNG has it: the 13 bytes of the header give 00 00 00 0D.
        for (int shift = 24; shift >= 0; shift -= 8) out += char((data.size() >> shift) & 0xFF);
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        out += body;
        for (int shift = 24; shift >= 0; shift -= 8) out += char((crc >> shift) & 0xFF);
        return out;
    };
    // Width 48, height 48, 8 bits per channel and colour type 6 for RGBA, then three zeros. The
    // explicit 13 is needed because the text begins with a zero byte.
    std::string header = std::string("\0\0\0\x30\0\0\0\x30\x08\x06\0\0\0", 13);
    std::string rows;
    for (int y = 0; y < 48; ++y) {
        // Each row begins with a byte that names its filter, 0 for none. A row thus takes 1 + 48 *
        // 4 = 193 bytes, and all 48 take 9264.
        rows += '\0';
        for (int x = 0; x < 48; ++x) rows += std::string("\x20\x60\xc0\xff", 4);
    }
    // The largest size the packed data can have. compress then sets packedSize to the real one,
    // and the resize below cuts off the unused end.
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    packed.resize(packedSize);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

TEST_F(InstallerTest, APngIconIsTheProgramsIcon) {
    Branding b;
    // The PNG is handed over as it is, without the icon header that the other icon test writes by
    // hand; the branding has to turn it into an icon resource.
    b.icon = pngFile();
    std::string exe = make(b, entries);
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    HICON icon = HICON(LoadImageA(module, MAKEINTRESOURCEA(IDI_APP), IMAGE_ICON, 48, 48, 0));
    ASSERT_TRUE(icon);
    ICONINFO iconInfo = {};
    ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
    BITMAP bitmap = {};
    GetObjectA(iconInfo.hbmColor, sizeof bitmap, &bitmap);
    // Windows could load the resource as an icon and gives it the size asked for, so the wrapped
    // PNG was accepted.
    EXPECT_EQ(bitmap.bmWidth, 48);
    if (iconInfo.hbmColor) DeleteObject(iconInfo.hbmColor);
    if (iconInfo.hbmMask) DeleteObject(iconInfo.hbmMask);
    DestroyIcon(icon);
    FreeLibrary(module);
    ASSERT_TRUE(open(exe));
    press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
}

// A settings record damaged after it was written: the program starts as
// one without settings does.
TEST_F(InstallerTest, ADamagedSettingsRecordIsIgnored) {
    Branding b;
    // Both settings differ from what a program without settings shows, so a record that is used in
    // spite of its damage is seen in the dialog below.
    b.destination = "C:\\elsewhere";
    b.flat = true;
    std::string record = writer::settingsRecord(b);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badChecksum = record;
    // One changed bit keeps the length of the record but makes its contents and its checksum
    // disagree.
    badChecksum[settingsRec::size] ^= 1;
    std::string tooLong = record;
    // The destination has 12 characters. A length byte of 255 claims far more than that, so a
    // reader that trusted it would run past the text.
    tooLong[settingsRec::destinationLength] = char(0xFF);
    const Case cases[] = {{"checksum", badChecksum}, {"length", tooLong}, {"cut", record.substr(0, 10)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<writer::Resource> resources;
        // Each case starts from the fixture's unbranded stub, so no record of an earlier case is
        // left in it.
        std::string image = stub, error;
        ASSERT_TRUE(writer::readResources(image, &resources, &error)) << error;
        // Placed in the resources directly, under the id and language of a settings record. make
        // cannot be used here, since it goes through brandStub, which builds the record itself
        // from a Branding.
        writer::setResource(&resources, pe::resType::rcdata, settingsResourceId, stubResource::language, c.bytes);
        ASSERT_TRUE(writer::writeResources(&image, resources, &error)) << error;
        writer::ArchiveOptions options;
        options.stub = image;
        std::string exe = at(std::string(c.name) + ".exe");
        ASSERT_TRUE(writer::writeArchiveFile(exe, entries, options, &error)) << error;
        Program run;
        ASSERT_TRUE(run.start(exe, "", dir));
        HWND main = waitMainDialog(run);
        ASSERT_TRUE(main);
        // Without settings the destination is the folder of the program, and not the one in the
        // damaged record.
        EXPECT_EQ(controlText(main, IDC_DESTINATION), dir);
        press(main, IDC_OPTIONS);
        HWND options_ = waitWindow(run, "#32770", TXT_OPTIONS_TITLE);
        ASSERT_TRUE(options_);
        // The box is on by default; the flat setting of the record would have turned it off.
        EXPECT_TRUE(isChecked(options_, IDC_STORED_FOLDERS));
        press(options_, IDCANCEL);
        // The options window has to be gone before Cancel is pressed on the main dialog behind it.
        for (int waited = 0; IsWindow(options_) && waited < 10000; waited += 10) Sleep(10);
        press(main, IDC_CANCEL);
        EXPECT_EQ(run.waitExit(), 0);
    }
}

}  // namespace
}  // namespace ombrex::gui

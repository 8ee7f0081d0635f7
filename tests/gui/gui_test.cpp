// The real ombrex-sfx.exe, driven through its dialogs under Wine: what it
// shows, what it asks, and what it leaves on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "common/crc32.h"
#include "common/result_code.h"
#include "resources/resource_ids.h"
#include "resources/texts.h"
#include "tests/gui/gui_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/tree_snapshot.h"
#include "writer/zip_writer.h"

namespace ombrex::gui {
namespace {

using writer::Mode;
using writer::WriterEntry;
using writer::fileEntry;
using writer::folderEntry;

// An entry whose data no test asks the engine to decode.
WriterEntry undecoded(const std::string& name, uint16_t method) {
    // The four bytes are placeholder data, with 0 given as CRC-32 and 4 as the size. That does for
    // entries that are listed by method or skipped as unsupported, but a test that decoded one
    // would get neither valid data nor a matching checksum.
    return writer::rawEntry(name, method, "\x01\x02\x03\x04", 0, 4);
}

// An entry whose stored CRC-32 does not match its data.
WriterEntry badChecksum(const std::string& name) {
    // The data goes in under method 0, as it stands and with its true length, so the checksum is
    // the one thing about the entry that is wrong.
    const std::string data = "these bytes do not match";
    return writer::rawEntry(name, 0, data, 0x12345678, uint32_t(data.size()));
}

// Takes its entry by value, so calls can be nested around fileEntry() while a list is being built,
// and hands back the copy with its password set.
WriterEntry encrypted(WriterEntry entry, const std::string& key) {
    entry.password = key;
    return entry;
}

std::string textOfLines(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += "line " + std::to_string(i) + " of the sample text\r\n";
    return text;
}

// Pseudo-random bytes from a 32-bit xorshift generator. The seed is fixed, so a given size gives
// the same bytes in every run and a failure can be repeated.
std::string noise(size_t size) {
    std::string bytes(size, '\0');
    // The state must not be 0: shifts and XORs of 0 give 0 again, and the whole string would be
    // zero bytes.
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = char(state);
    }
    return bytes;
}

// Reads the program's image once per test process, on the first call, and hands out a reference to
// that copy. It is empty when the image could not be read, which SetUp() turns into a failure
// before a test builds an archive on it.
const std::string& stubBytes() {
    static const std::string bytes = test::readFile(sfxPath());
    return bytes;
}

// The text expected in the main dialog's count line, for example "x.exe (2 of 4 files)". Folder
// entries count too, so sampleEntries gives 4 of 4 although one of the four is a folder.
std::string countLine(const std::string& archive, int selected, int total) {
    return archive + " (" + std::to_string(selected) + " of " + std::to_string(total) + " files)";
}

// Used on both sides of a comparison of paths, where a difference in case is no difference.
// CharLowerBuffA works in the ANSI code page, so it suits the ASCII paths here and not UTF-8
// names.
std::string lower(std::string text) {
    CharLowerBuffA(&text[0], DWORD(text.size()));
    return text;
}

// Order and count matter to the tests: index 2 is the deflated file that several of them compare
// with, empty.txt comes last and is the name left in the status line, and the count line is
// expected to say 4.
const std::vector<WriterEntry> sampleEntries = {
    fileEntry("a.txt", "alpha\r\n"),
    folderEntry("docs/"),
    fileEntry("docs/read me.txt", textOfLines(400), Mode::Deflate),
    fileEntry("empty.txt", ""),
};

// Base of the dialog tests. SetUp() makes a scratch folder, make() writes archives into it, open()
// starts one and keeps its main dialog in `dialog`, and the other helpers act on that dialog.
// Tests that start several programs use a Program of their own in place of the member.
class GuiTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown() still
    // runs and must cope with members that were not set.
    void SetUp() override {
        // Wine hands the build machine's environment on; without a display
        // no window can open (./dev test starts one).
        if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no DISPLAY for Wine";
        // Checked before the scratch folder is made: without the image every archive would be a
        // plain zip under an .exe name, and the tests would fail later with less telling messages.
        ASSERT_FALSE(stubBytes().empty()) << "cannot read " << sfxPath();
        dir = test::scratchDir("gui");
    }

    // The program has to end first, as Windows does not delete the image of a running process or
    // its working folder. Removal uses the error_code form, so a file that is still held does not
    // throw out of the teardown. `dir` is empty when SetUp() skipped.
    void TearDown() override {
        program.stop();
        std::error_code ignored;
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }

    // Joins with a backslash and takes names with several parts, such as at("out\\a.txt"). It
    // makes nothing on disk.
    std::string at(const std::string& name) const { return dir + "\\" + name; }

    // Writes an archive (after the program's image unless `plainZip`).
    std::string make(const std::vector<WriterEntry>& entries, const std::string& name = "archive.exe",
                     bool plainZip = false) {
        // A failure is reported with EXPECT_TRUE since ASSERT_TRUE cannot be used in a function
        // that returns a value. The path is returned all the same, and the caller then fails when
        // it starts the program. A second call with the same name in one test targets the same
        // path, so the program started from it must have ended.
        writer::ArchiveOptions options;
        if (!plainZip) options.stub = stubBytes();
        std::string error;
        std::string path = at(name);
        EXPECT_TRUE(writer::writeArchiveFile(path, entries, options, &error)) << error;
        return path;
    }

    // Starts the program in the scratch folder and waits for its dialog.
    bool open(const std::string& exe, const std::string& arguments = "") {
        // False means either that the process did not start or that no main dialog came up in
        // time; callers wrap the call in ASSERT_TRUE, because the other helpers need `dialog`.
        // Tests that expect a message box or no window at all call program.start() directly.
        if (!program.start(exe, arguments, dir)) return false;
        dialog = waitMainDialog(program);
        return dialog != nullptr;
    }

    // Fills in the destination and presses Extract without waiting for the run. What comes next, a
    // box, a password prompt or the end of the program, is for the caller to wait for.
    void extractTo(const std::string& destination) {
        setControlText(dialog, IDC_DESTINATION, destination);
        press(dialog, IDC_EXTRACT);
    }

    // Waits for a message box, checks it and answers it.
    void expectBox(const std::string& caption, const std::string& text, int button = IDOK) {
        // ASSERT_TRUE leaves this helper alone, not the test that called it, so after a missing
        // box the test goes on and its later checks fail too. answer() returns once the box is
        // gone, which lets a following expectBox() wait for the next box without finding this one
        // again.
        Box box;
        ASSERT_TRUE(waitBox(program, &box)) << "no message box: " << text;
        EXPECT_EQ(box.caption, caption);
        EXPECT_EQ(box.text, text);
        answer(box, button);
    }

    // waitExit() gives -1 when the program has not ended in time, so this also fails when an
    // unexpected box or prompt keeps the program waiting.
    void expectExitZero() { EXPECT_EQ(program.waitExit(), 0); }

    // The program still shows its dialog, idle, and closes from there.
    void expectIdleThenClose() {
        // A run that ended with a warning or was stopped leaves the dialog open, while a clean run
        // ends the program. The Extract button being enabled again is the sign that the run is
        // over.
        ASSERT_TRUE(IsWindow(dialog));
        EXPECT_TRUE(isEnabled(dialog, IDC_EXTRACT));
        press(dialog, IDC_CANCEL);
        expectExitZero();
    }

    // "#32770" is the window class of standard Windows dialogs, so the caption tells one dialog
    // from another. A null caption takes a dialog whatever its title, as needed for the system's
    // folder browser. Returns null when none shows up.
    HWND openDialog(int command, const char* caption) {
        press(dialog, command);
        return waitWindow(program, "#32770", caption);
    }

    // Waits up to 10 seconds, in steps of 10 ms, for the window to go. What a dialog changes in
    // its owner, such as the count line or the destination, is read after this.
    void closeDialog(HWND window, int button) {
        press(window, button);
        for (int waited = 0; IsWindow(window) && waited < 10000; waited += 10) Sleep(10);
    }

    // The scratch folder, also the working folder that open() gives the program and so the
    // destination it starts with.
    std::string dir;
    Program program;
    // Set by open(), or by a test that starts the program itself. It belongs to the other process
    // and stops being a window when that process ends.
    HWND dialog = nullptr;
};

// --- Start-up ---------------------------------------------------------------

TEST_F(GuiTest, ChoosesTheArchiveFromTheCommandLine) {
    // Two archives with different counts, 4 and 2 entries, so the count line shows by number as
    // well as by path which of them was opened.
    std::string exe = make(sampleEntries);
    std::string zip = make({fileEntry("z1.txt", "one"), fileEntry("z2.txt", "two")}, "plain.zip", true);
    CreateDirectoryA(at("a folder").c_str(), nullptr);
    struct Case {
        const char* name;
        std::string arguments;
        std::string shown;
    };
    // Only a bare path of an existing file replaces the program's own archive. A folder, a missing
    // file and a path in quotes all fall back to the archive behind the program, without a
    // message.
    const Case cases[] = {
        {"no argument", "", countLine(exe, 4, 4)},
        {"a zip file", zip, countLine(zip, 2, 2)},
        {"a folder", at("a folder"), countLine(exe, 4, 4)},
        {"a missing file", at("missing.zip"), countLine(exe, 4, 4)},
        {"a quoted path", "\"" + zip + "\"", countLine(exe, 4, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One Program for each case: its destructor ends the process even when an assertion leaves
        // the loop early.
        Program run;
        ASSERT_TRUE(run.start(exe, c.arguments, dir));
        HWND main = waitMainDialog(run);
        ASSERT_TRUE(main);
        EXPECT_EQ(lower(controlText(main, IDC_COUNT_LINE)), lower(c.shown));
        // No destination was given, so the field starts with the working folder, whichever archive
        // was opened.
        EXPECT_EQ(lower(controlText(main, IDC_DESTINATION)), lower(dir));
        EXPECT_EQ(controlText(main, IDC_STATUS_LINE), "");
        // Paths and names with '&' show it as it stands.
        for (int id : {IDC_COUNT_LINE, IDC_STATUS_LINE})
            EXPECT_TRUE(GetWindowLongA(GetDlgItem(main, id), GWL_STYLE) & SS_NOPREFIX);
        press(main, IDC_CANCEL);
        EXPECT_EQ(run.waitExit(), 0);
    }
    // The destination was the scratch folder, so this is where a file would lie if opening or
    // cancelling had extracted anything.
    EXPECT_FALSE(test::fileExists(at("a.txt")));
}

TEST_F(GuiTest, ProgramWithNothingAppendedSaysTheArchiveIsCorrupted) {
    std::string bare = at("bare.exe");
    test::writeFile(bare, stubBytes());
    ASSERT_TRUE(program.start(bare, "", dir));
    // The box comes in place of the main dialog, and the exit code is 0 even so. The same bare
    // program under /s ends with ResultCode::EndOfFile, which ExitCodesAndMessagesOfSilentRuns
    // checks.
    expectBox(TXT_CAPTION, TXT_CORRUPT);
    expectExitZero();
    // A timeout of 0 looks without waiting, which is enough as the process has already ended.
    EXPECT_EQ(waitMainDialog(program, 0), nullptr);
}

TEST_F(GuiTest, IdleDialogClosesWithoutExtracting) {
    std::string exe = make(sampleEntries);
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
    };
    // Four ways to leave an idle dialog, each given as the message that the action produces. All
    // have to end the program with code 0 and without a question, unlike the same actions during a
    // run, which CancelTest covers.
    const Case cases[] = {
        {"Cancel button", WM_COMMAND, MAKEWPARAM(IDC_CANCEL, BN_CLICKED)},
        {"close box", WM_SYSCOMMAND, SC_CLOSE},
        {"WM_CLOSE", WM_CLOSE, 0},
        {"Escape", WM_KEYDOWN, VK_ESCAPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program run;
        ASSERT_TRUE(run.start(exe, "", dir));
        HWND main = waitMainDialog(run);
        ASSERT_TRUE(main);
        // Posted and not sent: a message loop sees only queued messages, and a dialog's Escape key
        // is handled there, before the message reaches a window procedure. Posting also returns at
        // once, whatever the program does next.
        PostMessageA(main, c.message, c.wParam, 0);
        EXPECT_EQ(run.waitExit(), 0);
    }
    EXPECT_FALSE(test::fileExists(at("a.txt")));
    EXPECT_FALSE(test::fileExists(at("docs")));
}

TEST_F(GuiTest, FolderBrowserStartsAtTheDestinationLastTaken) {
    // A folder that the browser's tree shows (the temporary folder is hidden).
    std::string start = "C:\\ombrex-browse-" + std::to_string(GetTickCount());
    // The tick count keeps the name from meeting a folder of an earlier run; creation fails if the
    // name is taken, so the folder is known to be new and empty.
    ASSERT_TRUE(CreateDirectoryA(start.c_str(), nullptr));
    // Started in the new folder and not through open(), which would use the scratch folder. The
    // working folder becomes the first destination, and that is what the browser has to start at.
    ASSERT_TRUE(program.start(make(sampleEntries), "", start));
    dialog = waitMainDialog(program);
    ASSERT_TRUE(dialog);
    // The field's present text is not where the browser starts.
    setControlText(dialog, IDC_DESTINATION, "C:\\");
    HWND browser = openDialog(IDC_BROWSE, nullptr);
    ASSERT_TRUE(browser);
    // OK without choosing anything returns the folder the browser started at. The field then has
    // to show `start`; "C:\" would mean that the browser had followed the typed text.
    closeDialog(browser, IDOK);
    EXPECT_EQ(lower(controlText(dialog, IDC_DESTINATION)), lower(start));
    expectIdleThenClose();
    // The folder lies outside the scratch folder, so TearDown() does not remove it. This has to
    // follow the program's end, as the folder was its working folder until then.
    RemoveDirectoryA(start.c_str());
}

// --- Extracting ---------------------------------------------------------------

TEST_F(GuiTest, ExtractsEveryEntryByteExactAndEnds) {
    ASSERT_TRUE(open(make(sampleEntries)));
    // Neither of the two folder levels exists, so the run has to make both.
    std::string out = at("out\\new folder");
    extractTo(out);
    expectExitZero();
    for (const WriterEntry& entry : sampleEntries) {
        SCOPED_TRACE(entry.name);
        std::string path = out + "\\" + entry.name;
        // Stored names use '/', while the path is checked in Windows form: "docs/read me.txt"
        // becomes "docs\read me.txt" under the destination.
        for (char& c : path)
            if (c == '/') c = '\\';
        if (entry.isFolder) {
            EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
        } else {
            ASSERT_TRUE(test::fileExists(path));
            // Compared with the entry's own data, CRLF included, so a change of line ends would
            // fail here. empty.txt has to exist with no bytes in it.
            EXPECT_EQ(test::readFile(path), entry.data);
        }
    }
}

// Whether a file of any path length holds bytes: opened in the \\?\ form.
bool holdsLong(const std::string& path, const std::string& bytes) {
    std::wstring name = L"\\\\?\\";
    // The detour through uint8_t keeps bytes from 0x80 up positive: a signed char 0xE9 would
    // otherwise widen to 0xFFE9.
    for (char c : path) name += wchar_t(uint8_t(c));
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // One byte more than expected, so a longer file is told from an equal one: for the 7 bytes of
    // "alpha\r\n" the buffer takes 8, and a file with more in it yields 8 bytes and compares
    // unequal.
    std::string got(bytes.size() + 1, '\0');
    DWORD n = 0;
    ReadFile(h, &got[0], DWORD(got.size()), &n, nullptr);
    CloseHandle(h);
    return got.substr(0, n) == bytes;
}

TEST_F(GuiTest, DestinationsLongerThanMaxPathAreTaken) {
    ASSERT_TRUE(open(make(sampleEntries)));
    // Each part has 150 characters, within the 255 that a file system allows for one name, while
    // the two together pass the 260 of MAX_PATH. Only the total length is put to the test.
    std::string out = at(std::string(150, 'o') + "\\" + std::string(150, 'p'));
    ASSERT_GT(out.size(), 300u);
    extractTo(out);
    expectExitZero();
    EXPECT_TRUE(holdsLong(out + "\\a.txt", "alpha\r\n"));
    EXPECT_TRUE(holdsLong(out + "\\docs\\read me.txt", textOfLines(400)));
}

TEST_F(GuiTest, LongDestinationIsRefused) {
    ASSERT_TRUE(open(make(sampleEntries)));
    // Longer than any path of the system.
    extractTo("C:\\" + std::string(33000, 'd'));
    expectBox(TXT_CAPTION, TXT_DESTINATION_LONG);
    // An empty status line shows that the destination was refused before the first entry was
    // begun.
    EXPECT_EQ(controlText(dialog, IDC_STATUS_LINE), "");
    expectIdleThenClose();
}

TEST_F(GuiTest, ExistingFileReplacedOnYes) {
    ASSERT_TRUE(open(make(sampleEntries)));
    CreateDirectoryA(at("out").c_str(), nullptr);
    // Only a.txt exists beforehand, so exactly one question is expected; the program's end with
    // code 0 shows that the other entries raised none.
    test::writeFile(at("out\\a.txt"), "older contents");
    extractTo(at("out"));
    expectBox(TXT_WARNING, "The file a.txt already exists, Overwrite?", IDYES);
    expectExitZero();
    EXPECT_EQ(test::readFile(at("out\\a.txt")), "alpha\r\n");
}

TEST_F(GuiTest, ExistingFileKeptOnNoAndTheRunWarns) {
    ASSERT_TRUE(open(make(sampleEntries)));
    CreateDirectoryA(at("out").c_str(), nullptr);
    test::writeFile(at("out\\a.txt"), "older contents");
    extractTo(at("out"));
    expectBox(TXT_WARNING, "The file a.txt already exists, Overwrite?", IDNO);
    // No skips one entry and the run goes on. The skipped entry is reported once more at the end,
    // and because of that warning the dialog stays open.
    expectBox(TXT_CAPTION, TXT_SKIPPED);
    EXPECT_EQ(test::readFile(at("out\\a.txt")), "older contents");
    EXPECT_EQ(test::readFile(at("out\\docs\\read me.txt")), sampleEntries[2].data);
    // The status line keeps the last entry at 100 percent.
    EXPECT_EQ(controlText(dialog, IDC_STATUS_LINE), "Extracting: empty.txt        100%");
    expectIdleThenClose();
}

// A click queued behind the Extract command reaches the run's first event.
class CancelTest : public GuiTest {
protected:
    void startRunAndClick() {
        // The first entry is 3 MiB (3 << 20 = 3,145,728 bytes), so the run is still busy with it
        // when the click is handled. The small one after it shows whether the run went on.
        entries = {fileEntry("big.bin", noise(3 << 20)), fileEntry("small.txt", "small")};
        ASSERT_TRUE(open(make(entries)));
        setControlText(dialog, IDC_DESTINATION, at("out"));
        // The click has to follow the command directly: anything slow between the two could let
        // the run end before the click arrives.
        press(dialog, IDC_EXTRACT);
        click(GetDlgItem(dialog, IDC_CANCEL));
    }
    // Kept as a member so that a test can compare what landed on disk with the data it was made
    // from.
    std::vector<WriterEntry> entries;
};

TEST_F(CancelTest, YesAbortsAndLeavesNoPartialFile) {
    startRunAndClick();
    expectBox(TXT_CAPTION, TXT_CANCEL_QUESTION, IDYES);
    expectBox(TXT_CAPTION, TXT_ABORTED);
    // The run was stopped inside its first entry. Neither that file, whole or in part, nor the one
    // after it may be left.
    EXPECT_FALSE(test::fileExists(at("out\\big.bin")));
    EXPECT_FALSE(test::fileExists(at("out\\small.txt")));
    expectIdleThenClose();
}

TEST_F(CancelTest, EscapeAsksAsTheCancelButtonDoes) {
    entries = {fileEntry("big.bin", noise(3 << 20)), fileEntry("small.txt", "small")};
    ASSERT_TRUE(open(make(entries)));
    setControlText(dialog, IDC_DESTINATION, at("out"));
    press(dialog, IDC_EXTRACT);
    // Key messages go to the control with the focus, so this one is posted to the button and not
    // to the dialog. The program has to notice Escape there, and then ask the same question that a
    // click brings.
    PostMessageA(GetDlgItem(dialog, IDC_CANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
    expectBox(TXT_CAPTION, TXT_CANCEL_QUESTION, IDYES);
    expectBox(TXT_CAPTION, TXT_ABORTED);
    EXPECT_FALSE(test::fileExists(at("out\\small.txt")));
    expectIdleThenClose();
}

TEST_F(CancelTest, TwoClicksAskTwiceAndOneYesStops) {
    startRunAndClick();
    // The second click lands on the dialog itself and not on the button, and it still brings a
    // question of its own. No to the first one resumes the run, Yes to the second one ends it, and
    // the message that follows is the one about aborting.
    click(dialog);
    expectBox(TXT_CAPTION, TXT_CANCEL_QUESTION, IDNO);
    expectBox(TXT_CAPTION, TXT_CANCEL_QUESTION, IDYES);
    expectBox(TXT_CAPTION, TXT_ABORTED);
    EXPECT_FALSE(test::fileExists(at("out\\big.bin")));
    expectIdleThenClose();
}

TEST_F(CancelTest, NoGoesOn) {
    startRunAndClick();
    expectBox(TXT_CAPTION, TXT_CANCEL_QUESTION, IDNO);
    expectExitZero();
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both strings of 3 MiB on a mismatch.
    EXPECT_TRUE(test::readFile(at("out\\big.bin")) == entries[0].data);
    EXPECT_EQ(test::readFile(at("out\\small.txt")), "small");
}

// An entry whose stored CRC-32 does not match, then a good one.
class ChecksumTest : public GuiTest {
protected:
    void startRunToQuestion(int answerButton) {
        // The damaged entry comes first, so the good one shows what became of the rest of the run
        // after the answer.
        ASSERT_TRUE(open(make({badChecksum("bad.txt"), fileEntry("good.txt", "good")})));
        extractTo(at("out"));
        expectBox(TXT_WARNING,
                  "The file bad.txt has a bad checksum. Select OK to continue, CANCEL to abort",
                  answerButton);
    }
};

TEST_F(ChecksumTest, OkGoesOn) {
    startRunToQuestion(IDOK);
    // OK continues but does not forgive: the damaged file is not left on disk, and the run ends
    // with the checksum warning, which keeps the dialog open.
    expectBox(TXT_CAPTION, TXT_CRC_FAILED);
    EXPECT_FALSE(test::fileExists(at("out\\bad.txt")));
    EXPECT_EQ(test::readFile(at("out\\good.txt")), "good");
    // The name is filled up to 16 characters and followed by one space: "good.txt" has 8, so 9
    // spaces stand before the percentage.
    EXPECT_EQ(controlText(dialog, IDC_STATUS_LINE), "Extracting: good.txt         100%");
    expectIdleThenClose();
}

TEST_F(ChecksumTest, CancelAborts) {
    startRunToQuestion(IDCANCEL);
    // Cancel in the checksum question ends the run with the same message as a confirmed Cancel
    // button, and the good entry after it is not extracted.
    expectBox(TXT_CAPTION, TXT_ABORTED);
    EXPECT_FALSE(test::fileExists(at("out\\bad.txt")));
    EXPECT_FALSE(test::fileExists(at("out\\good.txt")));
    expectIdleThenClose();
}

// Archives made by other tools, named on the command line and extracted
// through the dialog; every entry is checked against the fixtures' manifest.
// One file an archive should give: its stored name ('/' between folders, a
// folder's ending in '/'), size and CRC-32.
struct ExpectedFile {
    std::string name;
    uint32_t size;
    uint32_t crc;
};

// The rows of a tab-separated manifest whose first field is archive, with the
// fields that hold the name, size and CRC-32 (hexadecimal) and the key, if any.
std::vector<ExpectedFile> manifestRows(const std::string& manifest, const std::string& archive, size_t nameField,
                                       size_t sizeField, size_t crcField, size_t keyField, std::string* key) {
    std::vector<ExpectedFile> rows;
    std::ifstream in(manifest);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        // Only the CRC and key columns are checked against the row's length, so the name and size
        // columns have to come before the CRC column. A heading row drops out because its first
        // field is not the archive's name, and it has to, since std::stoul throws on text that is
        // no number.
        if (f.size() <= crcField || f.size() <= keyField || f[0] != archive) continue;
        rows.push_back({f[nameField], uint32_t(std::stoul(f[sizeField])), uint32_t(std::stoul(f[crcField], nullptr, 16))});
        // Column 0 holds the archive's name, so a keyField of 0 means that the manifest has no key
        // column. A "-" stands for no key and leaves *key alone; with keys in several rows the
        // last one stays.
        if (keyField != 0 && f[keyField] != "-") *key = f[keyField];
    }
    return rows;
}

std::string backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Starts the program on zip, checks the count line when every entry is
// expected, types the key when there is one, extracts into out and compares
// every expected file.
void expectProgramExtracts(const std::string& zip, const std::vector<ExpectedFile>& rows, const std::string& key,
                           const std::string& out, const std::string& dir, bool everyEntry) {
    SCOPED_TRACE(zip);
    // An archive name that the manifest does not know gives no rows. Without this check the loop
    // at the end would compare nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    Program run;
    // The bare program is started, with nothing appended, so the archive can come only from the
    // command line.
    ASSERT_TRUE(run.start(sfxPath(), zip, dir));
    HWND main = waitMainDialog(run);
    ASSERT_TRUE(main);
    const int count = int(rows.size());
    if (everyEntry) {
        EXPECT_EQ(lower(controlText(main, IDC_COUNT_LINE)), lower(countLine(zip, count, count)));
    }
    if (!key.empty()) {
        press(main, IDC_OPTIONS);
        HWND options = waitWindow(run, "#32770", TXT_OPTIONS_TITLE);
        ASSERT_TRUE(options);
        setControlText(options, IDC_KEY, key);
        press(options, IDOK);
        // The options dialog has to be gone before Extract is pressed, so that the key has been
        // taken over by then.
        for (int waited = 0; IsWindow(options) && waited < 10000; waited += 10) Sleep(10);
    }
    setControlText(main, IDC_DESTINATION, out);
    press(main, IDC_EXTRACT);
    // An AUTORUN.INF whose program is not in the archive: the program says so.
    bool autorun = std::any_of(rows.begin(), rows.end(), [](const ExpectedFile& r) { return r.name == "AUTORUN.INF"; });
    if (autorun) {
        Box box;
        ASSERT_TRUE(waitBox(run, &box));
        // rfind() with a start position of 0 can match at the beginning only, which makes this a
        // test for the prefix; the rest of the text depends on the command in the archive.
        EXPECT_EQ(box.text.rfind("Cannot start ", 0), 0u) << box.text;
        answer(box, IDOK);
    }
    // 127 is the exit code expected when the autorun command could not be started. The files were
    // extracted before that, so they are compared in either case.
    ASSERT_EQ(run.waitExit(30000), autorun ? 127 : 0);
    for (const ExpectedFile& row : rows) {
        SCOPED_TRACE(row.name);
        // Stored names are UTF-8 in the manifests: opened through their wide form.
        const std::filesystem::path path = std::filesystem::u8path(backslashed(out + "\\" + row.name));
        // A trailing '/' marks a folder, for which size and CRC-32 mean nothing; it only has to
        // exist.
        if (row.name.back() == '/') {
            EXPECT_TRUE(std::filesystem::is_directory(path));
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(data.size(), row.size);
        // crc32UpdateLong works on the running state, so the usual CRC-32 start value of all ones
        // is passed in and the result is inverted by the last XOR. That gives the form in which
        // manifests and zip files state the value.
        uint32_t crc = crc32UpdateLong(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                       0xFFFFFFFFu) ^ 0xFFFFFFFFu;
        EXPECT_EQ(crc, row.crc);
    }
}

TEST_F(GuiTest, OtherToolsArchivesExtractByteExact) {
    std::string fixtures = test::fixturesDir();
    // These archives lie outside the source tree, so their absence skips the test and does not
    // fail it.
    if (fixtures.empty()) GTEST_SKIP() << "../shared/fixtures is absent";
    fixtures = backslashed(fixtures);
    const char* archives[] = {"real/pd-shrink.zip", "real/pd-reduce4.zip", "real/pd-implode.zip",
                              "real/lib-deflate-encrypted.zip", "generated/implode-8k-2trees-mix.zip"};
    for (size_t i = 0; i < std::size(archives); ++i) {
        std::string key;
        // In this manifest the name is field 1, the size 5, the CRC-32 6 and the key 8, so a row
        // needs at least nine fields to count.
        std::vector<ExpectedFile> rows = manifestRows(fixtures + "\\MANIFEST.tsv", archives[i], 1, 5, 6, 8, &key);
        const std::string zip = backslashed(fixtures + "\\" + archives[i]);
        // The output folder is named by index because the archive names hold a '/'. Each archive
        // gets its own folder, so files of one cannot raise overwrite questions in the next.
        expectProgramExtracts(zip, rows, key, at("fixture-" + std::to_string(i)), dir, true);
    }
}

// BZip2, LZMA, PPMd and XZ entries of 7-Zip, Python's zipfile and our own pack
// (tests/data/methods), the LZMA ones also encrypted, the PPMd ones also under
// non-ASCII names.
TEST_F(GuiTest, BZip2LzmaPpmdAndXzArchivesExtractByteExact) {
    // Wine shows the root of the Linux file system as drive Z:, so the source folder's absolute
    // path only needs the drive in front and its slashes turned.
    const std::string data = backslashed("Z:" OMBREX_SOURCE_DIR "/tests/data/methods");
    for (const char* archive : {"7z-bzip2.zip", "python-lzma.zip", "7z-lzma-encrypted.zip", "7z-ppmd-x9.zip",
                                "7z-ppmd-names.zip", "7z-xz.zip", "ombrex-xz.zip", "xz-tool.zip"}) {
        std::string key;
        // Name, size and CRC-32 are fields 1, 3 and 4 here. There is no key column, hence the 0,
        // and the next line supplies the key for the archive whose name says that it is encrypted.
        std::vector<ExpectedFile> rows = manifestRows(data + "\\MANIFEST.tsv", archive, 1, 3, 4, 0, &key);
        if (std::string(archive).find("encrypted") != std::string::npos) key = "secret";
        expectProgramExtracts(data + "\\" + archive, rows, key, at(std::string("methods-") + archive), dir, false);
    }
}

// Zstandard entries of Go's archive/zip with klauspost's zstd (tests/data/zstd).
TEST_F(GuiTest, ZstandardArchiveExtractsByteExact) {
    const std::string data = backslashed("Z:" OMBREX_SOURCE_DIR "/tests/data/zstd");
    std::string key;
    std::vector<ExpectedFile> rows = manifestRows(data + "\\MANIFEST.tsv", "go-zstd.zip", 1, 3, 4, 0, &key);
    // A fixed number of rows, so a manifest that lost some of them cannot quietly weaken the test.
    ASSERT_EQ(rows.size(), 5u);
    expectProgramExtracts(data + "\\go-zstd.zip", rows, key, at("zstd-go"), dir, false);
}

// The archives of today's writers (tests/data/writers: Info-ZIP, 7-Zip,
// bsdtar, Python, Go, Java, Node), each extracted whole: data descriptors,
// ZIP64, UTF-8 names, folders by their names alone.
TEST_F(GuiTest, WritersArchivesExtractByteExact) {
    const std::string writers = "Z:" OMBREX_SOURCE_DIR "/tests/data/writers";
    // What each archive has to give. It is compared as a whole further down, so a file too many
    // counts as an error just as a missing or changed one does.
    test::TreeSnapshot want = test::snapshotTree(writers + "/tree");
    ASSERT_FALSE(want.empty());
    CreateDirectoryA(at("empty").c_str(), nullptr);
    CreateDirectoryA(at("empty\\empty folder").c_str(), nullptr);
    // The expected record of "empty folder" is taken from one made on the spot, so the comparison
    // does not depend on the source tree holding an empty folder.
    want["empty folder"] = test::snapshotTree(at("empty")).at("empty folder");
    int checked = 0;
    for (const auto& file : std::filesystem::directory_iterator(std::filesystem::u8path(writers))) {
        std::string name = file.path().filename().u8string();
        std::string ext = file.path().extension().u8string();
        // The folder also holds things that are no archives, such as the tree itself.
        if (ext != ".zip" && ext != ".jar") continue;
        SCOPED_TRACE(name);
        Program run;
        ASSERT_TRUE(run.start(sfxPath(), backslashed(writers + "/" + name), dir));
        HWND main = waitMainDialog(run);
        ASSERT_TRUE(main);
        // The one key of the encrypted ones; the others ignore it.
        press(main, IDC_OPTIONS);
        HWND options = waitWindow(run, "#32770", TXT_OPTIONS_TITLE);
        ASSERT_TRUE(options);
        setControlText(options, IDC_KEY, "Key42");
        press(options, IDOK);
        // Extract is pressed only once the options dialog is gone and the key is taken.
        for (int waited = 0; IsWindow(options) && waited < 10000; waited += 10) Sleep(10);
        std::string out = at("writer-" + name);
        setControlText(main, IDC_DESTINATION, out);
        press(main, IDC_EXTRACT);
        ASSERT_EQ(run.waitExit(30000), 0);
        EXPECT_TRUE(test::snapshotTree(out) == want);
        ++checked;
    }
    // The loop takes whatever it finds, so without a lower bound a folder with few archives or
    // none would pass.
    EXPECT_GE(checked, 17);
}

// --- Encryption and Extract Options ---------------------------------------------

const std::vector<WriterEntry> secretEntries = {
    encrypted(fileEntry("a.txt", "first secret\r\n"), "s3cret"),
    encrypted(fileEntry("b.txt", textOfLines(200), Mode::Deflate), "s3cret"),
};

// The password prompt of an encrypted archive: its line, and whether its
// field holds the keyboard focus.
struct Prompt {
    // Null when no prompt came up in time; the other two members then keep their defaults.
    HWND window = nullptr;
    std::string line;
    bool fieldFocused = false;
};

// Adds the prompt for a password to GuiTest. The text above the field matters: TXT_PASSWORD_ASK is
// shown when no key is known yet, TXT_PASSWORD_AGAIN when one was tried and did not fit, and the
// tests tell the program's state by it.
class PasswordTest : public GuiTest {
protected:
    Prompt waitPrompt() {
        Prompt p;
        p.window = waitWindow(program, "#32770", TXT_PASSWORD_TITLE);
        if (!p.window) return p;
        p.line = controlText(p.window, IDC_PASSWORD_TEXT);
        GUITHREADINFO info = {};
        // GetGUIThreadInfo fails unless cbSize is filled in.
        info.cbSize = sizeof info;
        // A window can be visible a moment before its field has the focus, so this polls for up to
        // 2 seconds in steps of 20 ms. The focus belongs to the thread that owns the window, which
        // is why it is asked for by thread and not with GetFocus().
        for (int waited = 0; waited < 2000 && !p.fieldFocused; waited += 20) {
            GetGUIThreadInfo(GetWindowThreadProcessId(p.window, nullptr), &info);
            p.fieldFocused = info.hwndFocus == GetDlgItem(p.window, IDC_PASSWORD);
            if (!p.fieldFocused) Sleep(20);
        }
        return p;
    }
    // Answers the prompt, which must show line, with password (OK) or Cancel.
    void answerPrompt(const char* line, const char* password) {
        Prompt p = waitPrompt();
        ASSERT_TRUE(p.window) << "no password prompt";
        EXPECT_EQ(p.line, line);
        EXPECT_TRUE(p.fieldFocused);
        if (password) setControlText(p.window, IDC_PASSWORD, password);
        // A null password means Cancel. closeDialog() waits for the window to go, so when a second
        // prompt follows, waitPrompt() does not pick up the one just answered.
        closeDialog(p.window, password ? IDOK : IDCANCEL);
    }
};

TEST_F(PasswordTest, AskedForWhenNeededAndOnceMoreWhenWrong) {
    ASSERT_TRUE(open(make(secretEntries)));
    // Cancel leaves the dialog idle, nothing extracted.
    extractTo(at("out"));
    answerPrompt(TXT_PASSWORD_ASK, nullptr);
    // Cancelling the prompt is no aborted run: unlike a cancelled extraction it brings no message,
    // and the dialog is simply idle again.
    EXPECT_TRUE(noBoxWithin(program, 500));
    EXPECT_FALSE(test::fileExists(at("out\\a.txt")));
    ASSERT_TRUE(isEnabled(dialog, IDC_EXTRACT));
    // A wrong one is asked for again, then the right one extracts everything.
    press(dialog, IDC_EXTRACT);
    answerPrompt(TXT_PASSWORD_ASK, "wrong");
    // A wrong password brings the prompt back at once, with the other text and before any warning
    // about an entry. The destination typed for the first try is still in the field, so only
    // Extract was pressed again.
    answerPrompt(TXT_PASSWORD_AGAIN, "s3cret");
    expectExitZero();
    EXPECT_EQ(test::readFile(at("out\\a.txt")), secretEntries[0].data);
    EXPECT_EQ(test::readFile(at("out\\b.txt")), secretEntries[1].data);
}

TEST_F(PasswordTest, TheOptionsKeyStillServes) {
    ASSERT_TRUE(open(make(secretEntries)));
    HWND options = openDialog(IDC_OPTIONS, TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    // The key field can be used because the archive holds encrypted entries;
    // OptionsStartCheckedAndCancelChangesNothing checks the opposite with a plain archive.
    EXPECT_TRUE(isEnabled(options, IDC_KEY));
    EXPECT_TRUE(isEnabled(options, IDC_KEY_GROUP));
    setControlText(options, IDC_KEY, "s3cret");
    closeDialog(options, IDOK);
    extractTo(at("out"));
    // Also proves that no prompt came up: one would have kept the program waiting, and waitExit()
    // would have given -1.
    expectExitZero();
    EXPECT_EQ(test::readFile(at("out\\b.txt")), secretEntries[1].data);
}

// Wrong twice: the warnings of each entry and of the run, as before.
TEST_F(PasswordTest, WrongTwiceWarnsPerEntryAndAtTheEnd) {
    ASSERT_TRUE(open(make(secretEntries)));
    HWND options = openDialog(IDC_OPTIONS, TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    setControlText(options, IDC_KEY, "wrong");
    closeDialog(options, IDOK);
    extractTo(at("out"));
    // The wrong key from the options counts as the first try, so the prompt opens with the "again"
    // text straight away. After this second failure there is no third prompt; each entry is
    // reported by itself and the run's message follows.
    answerPrompt(TXT_PASSWORD_AGAIN, "still wrong");
    expectBox(TXT_WARNING, "Bad or missing password on file a.txt.");
    expectBox(TXT_WARNING, "Bad or missing password on file b.txt.");
    expectBox(TXT_CAPTION, TXT_BAD_PASSWORD);
    EXPECT_FALSE(test::fileExists(at("out\\a.txt")));
    EXPECT_FALSE(test::fileExists(at("out\\b.txt")));

    // OK without retyping empties the key: the next Extract asks for one.
    options = openDialog(IDC_OPTIONS, TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    EXPECT_EQ(controlText(options, IDC_KEY), "");
    closeDialog(options, IDOK);
    press(dialog, IDC_EXTRACT);
    // The prompt that asks for the first time, not the one for a wrong key, shows that the key was
    // emptied and not kept behind the blank field.
    answerPrompt(TXT_PASSWORD_ASK, nullptr);
    expectIdleThenClose();
}

// A test run with boxes asks as the dialog does.
TEST_F(PasswordTest, ATestRunAsksToo) {
    ASSERT_TRUE(program.start(make(secretEntries), "/t", dir));
    // With /t there is no main dialog, yet the prompt is the same one. The right password makes
    // the test end with 0.
    answerPrompt(TXT_PASSWORD_ASK, "s3cret");
    EXPECT_EQ(program.waitExit(), 0);
    EXPECT_FALSE(test::fileExists(at("a.txt")));
}

TEST_F(GuiTest, OptionsStartCheckedAndCancelChangesNothing) {
    ASSERT_TRUE(open(make(sampleEntries)));
    HWND options = openDialog(IDC_OPTIONS, TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    EXPECT_TRUE(isChecked(options, IDC_STORED_FOLDERS));
    // No entry here is encrypted, so there is nothing a key could be used for and the field and
    // its group are both disabled.
    EXPECT_FALSE(isEnabled(options, IDC_KEY));
    EXPECT_FALSE(isEnabled(options, IDC_KEY_GROUP));
    EXPECT_EQ(controlText(options, IDC_KEY), "");
    setChecked(options, IDC_STORED_FOLDERS, false);
    // The change is dropped with Cancel. Opening the dialog again and extracting afterwards check
    // that twice: the box is checked, and the file still lands under docs.
    closeDialog(options, IDCANCEL);

    options = openDialog(IDC_OPTIONS, TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    EXPECT_TRUE(isChecked(options, IDC_STORED_FOLDERS));
    closeDialog(options, IDCANCEL);

    extractTo(at("out"));
    expectExitZero();
    EXPECT_TRUE(test::fileExists(at("out\\docs\\read me.txt")));
}

TEST_F(GuiTest, WithoutStoredFoldersEveryEntryLandsInTheDestination) {
    ASSERT_TRUE(open(make(sampleEntries)));
    CreateDirectoryA(at("out").c_str(), nullptr);
    // Without stored folders the file's name changes too: "docs/read me.txt" is written as
    // "read_me.txt", with an underscore for the space. The older file has to carry that name to be
    // in the way.
    test::writeFile(at("out\\read_me.txt"), "older");
    HWND options = openDialog(IDC_OPTIONS, TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    setChecked(options, IDC_STORED_FOLDERS, false);
    closeDialog(options, IDOK);
    extractTo(at("out"));
    // The question names the stored entry; Yes removes the flat file.
    expectBox(TXT_WARNING, "The file docs\\read me.txt already exists, Overwrite?", IDYES);
    expectExitZero();
    EXPECT_EQ(test::readFile(at("out\\read_me.txt")), sampleEntries[2].data);
    EXPECT_EQ(test::readFile(at("out\\a.txt")), "alpha\r\n");
    // The folder entry "docs/" makes no folder either when stored folders are off.
    EXPECT_FALSE(test::fileExists(at("out\\docs")));
}

TEST_F(GuiTest, HiddenEntriesAreExtractedOnlyWithoutStoredFolders) {
    WriterEntry hidden = fileEntry("hidden.txt", "hidden");
    // DOS attributes: hidden (0x02) together with archive (0x20).
    hidden.attributes = 0x22;
    std::string exe = make({hidden, fileEntry("shown.txt", "shown")});
    ASSERT_TRUE(open(exe));
    extractTo(at("stored"));
    // With stored folders on, the hidden entry is skipped and the run warns. That leaves the
    // dialog open, so the second half can change the option in the same process.
    expectBox(TXT_CAPTION, TXT_SKIPPED);
    EXPECT_FALSE(test::fileExists(at("stored\\hidden.txt")));
    EXPECT_EQ(test::readFile(at("stored\\shown.txt")), "shown");

    HWND options = openDialog(IDC_OPTIONS, TXT_OPTIONS_TITLE);
    ASSERT_TRUE(options);
    setChecked(options, IDC_STORED_FOLDERS, false);
    closeDialog(options, IDOK);
    // A destination that does not exist yet is made also without stored folders.
    extractTo(at("flat\\new"));
    expectExitZero();
    EXPECT_EQ(test::readFile(at("flat\\new\\hidden.txt")), "hidden");
}

// --- Select Files -------------------------------------------------------------

TEST_F(GuiTest, FileListShowsNamesFoldersAndMethods) {
    // Apart from the stored and deflated ones, the entries carry only a method number with
    // placeholder data. That is enough, since the list is filled from what the archive says about
    // its entries and nothing is extracted.
    ASSERT_TRUE(open(make({
        folderEntry("docs/"),
        fileEntry("docs/read me.txt", textOfLines(50), Mode::Deflate),
        fileEntry("top.txt", "top"),
        undecoded("old/shrunk.bin", 1),
        undecoded("reduced.bin", 3),
        undecoded("imploded.bin", 6),
        undecoded("odd.bin", 7),
        undecoded("d64.bin", 9),
        undecoded("b.bz2", 12),
        undecoded("l.lzma", 14),
        undecoded("p.ppmd", 98),
        undecoded("x.xz", 95),
        undecoded("z.zst", 93),
        undecoded("z20.zst", 20),
    })));
    HWND select = openDialog(IDC_CONTENTS, TXT_SELECT_TITLE);
    ASSERT_TRUE(select);
    HWND list = GetDlgItem(select, IDC_FILE_LIST);
    EXPECT_EQ(listHeadings(program, list), (std::vector<std::string>{"Name", "Path", "Method"}));
    // The columns share the list's width, room for a scroll bar kept: none runs past the edge.
    RECT client;
    GetClientRect(list, &client);
    int widths = 0;
    for (int column = 0; column < 3; ++column) {
        // The message carries numbers only, no pointers, so it can be sent to a list in another
        // process.
        int width = int(SendMessageA(list, LVM_GETCOLUMNWIDTH, column, 0));
        // Keeps a layout from passing in which one column takes nearly all the room and another is
        // squeezed to nothing.
        EXPECT_GT(width, client.right / 8) << column;
        widths += width;
    }
    EXPECT_LE(widths, client.right - GetSystemMetrics(SM_CXVSCROLL));
    struct Want {
        const char* name;
        const char* path;
        const char* method;
    };
    // One row per entry, in the archive's order. The stored path is split at its last folder, so
    // "old/shrunk.bin" gives the name "shrunk.bin" and the path "old\", while a folder entry keeps
    // its backslash in the name. Method 7 has no name of its own, and methods 93 and 20 share one.
    const Want want[] = {
        {"docs\\", "", "Stored"},     {"read me.txt", "docs\\", "Deflatn"}, {"top.txt", "", "Stored"},
        {"shrunk.bin", "old\\", "Shrunk"}, {"reduced.bin", "", "Reduced"}, {"imploded.bin", "", "Implode"},
        {"odd.bin", "", "Unknown"}, {"d64.bin", "", "Deflate64"}, {"b.bz2", "", "BZip2"},
        {"l.lzma", "", "LZMA"}, {"p.ppmd", "", "PPMd"}, {"x.xz", "", "XZ"},
        {"z.zst", "", "Zstandard"}, {"z20.zst", "", "Zstandard"},
    };
    std::vector<ListRow> rows = listRows(program, list);
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(rows[i].cells[0], want[i].name);
        EXPECT_EQ(rows[i].cells[1], want[i].path);
        EXPECT_EQ(rows[i].cells[2], want[i].method);
        // Every row starts out selected, which matches a count line that begins with all entries
        // chosen.
        EXPECT_TRUE(rows[i].selected);
    }
    closeDialog(select, IDCANCEL);
    expectIdleThenClose();
}

// Names that no ANSI or OEM code page holds are shown, asked about and
// written in their own characters: the count line, the file list, the
// status line and the overwrite and checksum questions.
TEST_F(GuiTest, NamesShowInTheirOwnCharacters) {
    // Works on a copy of the entry and sets the mark that its name is UTF-8; without it the reader
    // would have to take the bytes for some code page.
    auto utf8 = [](WriterEntry e) {
        e.utf8Name = true;
        return e;
    };
    // Each name comes from another script, and the program's own file name does too, so no single
    // code page could cover them all. The order decides which box comes first further down.
    std::string exe = make({utf8(fileEntry(u8"日本/語.txt", textOfLines(20), Mode::Deflate)),
                            utf8(fileEntry(u8"Ωmega.txt", "new")), utf8(badChecksum(u8"κακό.txt")),
                            utf8(fileEntry(u8"Жук.txt", "zhuk"))},
                           u8"Αρχείο.exe");
    ASSERT_TRUE(open(exe));
    // Compared as it stands and not through lower(), which would treat the UTF-8 bytes as ANSI
    // characters.
    EXPECT_EQ(controlText(dialog, IDC_COUNT_LINE), countLine(exe, 4, 4));
    HWND select = openDialog(IDC_CONTENTS, TXT_SELECT_TITLE);
    ASSERT_TRUE(select);
    std::vector<ListRow> rows = listRows(program, GetDlgItem(select, IDC_FILE_LIST));
    const std::pair<std::string, std::string> want[] = {
        {u8"語.txt", u8"日本\\"}, {u8"Ωmega.txt", ""}, {u8"κακό.txt", ""}, {u8"Жук.txt", ""}};
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].cells[0], want[i].first);
        EXPECT_EQ(rows[i].cells[1], want[i].second);
    }
    closeDialog(select, IDCANCEL);

    CreateDirectoryA(at("out").c_str(), nullptr);
    test::writeFile(at(u8"out\\Ωmega.txt"), "old");
    extractTo(at("out"));
    // The questions come in the order of the entries: the file that exists is the second, the
    // damaged one the third. The fourth is still extracted after both.
    expectBox(TXT_WARNING, u8"The file Ωmega.txt already exists, Overwrite?", IDYES);
    expectBox(TXT_WARNING, u8"The file κακό.txt has a bad checksum. Select OK to continue, CANCEL to abort", IDOK);
    expectBox(TXT_CAPTION, TXT_CRC_FAILED);
    // The name's room in the status line counts characters, not bytes.
    EXPECT_EQ(controlText(dialog, IDC_STATUS_LINE), u8"Extracting: Жук.txt" + std::string(16 - 7 + 1, ' ') + "100%");
    EXPECT_EQ(test::readFile(at(u8"out\\日本\\語.txt")), textOfLines(20));
    EXPECT_EQ(test::readFile(at(u8"out\\Ωmega.txt")), "new");
    EXPECT_EQ(test::readFile(at(u8"out\\Жук.txt")), "zhuk");
    EXPECT_FALSE(test::fileExists(at(u8"out\\κακό.txt")));
    expectIdleThenClose();
}

// Tests pick rows by index: 0 is a.txt, 1 b.txt, 2 the folder docs and 3 the file inside it.
const std::vector<WriterEntry> subsetEntries = {
    fileEntry("a.txt", "alpha"),
    fileEntry("b.txt", "beta"),
    folderEntry("docs/"),
    fileEntry("docs/read me.txt", "gamma"),
};

TEST_F(GuiTest, ChosenSubsetIsExtracted) {
    std::string exe = make(subsetEntries);
    ASSERT_TRUE(open(exe));
    HWND select = openDialog(IDC_CONTENTS, TXT_SELECT_TITLE);
    ASSERT_TRUE(select);
    // Chooses b.txt and the file in docs but not the entry of the folder itself. The file still
    // has to land in docs, so the folder is made for its sake.
    selectRows(program, GetDlgItem(select, IDC_FILE_LIST), {1, 3});
    closeDialog(select, IDOK);
    EXPECT_EQ(lower(controlText(dialog, IDC_COUNT_LINE)), lower(countLine(exe, 2, 4)));

    // The choice is shown again on the next opening.
    select = openDialog(IDC_CONTENTS, TXT_SELECT_TITLE);
    ASSERT_TRUE(select);
    std::vector<ListRow> rows = listRows(program, GetDlgItem(select, IDC_FILE_LIST));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_FALSE(rows[0].selected);
    EXPECT_TRUE(rows[1].selected);
    EXPECT_FALSE(rows[2].selected);
    EXPECT_TRUE(rows[3].selected);
    // Closed with Cancel, which has to keep the choice made earlier; the extraction that follows
    // shows that it did.
    closeDialog(select, IDCANCEL);

    extractTo(at("out"));
    expectExitZero();
    EXPECT_FALSE(test::fileExists(at("out\\a.txt")));
    EXPECT_EQ(test::readFile(at("out\\b.txt")), "beta");
    EXPECT_EQ(test::readFile(at("out\\docs\\read me.txt")), "gamma");
}

TEST_F(GuiTest, NothingSelectedExtractsNothingAndEndsCleanly) {
    std::string exe = make(subsetEntries);
    ASSERT_TRUE(open(exe));
    HWND select = openDialog(IDC_CONTENTS, TXT_SELECT_TITLE);
    ASSERT_TRUE(select);
    selectRows(program, GetDlgItem(select, IDC_FILE_LIST), {});
    closeDialog(select, IDOK);
    EXPECT_EQ(lower(controlText(dialog, IDC_COUNT_LINE)), lower(countLine(exe, 0, 4)));
    extractTo(at("out"));
    // An empty selection is no error and no skipped entry: the run is clean, shows no message and
    // ends the program with 0.
    expectExitZero();
    EXPECT_FALSE(test::fileExists(at("out\\a.txt")));
    EXPECT_FALSE(test::fileExists(at("out\\docs")));
}

TEST_F(GuiTest, CancelledSelectionLeavesEveryEntry) {
    std::string exe = make(subsetEntries);
    ASSERT_TRUE(open(exe));
    HWND select = openDialog(IDC_CONTENTS, TXT_SELECT_TITLE);
    ASSERT_TRUE(select);
    // Only the first row is selected, then the dialog is cancelled. Had the choice been taken, the
    // count line would say 1 of 4 and b.txt would not be extracted.
    selectRows(program, GetDlgItem(select, IDC_FILE_LIST), {0});
    closeDialog(select, IDCANCEL);
    EXPECT_EQ(lower(controlText(dialog, IDC_COUNT_LINE)), lower(countLine(exe, 4, 4)));
    extractTo(at("out"));
    expectExitZero();
    EXPECT_EQ(test::readFile(at("out\\b.txt")), "beta");
    EXPECT_EQ(test::readFile(at("out\\docs\\read me.txt")), "gamma");
}

// --- Autorun --------------------------------------------------------------------

class AutorunTest : public GuiTest {
protected:
    // An archive whose autorun file opens marker.exe, a small program that writes its working
    // folder to autorun-ran.txt. The name of the autorun file is a parameter so that tests can
    // vary its case and place. marker.exe has to stay at index 1, where
    // OneInsideAFolderStartsNothing takes its data.
    std::vector<WriterEntry> withMarker(const std::string& infName) {
        return {
            fileEntry(infName, "[autorun]\r\nOPEN=marker.exe\r\n"),
            fileEntry("marker.exe", test::readFile(markerPath())),
            fileEntry("readme.txt", "read me"),
        };
    }
    std::string marker() const { return at("out\\autorun-ran.txt"); }
};

TEST_F(AutorunTest, RunsAfterACleanRunInTheDestination) {
    // The mixed case of the name is part of the test: it has to be recognised like AUTORUN.INF.
    std::string exe = make(withMarker("AutoRun.Inf"));
    struct Case {
        const char* name;
        std::string typed;   // the "To:" field
        std::string folder;  // where the files and the marker land
    };
    // A relative destination counts from the program's working folder, and an empty field means
    // that folder itself. In each case the command has to run where the files landed.
    const Case cases[] = {
        {"full path", at("full"), at("full")},
        {"relative path", "relative\\folder", at("relative\\folder")},
        {"empty field", "", dir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program run;
        ASSERT_TRUE(run.start(exe, "", dir));
        HWND main = waitMainDialog(run);
        ASSERT_TRUE(main);
        setControlText(main, IDC_DESTINATION, c.typed);
        press(main, IDC_EXTRACT);
        EXPECT_EQ(run.waitExit(), 0);
        EXPECT_EQ(test::readFile(c.folder + "\\readme.txt"), "read me");
        std::string marker = c.folder + "\\autorun-ran.txt";
        // The started program runs on by itself and may write its file after the extractor has
        // ended, so the file is waited for and not just looked up.
        ASSERT_TRUE(waitFile(marker, 10000));
        Sleep(200);  // the marker program may still be writing
        // The marker program adds a '|' and its arguments when it has any. An exact match with the
        // folder thus shows both that it was started there and that it was given no arguments.
        EXPECT_EQ(lower(test::readFile(marker)), lower(c.folder));
    }
}

TEST_F(AutorunTest, DoesNotRunAfterASkippedEntry) {
    ASSERT_TRUE(open(make(withMarker("AUTORUN.INF"))));
    CreateDirectoryA(at("out").c_str(), nullptr);
    test::writeFile(at("out\\readme.txt"), "older");
    extractTo(at("out"));
    expectBox(TXT_WARNING, "The file readme.txt already exists, Overwrite?", IDNO);
    expectBox(TXT_CAPTION, TXT_SKIPPED);
    expectIdleThenClose();
    // An absence can only be watched for a while: 1.5 seconds in which a command started by
    // mistake would have left its file.
    EXPECT_FALSE(waitFile(marker(), 1500));
}

TEST_F(AutorunTest, OneInsideAFolderStartsNothing) {
    std::vector<WriterEntry> entries = withMarker("sub/AUTORUN.INF");
    // A copy next to the nested AUTORUN.INF as well as the one at the top, so the command would
    // find its program from either folder. If nothing runs, it is not for lack of a program.
    entries.push_back(fileEntry("sub/marker.exe", entries[1].data));
    ASSERT_TRUE(open(make(entries)));
    extractTo(at("out"));
    expectExitZero();
    EXPECT_TRUE(test::fileExists(at("out\\sub\\AUTORUN.INF")));
    EXPECT_FALSE(waitFile(marker(), 1500));
    EXPECT_FALSE(test::fileExists(at("out\\sub\\autorun-ran.txt")));
}

// --- Switches, exit codes, the All answers, the progress bar --------------------

// An entry dated 2020-01-01 12:00, between the two file times that the tests set.
WriterEntry dated(const std::string& name, const std::string& data) {
    WriterEntry e = fileEntry(name, data);
    // DOS date: years since 1980 from bit 9, the month from bit 5, the day below. For 2020-01-01
    // that is 40 << 9 | 1 << 5 | 1 = 20513.
    e.dosDate = uint16_t(((2020 - 1980) << 9) | (1 << 5) | 1);
    // DOS time keeps the hour from bit 11 up; minutes and seconds stay 0.
    e.dosTime = uint16_t(12 << 11);
    return e;
}

// Sets the last write time to 1 June of the year, at midnight local time. The date lies well away
// from the turn of the year, so time zones cannot change which side of the entries' date it falls
// on.
void setFileYear(const std::string& path, int year) {
    SYSTEMTIME when = {};
    when.wYear = WORD(year);
    when.wMonth = 6;
    when.wDay = 1;
    FILETIME local, utc;
    SystemTimeToFileTime(&when, &local);
    // SetFileTime takes UTC, so the local time is converted first.
    LocalFileTimeToFileTime(&local, &utc);
    HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    SetFileTime(file, nullptr, nullptr, &utc);
    CloseHandle(file);
}

// Adds to GuiTest what the command line tests need: a run that lasts until the program ends, files
// dated on either side of the entries, and a look at the progress bar.
class SwitchTest : public GuiTest {
protected:
    // Runs the program with arguments in the scratch folder; its exit code.
    long run(const std::string& exe, const std::string& arguments, const std::string& outputFile = "") {
        // -2 for a program that did not start, apart from the -1 that waitExit() gives when it did
        // not end in time. No expected exit code is negative, so both fail the caller's
        // comparison.
        if (!program.start(exe, arguments, dir, outputFile)) return -2;
        return program.waitExit(30000);
    }
    // out\old.txt older and out\new.txt newer than the entries of the same names.
    void existingFiles() {
        // Called again for each case of a loop. The folder then exists and the call just fails,
        // while the two files get their old contents and times back.
        CreateDirectoryA(at("out").c_str(), nullptr);
        test::writeFile(at("out\\old.txt"), "on disk");
        test::writeFile(at("out\\new.txt"), "on disk");
        setFileYear(at("out\\old.txt"), 2010);
        setFileYear(at("out\\new.txt"), 2030);
    }
    // All three entries are dated 2020, between the 2010 of old.txt and the 2030 of new.txt on
    // disk, so a policy that goes by date has to treat the two differently. missing.txt has
    // nothing in its way and is extracted under any policy.
    std::vector<WriterEntry> overwriteEntries() const {
        return {dated("old.txt", "from the archive"), dated("new.txt", "from the archive"),
                dated("missing.txt", "from the archive")};
    }
    int progressPosition() const { return int(SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_GETPOS, 0, 0)); }
    // With FALSE as its first parameter PBM_GETRANGE returns the upper limit of the bar.
    int progressEnd() const { return int(SendDlgItemMessageA(dialog, IDC_PROGRESS, PBM_GETRANGE, FALSE, 0)); }
};

TEST_F(SwitchTest, SilentRunsFollowTheOverwritePolicy) {
    std::string exe = make(overwriteEntries());
    struct Case {
        const char* switches;
        const char* old;  // what out\old.txt holds afterwards
        const char* now;  // ... and out\new.txt
    };
    // Besides the policies this covers their spellings: '-' for '/', "never" for "none", "always"
    // for "all", and capitals. Under "newer" the entry of 2020 replaces the file of 2010 but not
    // the one of 2030.
    const Case cases[] = {
        {"/s /o:all", "from the archive", "from the archive"},
        {"/s /o:none", "on disk", "on disk"},
        {"/s", "from the archive", "from the archive"},  // a silent run replaces, as an upgrade should
        {"-s -o:never", "on disk", "on disk"},
        {"/s /o:always", "from the archive", "from the archive"},
        {"/S /O:NEWER", "from the archive", "on disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.switches);
        existingFiles();
        // The case before extracted this file; it has to be gone for its creation to be seen
        // again.
        DeleteFileA(at("out\\missing.txt").c_str());
        // Files that the policy keeps are no failure: the run ends with 0 and shows nothing.
        EXPECT_EQ(run(exe, std::string(c.switches) + " /d:out"), 0);
        EXPECT_EQ(test::readFile(at("out\\old.txt")), c.old);
        EXPECT_EQ(test::readFile(at("out\\new.txt")), c.now);
        EXPECT_EQ(test::readFile(at("out\\missing.txt")), "from the archive");
        EXPECT_EQ(waitMainDialog(program, 0), nullptr);
    }
}

TEST_F(SwitchTest, SilentRunAsksWhenTold) {
    existingFiles();
    ASSERT_TRUE(program.start(make(overwriteEntries()), "/s /o:ask /d:out", dir));
    expectBox(TXT_WARNING, "The file old.txt already exists, Overwrite?", IDYES);
    expectBox(TXT_WARNING, "The file new.txt already exists, Overwrite?", IDNO);
    // No is the user's answer, not a policy: the run warns, by its exit code
    // alone, as a silent run does.
    EXPECT_TRUE(noBoxWithin(program, 1000));
    // Compare SilentRunsFollowTheOverwritePolicy: a file kept by /o:none leaves the exit code at
    // 0, while one kept by the user's No makes it Skipped.
    EXPECT_EQ(program.waitExit(), int(ResultCode::Skipped));
    EXPECT_EQ(test::readFile(at("out\\old.txt")), "from the archive");
    EXPECT_EQ(test::readFile(at("out\\new.txt")), "on disk");
}

TEST_F(SwitchTest, DestinationExpandsEnvironmentVariablesAndIsMade) {
    std::string exe = make(sampleEntries);
    // Set in the test's own environment, of which a started program gets a copy. It can be removed
    // as soon as the run is over.
    SetEnvironmentVariableA("OMBREX_GUI_PLACE", dir.c_str());
    // The quotes enclose the whole switch because the path has a space in it; without them the
    // rest would count as a separate word.
    EXPECT_EQ(run(exe, "/s \"/d:%OMBREX_GUI_PLACE%\\new folder\\deeper\""), 0);
    SetEnvironmentVariableA("OMBREX_GUI_PLACE", nullptr);
    EXPECT_EQ(test::readFile(at("new folder\\deeper\\a.txt")), "alpha\r\n");
    EXPECT_EQ(test::readFile(at("new folder\\deeper\\docs\\read me.txt")), sampleEntries[2].data);
}

TEST_F(SwitchTest, ExitCodesAndMessagesOfSilentRuns) {
    std::string good = make({encrypted(fileEntry("secret.txt", "hush"), "key1")}, "good.exe");
    // Method 7 is one that the program does not decode, so b.bin is skipped while a.txt is
    // extracted.
    std::string skipping = make({fileEntry("a.txt", "alpha"), undecoded("b.bin", 7)}, "skipping.exe");
    std::string damaged = make({fileEntry("a.txt", "alpha"), badChecksum("bad.txt")}, "damaged.exe");
    std::string bare = at("bare.exe");
    test::writeFile(bare, stubBytes());
    // A download that stopped half-way: the program has no recovery, and a
    // partial installer installs nothing.
    std::string whole = test::readFile(make({fileEntry("a.txt", "alpha"), fileEntry("big.bin", std::string(40000, 'b'))},
                                            "whole.exe"));
    std::string cut = at("cut.exe");
    // big.bin is stored, 40,000 bytes long, and comes last. The 20,000 bytes cut off take the zip
    // directory at the end and part of big.bin's data with it, while a.txt is still whole in what
    // remains.
    test::writeFile(cut, whole.substr(0, whole.size() - 20000));
    struct Case {
        const char* name;
        std::string exe;
        std::string switches;
        long code;
        const char* box;  // the message shown, or null for none
    };
    // A warning about some entries (14 to 16) is no failure that ends the
    // run: the exit code tells it, and no box waits for a click.
    const Case cases[] = {
        {"the key", good, "/s /p:key1 /d:k1", 0, nullptr},
        {"a wrong key", good, "/s /p:nope /d:k2", int(ResultCode::BadPassword), nullptr},
        {"no key", good, "/s /d:k3", int(ResultCode::BadPassword), TXT_SILENT_ENCRYPTED},
        {"no key, quiet", good, "/s /q /d:k4", int(ResultCode::BadPassword), nullptr},
        {"a skipped entry", skipping, "/s /d:s1", int(ResultCode::Skipped), nullptr},
        {"a skipped entry, quiet", skipping, "/s /q /d:s2", int(ResultCode::Skipped), nullptr},
        {"a CRC failure", damaged, "/s /d:c1", int(ResultCode::CrcError), nullptr},
        {"a CRC failure, tested", damaged, "/t", int(ResultCode::CrcError), TXT_CRC_FAILED},
        {"a CRC failure, tested silently", damaged, "/s /t", int(ResultCode::CrcError), nullptr},
        {"no archive", bare, "/s", int(ResultCode::EndOfFile), TXT_CORRUPT},
        {"no archive, quiet", bare, "/s /q", int(ResultCode::EndOfFile), nullptr},
        {"cut short", cut, "/s /d:h1", int(ResultCode::EndOfFile), TXT_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program one;
        ASSERT_TRUE(one.start(c.exe, c.switches, dir));
        // Where no box is expected the program is watched for a second; an ended process shows
        // none either, so the exit code is checked after both branches.
        if (c.box) {
            Box box;
            ASSERT_TRUE(waitBox(one, &box));
            EXPECT_EQ(box.caption, TXT_CAPTION);
            EXPECT_EQ(box.text, c.box);
            answer(box, IDOK);
        } else {
            EXPECT_TRUE(noBoxWithin(one, 1000));
        }
        EXPECT_EQ(one.waitExit(), c.code);
    }
    EXPECT_EQ(test::readFile(at("k1\\secret.txt")), "hush");
    EXPECT_FALSE(test::fileExists(at("k2\\secret.txt")));
    EXPECT_EQ(test::readFile(at("s1\\a.txt")), "alpha");
    EXPECT_EQ(test::readFile(at("c1\\a.txt")), "alpha");
    EXPECT_FALSE(test::fileExists(at("c1\\bad.txt")));
    // Although a.txt was complete in the shortened file, nothing is extracted from an archive that
    // lacks its end.
    EXPECT_FALSE(test::fileExists(at("h1\\a.txt")));
}

// Files that /o:none keeps never lower the exit code: it stays the most
// severe outcome of the other entries, in any order.
TEST_F(SwitchTest, KeptFilesNeverLowerTheExitCode) {
    const WriterEntry bad = badChecksum("a.txt");
    // Windows allows no '?' in a file name, so this entry is skipped, which alone would give
    // ResultCode::Skipped.
    const WriterEntry unsafe = fileEntry("bad?.txt", "x");
    const WriterEntry kept = fileEntry("c.txt", "from the archive");
    struct Case {
        const char* name;
        std::vector<WriterEntry> entries;
        ResultCode want;
    };
    // The most severe outcome is not the highest number: CrcError is 14 and Skipped 16, yet the
    // checksum failure wins whether it comes first or last. A kept file counts as no outcome at
    // all, so on its own it leaves Ok.
    const Case cases[] = {
        {"CRC failure, unsafe name, kept", {bad, unsafe, kept}, ResultCode::CrcError},
        {"kept, unsafe name, CRC failure", {kept, unsafe, bad}, ResultCode::CrcError},
        {"unsafe name, then kept", {unsafe, kept}, ResultCode::Skipped},
        {"kept alone", {kept}, ResultCode::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateDirectoryA(at("out").c_str(), nullptr);
        test::writeFile(at("out\\c.txt"), "on disk");
        std::string log = at("log.txt");
        // Removed before each run, so lines from the case before cannot satisfy the checks below.
        DeleteFileA(log.c_str());
        EXPECT_EQ(run(make(c.entries), "/s /q /o:none /d:out", log), int(c.want));
        std::string lines = test::readFile(log);
        // /q suppresses boxes but not the lines written to a redirected output.
        EXPECT_NE(lines.find("Kept: c.txt\r\n"), std::string::npos) << lines;
        char result[32];
        wsprintfA(result, "Result %d: ", int(c.want));
        EXPECT_NE(lines.find(result), std::string::npos) << lines;
        EXPECT_EQ(test::readFile(at("out\\c.txt")), "on disk");
    }
}

TEST_F(SwitchTest, TestOnlyWritesNothingAndPrintsOneLinePerEntry) {
    std::string exe = make({fileEntry("a.txt", "alpha"), badChecksum("bad.txt"), folderEntry("docs/")});
    std::string log = at("log.txt");
    ASSERT_TRUE(program.start(exe, "/t", dir, log));
    expectBox(TXT_CAPTION, TXT_CRC_FAILED);
    EXPECT_EQ(program.waitExit(), int(ResultCode::CrcError));
    // The whole output is compared: one line per entry in the archive's order, a folder shown with
    // its backslash, then the result line with the number that is also the exit code.
    EXPECT_EQ(test::readFile(log),
              "OK: a.txt\r\nBad checksum: bad.txt\r\nOK: docs\\\r\nResult 14: " TXT_CRC_FAILED "\r\n");
    EXPECT_FALSE(test::fileExists(at("a.txt")));
    EXPECT_FALSE(test::fileExists(at("docs")));
}

TEST_F(SwitchTest, SilentRunPrintsWhatItDidWithEachEntry) {
    existingFiles();
    std::string exe = make(overwriteEntries());
    std::string log = at("log.txt");
    EXPECT_EQ(run(exe, "/s /o:newer /d:out", log), 0);
    // A kept file is named in the output but does not turn the result into a warning.
    EXPECT_EQ(test::readFile(log),
              "Extracted: old.txt\r\nKept: new.txt\r\nExtracted: missing.txt\r\nResult 0: no errors\r\n");
}

// Symbolic links: one that leads out is skipped, one inside is made where
// the system lets the user make it, else skipped; never a file that holds
// its target. A test checks both.
TEST_F(SwitchTest, LinksMadeOrSkipped) {
    auto link = [](const std::string& name, const std::string& target) {
        // A zip archive stores a link as an entry whose data is the target's path.
        WriterEntry e = fileEntry(name, target);
        // The high byte names the host system, 3 for Unix, and the low byte the zip version, 30
        // for 3.0. The host has to be Unix for the mode below to be read as one.
        e.versionMadeBy = 3 << 8 | 30;      // a Unix host
        // The Unix mode sits in the upper 16 bits: 0120000 marks a symbolic link and 0777 are its
        // permissions.
        e.hostAttributes = 0120777u << 16;  // a symbolic link's mode
        return e;
    };
    std::string exe = make({fileEntry("a.txt", "alpha"), link("l", "a.txt"), link("up", "..\\x")});
    std::string log = at("log.txt");
    EXPECT_EQ(run(exe, "/s /q /d:out", log), int(ResultCode::Skipped));
    // Asks about the link itself, since GetFileAttributesA does not follow it. Both outcomes are
    // accepted: where no link can be made, nothing may stand in its place.
    DWORD attributes = GetFileAttributesA(at("out\\l").c_str());
    bool made = attributes != INVALID_FILE_ATTRIBUTES;
    if (made) {
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    EXPECT_EQ(test::readFile(log), std::string("Extracted: a.txt\r\n") + (made ? "Extracted: l" : "Skipped: l") +
                                       "\r\nSkipped: up\r\nResult 16: " TXT_SKIPPED "\r\n");
    EXPECT_FALSE(test::fileExists(at("out\\up")));
    std::string tested = at("tested.txt");
    // The exit code of the extraction is Skipped either way because of "up". A test only reads the
    // data, so both links pass and the code is 0.
    EXPECT_EQ(run(exe, "/t /q", tested), 0);
    EXPECT_EQ(test::readFile(tested), "OK: a.txt\r\nOK: l\r\nOK: up\r\nResult 0: no errors\r\n");
}

TEST_F(SwitchTest, UsageAndSwitchesNotUnderstood) {
    std::string exe = make(sampleEntries);
    ASSERT_TRUE(program.start(exe, "/?", dir));
    expectBox(TXT_CAPTION, TXT_SWITCH_USAGE);
    EXPECT_EQ(program.waitExit(), 0);

    // A word of a switch's form that is none, or a bad value, never opens the
    // dialog and never waits on a box: the console says it, the code is 64.
    for (const char* line : {"/x", "-x", "/s /x", "/s /o:sometimes", "/t /zz", "/l /d:", "-s /d:dashed -- ignored"}) {
        SCOPED_TRACE(line);
        std::string log = at("log.txt");
        Program wrong;
        ASSERT_TRUE(wrong.start(exe, line, dir, log));
        EXPECT_TRUE(noBoxWithin(wrong, 500));
        long code = wrong.waitExit();
        std::string printed = test::readFile(log);
        // The one valid line of the list: what follows "--" is not read as a switch, so the run
        // goes ahead and ends with 0.
        if (std::string(line) == "-s /d:dashed -- ignored") {
            EXPECT_EQ(code, 0);  // "--" ends the switches
            continue;
        }
        EXPECT_EQ(code, 64);
        // In each refused line the offending word is the last one: "/s /x" gives "/x". For a line
        // without a space rfind() returns npos, and npos + 1 wraps to 0, which takes the whole
        // line.
        std::string word = std::string(line).substr(std::string(line).rfind(' ') + 1);
        EXPECT_EQ(printed, "Unknown switch or missing value: " + word + "\r\nResult 64: " TXT_SWITCH_HINT "\r\n");
        EXPECT_EQ(waitMainDialog(wrong, 0), nullptr);
    }
    EXPECT_FALSE(test::fileExists(at("a.txt")));
    // With /s and no console to write to, nothing is shown either.
    Program silent;
    // Started without an output file, unlike the runs above, so the exit code is the only sign of
    // the refusal.
    ASSERT_TRUE(silent.start(exe, "/s /o:sometimes", dir));
    EXPECT_TRUE(noBoxWithin(silent, 1000));
    EXPECT_EQ(silent.waitExit(), 64);
}

TEST_F(SwitchTest, ListPrintsEveryEntryAndEndsWithZero) {
    // Inside this test the name hides the helper dated(). The size of seven digits shows how the
    // size column is aligned.
    WriterEntry dated = fileEntry("docs/b.txt", std::string(1234567, 'b'));
    dated.dosDate = 0x5A21;  // 2025-01-01
    dated.dosTime = 0x6000;  // 12:00
    std::string exe = make({fileEntry("a.txt", "alpha"), folderEntry("docs/"), dated});
    std::string log = at("list.txt");
    ASSERT_TRUE(program.start(exe, "/l", dir, log));
    EXPECT_EQ(program.waitExit(), 0);
    std::string printed = test::readFile(log);
    // Sizes are set to the right in 12 columns and followed by two spaces: 11 spaces before the 5,
    // and 5 before 1234567.
    EXPECT_NE(printed.find("           5  "), std::string::npos) << printed;
    EXPECT_NE(printed.find("  a.txt\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("           0  "), std::string::npos) << printed;
    EXPECT_NE(printed.find("     1234567  2025-01-01 12:00  docs\\b.txt\r\n"), std::string::npos) << printed;
    // One line per entry and nothing else, neither a heading nor a result line as in the other
    // runs.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << printed;
    EXPECT_FALSE(test::fileExists(at("a.txt")));
}

// /q keeps a test run free of boxes as it does a silent one.
TEST_F(SwitchTest, QuietTestsShowNoBox) {
    std::string damaged = make({badChecksum("bad.txt")}, "damaged.exe");
    std::string secret = make({encrypted(fileEntry("secret.txt", "hush"), "key1")}, "secret.exe");
    const struct {
        std::string exe;
        const char* switches;
        long code;
    } cases[] = {
        {damaged, "/t /q", int(ResultCode::CrcError)},
        {secret, "/t /q", int(ResultCode::BadPassword)},
        {secret, "/t /q /p:key1", 0},
    };
    // The encrypted archive without a key is the telling case: a test run would show the password
    // prompt, and under /q it ends with BadPassword instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.switches);
        Program one;
        ASSERT_TRUE(one.start(c.exe, c.switches, dir));
        EXPECT_TRUE(noBoxWithin(one, 1000));
        EXPECT_EQ(one.waitExit(), c.code);
    }
}

TEST_F(SwitchTest, AnExistingFileNamedLikeASwitchIsTheArchive) {
    // "/noautorun" names noautorun at the root of the current drive; Wine may
    // also read it as a path of its own system: the file stands in both.
    const std::string places[] = {dir.substr(0, 2) + "\\noautorun", "Z:\\noautorun"};
    // Both places lie outside the scratch folder, so a file that is already there is somebody
    // else's; the test is skipped rather than overwriting and later deleting it.
    for (const std::string& place : places)
        if (test::fileExists(place)) GTEST_SKIP() << place << " exists already";
    std::string zip = make({fileEntry("z.txt", "zed")}, "plain.zip", true);
    for (const std::string& place : places) ASSERT_TRUE(CopyFileA(zip.c_str(), place.c_str(), TRUE)) << place;
    // The outcome is only recorded here and asserted after the files are deleted. An ASSERT at
    // this point would leave the test with both copies still in place.
    bool opened = open(make(sampleEntries), "/noautorun");
    std::string shown = opened ? controlText(dialog, IDC_COUNT_LINE) : "";
    if (opened) press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
    for (const std::string& place : places) DeleteFileA(place.c_str());
    ASSERT_TRUE(opened);
    // One entry, and the name as it was typed: the program opened the file and did not take the
    // word for the switch.
    EXPECT_EQ(lower(shown), lower(countLine("/noautorun", 1, 1)));
}

TEST_F(SwitchTest, SwitchesSetTheDialogsStartingValues) {
    std::string exe = make({encrypted(fileEntry("secret.txt", "hush"), "key1")});
    SetEnvironmentVariableA("OMBREX_GUI_PLACE", dir.c_str());
    // The program got its copy of the environment when it started, so the variable can be removed
    // as soon as open() returns.
    ASSERT_TRUE(open(exe, "/d:%OMBREX_GUI_PLACE%\\chosen /p:key1"));
    SetEnvironmentVariableA("OMBREX_GUI_PLACE", nullptr);
    EXPECT_EQ(lower(controlText(dialog, IDC_DESTINATION)), lower(at("chosen")));
    // No prompt may follow, as the key came with the switch; one would keep the program from
    // ending in the next line.
    press(dialog, IDC_EXTRACT);
    expectExitZero();
    EXPECT_EQ(test::readFile(at("chosen\\secret.txt")), "hush");
}

// The command starts only after a clean run: neither with /noautorun nor
// after a warning, which a silent run shows in no box.
TEST_F(SwitchTest, NoAutorunOrAWarningLeavesTheCommandUnstarted) {
    std::vector<WriterEntry> entries = {
        fileEntry("AUTORUN.INF", "[autorun]\r\nOPEN=marker.exe\r\n"),
        fileEntry("marker.exe", test::readFile(markerPath())),
    };
    // Written before b.bin is added, so this archive runs clean, while warning.exe holds the same
    // two entries and one that is skipped.
    std::string exe = make(entries);
    entries.push_back(undecoded("b.bin", 7));
    std::string warning = make(entries, "warning.exe");
    EXPECT_EQ(run(exe, "/s /noautorun /d:quiet"), 0);
    EXPECT_EQ(run(warning, "/s /d:warned"), int(ResultCode::Skipped));
    EXPECT_EQ(run(exe, "/s /d:started"), 0);
    // The run that should start its command comes last and is waited for. By the time its marker
    // shows up, one started wrongly by an earlier run has had longer to appear, so the two
    // absences below can be checked at once.
    EXPECT_TRUE(waitFile(at("started\\autorun-ran.txt"), 10000));
    EXPECT_FALSE(test::fileExists(at("quiet\\autorun-ran.txt")));
    // The command's program was extracted here, so the missing marker comes from the warning and
    // not from a missing program.
    EXPECT_TRUE(test::fileExists(at("warned\\marker.exe")));
    EXPECT_FALSE(test::fileExists(at("warned\\autorun-ran.txt")));
}

TEST_F(SwitchTest, AllAnswersHoldForTheRestOfTheRun) {
    std::vector<WriterEntry> entries = {fileEntry("a.txt", "new a"), fileEntry("b.txt", "new b"),
                                        fileEntry("c.txt", "new c")};
    std::string exe = make(entries);
    struct Case {
        const char* name;
        int firstAnswer;
        const char* want;     // what b.txt and c.txt hold afterwards
        const char* message;  // the run's message, or null when it was clean
    };
    // The contents are given without their last letter, which the checks below add: "new " becomes
    // "new b" for b.txt and "new c" for c.txt. Yes to All is a clean run and ends the program; No
    // to All ends with the warning and leaves the dialog open.
    const Case cases[] = {
        {"Yes to All", IDC_YES_TO_ALL, "new ", nullptr},
        {"No to All", IDC_NO_TO_ALL, "old ", TXT_SKIPPED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateDirectoryA(at("out").c_str(), nullptr);
        for (const char* name : {"a", "b", "c"}) test::writeFile(at("out\\") + name + ".txt", std::string("old ") + name);
        ASSERT_TRUE(open(exe));
        extractTo(at("out"));
        // One question, the first; the answer goes for the two files after it.
        Box box;
        ASSERT_TRUE(waitBox(program, &box));
        EXPECT_EQ(box.caption, TXT_WARNING);
        EXPECT_EQ(box.text, "The file a.txt already exists, Overwrite?");
        // The buttons for all files have command numbers of the program's own, so the box is its
        // own dialog and not a standard message box.
        answer(box, c.firstAnswer);
        if (c.message) {
            expectBox(TXT_CAPTION, c.message);
            expectIdleThenClose();
        } else {
            expectExitZero();
        }
        EXPECT_EQ(test::readFile(at("out\\b.txt")), std::string(c.want) + "b");
        EXPECT_EQ(test::readFile(at("out\\c.txt")), std::string(c.want) + "c");
    }
}

TEST_F(SwitchTest, ProgressBarReachesItsEndAndStartsAgainWithTheNextRun) {
    // b.bin is there to be skipped: a clean run would end the program, and with it the bar, before
    // its position could be read.
    ASSERT_TRUE(open(make({fileEntry("a.txt", noise(100000)), undecoded("b.bin", 7)})));
    EXPECT_EQ(progressPosition(), 0);
    extractTo(at("out"));
    expectBox(TXT_CAPTION, TXT_SKIPPED);
    // The skipped entry has to count as done too, or the bar would stop short of its end.
    EXPECT_EQ(progressPosition(), progressEnd());
    // Rules out a range of 0, with which the comparison above would hold for a bar that did not
    // move at all.
    EXPECT_GT(progressEnd(), 0);
    // The second run asks about a.txt first: its bar starts from nothing.
    press(dialog, IDC_EXTRACT);
    Box box;
    ASSERT_TRUE(waitBox(program, &box));
    // The question about a.txt, left by the first run, holds the second run before any data is
    // written. At that moment the bar must have gone back from its end to 0.
    EXPECT_EQ(progressPosition(), 0);
    answer(box, IDYES);
    expectBox(TXT_CAPTION, TXT_SKIPPED);
    EXPECT_EQ(progressPosition(), progressEnd());
    expectIdleThenClose();
}

}  // namespace
}  // namespace ombrex::gui

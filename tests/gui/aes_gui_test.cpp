// WinZip AES through the real ombrex-sfx.exe under Wine, over CNG: 7-Zip's
// and bsdtar's archives extracted through the dialog, the real method in the
// file list, and an entry whose authentication code fails asking about its
// checksum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/zip_records.h"
#include "resources/resource_ids.h"
#include "resources/texts.h"
#include "tests/gui/gui_driver.h"
#include "tests/support/fixtures.h"
#include "writer/zip_writer.h"

namespace ombrex::gui {
namespace {

const char key[] = "ombrex-aes";  // the key of every archive in tests/data/aes

// Callers join this folder with backslashes and pass the result on the program's command line, so
// it has to be a path the Windows program can open under Wine.
std::string dataDir() { return windowsPath(std::string(OMBREX_SOURCE_DIR) + "/tests/data/aes"); }

// The default password is the one openWithKey types by default, so a test passes a password only
// when it needs another key.
writer::WriterEntry aesEntry(const std::string& name, const std::string& data, writer::Mode mode,
                             const std::string& password = key) {
    writer::WriterEntry e = writer::fileEntry(name, data, mode);
    e.password = password;
    e.encryption = writer::Encryption::Aes;
    return e;
}

class AesGui : public ::testing::Test {
protected:
    void SetUp() override {
        // With no buffer the call returns the size the value needs, terminator included, or 0 when
        // DISPLAY is not set.
        if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no DISPLAY for Wine";
        dir = test::scratchDir("gui-aes");
    }
    std::string at(const std::string& name) const { return dir + "\\" + name; }

    // Starts the program on archive, types the key in Extract Options.
    void openWithKey(const std::string& archive, const std::string& arguments, const std::string& typed = key) {
        ASSERT_TRUE(program.start(archive, arguments, dir));
        dialog = waitMainDialog(program);
        ASSERT_TRUE(dialog);
        press(dialog, IDC_OPTIONS);
        HWND options = waitWindow(program, "#32770", TXT_OPTIONS_TITLE);
        ASSERT_TRUE(options);
        setControlText(options, IDC_KEY, typed);
        press(options, IDOK);
        // The wait keeps the caller from pressing buttons on the main dialog while the options
        // window is still up. It ends after 1000 sleeps of 10 ms without failing the test.
        for (int waited = 0; IsWindow(options) && waited < 10000; waited += 10) Sleep(10);
    }
    // The program with an archive of the writer's after it.
    std::string selfExtractor(const std::vector<writer::WriterEntry>& entries) {
        writer::ArchiveOptions options;
        // The program's own bytes come first and the archive follows them, so the result opens
        // itself when started without arguments.
        options.stub = test::readFile(sfxPath());
        std::string error, path = at("aes.exe");
        // A fatal assertion needs a function returning void; this one returns the path, so it uses
        // EXPECT_TRUE.
        EXPECT_TRUE(writer::writeArchiveFile(path, entries, options, &error)) << error;
        return path;
    }

    std::string dir;
    Program program;
    HWND dialog = nullptr;
};

TEST_F(AesGui, PeersArchivesExtractByteExact) {
    for (const char* name :
         {"7z-aes128-deflate.zip", "7z-aes256-store.zip", "7z-aes256-bzip2.zip", "7z-aes192-lzma.zip",
          "bsdtar-aes256-deflate.zip", "bsdtar-aes128-store.zip"}) {
        SCOPED_TRACE(name);
        openWithKey(sfxPath(), dataDir() + "\\" + name);
        // One folder per archive, such as out-7z-aes256-store.zip, so files left by an earlier
        // round cannot satisfy the comparison.
        std::string out = at(std::string("out-") + name);
        setControlText(dialog, IDC_DESTINATION, out);
        press(dialog, IDC_EXTRACT);
        // A successful extraction ends the program by itself, which also lets the next round start
        // it again.
        ASSERT_EQ(program.waitExit(30000), 0);
        for (const char* file : {"docs\\notes.txt", "docs\\table.csv", "bin\\noise.bin", "empty.txt", "hi.txt"})
            EXPECT_EQ(test::readFile(out + "\\" + file), test::readFile(dataDir() + "\\content\\" + file)) << file;
    }
}

// A key beyond ASCII opens AES entries, whose writers derive the key from
// its UTF-8 form, typed in Extract Options or given with /p:.
TEST_F(AesGui, AKeyBeyondAsciiOpensTheEntriesTypedOrGiven) {
    const std::string utf8Key = u8"Straße ключ";
    std::string exe = selfExtractor({aesEntry("a.txt", std::string(4000, 'a'), writer::Mode::Deflate, utf8Key)});
    openWithKey(exe, "", utf8Key);
    setControlText(dialog, IDC_DESTINATION, at("typed"));
    press(dialog, IDC_EXTRACT);
    ASSERT_EQ(program.waitExit(30000), 0);
    EXPECT_EQ(test::readFile(at("typed\\a.txt")), std::string(4000, 'a'));

    Program silent;
    // The key holds a blank, so the whole /p: word is quoted: nextWord drops the quotes and keeps
    // the blank. The line names no existing file and starts with a switch, so the program opens
    // its own archive.
    ASSERT_TRUE(silent.start(exe, "/s /q /d:\"" + at("given") + "\" \"/p:" + utf8Key + "\"", dir));
    EXPECT_EQ(silent.waitExit(30000), 0);
    EXPECT_EQ(test::readFile(at("given\\a.txt")), std::string(4000, 'a'));
}

TEST_F(AesGui, FileListShowsTheMethodUnderTheEncryption) {
    ASSERT_TRUE(program.start(selfExtractor({aesEntry("packed.txt", std::string(3000, 'p'), writer::Mode::Deflate),
                                             aesEntry("kept.bin", "kept as it is", writer::Mode::Stored)}),
                              "", dir));
    dialog = waitMainDialog(program);
    ASSERT_TRUE(dialog);
    press(dialog, IDC_CONTENTS);
    HWND select = waitWindow(program, "#32770", TXT_SELECT_TITLE);
    ASSERT_TRUE(select);
    std::vector<ListRow> rows = listRows(program, GetDlgItem(select, IDC_FILE_LIST));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].cells[2], "Deflatn");
    EXPECT_EQ(rows[1].cells[2], "Stored");
    press(select, IDCANCEL);
    for (int waited = 0; IsWindow(select) && waited < 10000; waited += 10) Sleep(10);
    press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
}

TEST_F(AesGui, AFailedAuthenticationCodeIsABadChecksum) {
    std::string exe = selfExtractor({aesEntry("bad.txt", std::string(5000, 'b'), writer::Mode::Stored),
                                     writer::fileEntry("good.txt", "good")});
    // The last byte of the first entry's code: the entry's data ends where
    // its local header (right after the program) says.
    std::string bytes = test::readFile(exe);
    // The first local header starts right after the stub, at an offset equal to the size of
    // ombrex-sfx.exe.
    const auto* local = reinterpret_cast<const uint8_t*>(bytes.data()) + test::readFile(sfxPath()).size();
    size_t end = size_t(local - reinterpret_cast<const uint8_t*>(bytes.data())) + localHdr::size +
                 get16(local + localHdr::nameLength) + get16(local + localHdr::extraLength) +
                 get32(local + localHdr::compressedSize);
    // Flipping one bit always changes the byte. The password check value lies before the data and
    // stays intact, so the key is still accepted and only the authentication code fails.
    bytes[end - 1] = char(bytes[end - 1] ^ 1);
    test::writeFile(exe, bytes);
    openWithKey(exe, "");
    setControlText(dialog, IDC_DESTINATION, at("out"));
    press(dialog, IDC_EXTRACT);
    Box box;
    ASSERT_TRUE(waitBox(program, &box));
    EXPECT_EQ(box.text, "The file bad.txt has a bad checksum. Select OK to continue, CANCEL to abort");
    // OK makes the status callback return 0, so the run goes on to good.txt; Cancel would return
    // -1. The second box comes after that.
    answer(box, IDOK);
    ASSERT_TRUE(waitBox(program, &box));
    EXPECT_EQ(box.text, TXT_CRC_FAILED);
    answer(box, IDOK);
    EXPECT_FALSE(test::fileExists(at("out\\bad.txt")));
    EXPECT_EQ(test::readFile(at("out\\good.txt")), "good");
    // After a run with a failed entry the dialog stays open, so the test closes it itself.
    press(dialog, IDC_CANCEL);
    EXPECT_EQ(program.waitExit(), 0);
}

}  // namespace
}  // namespace ombrex::gui

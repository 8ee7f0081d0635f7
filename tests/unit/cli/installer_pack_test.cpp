// `ombrex pack` making a maker's own installer: every option lands in the
// program's resources, every combination extracts byte for byte, and
// values that cannot be written are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/pe_records.h"
#include "common/sfx_settings.h"
#include "tests/support/command_runner.h"
#include "tests/support/fixtures.h"
#include "writer/pe_resources.h"

namespace fs = std::filesystem;

namespace ombrex {
namespace {

using test::runCommand;
using test::shellQuote;

// Drives the built command-line program to pack a small folder behind a Windows stub, then checks
// the result from two sides: the archive is extracted again, and the program's resources are
// parsed and the settings record decoded. The fixture puts the input tree and an icon into a
// scratch folder, and the tests run pack there through the shell. Tables of cases pair option
// strings with the flags, words or exit status they must give. Pack does not replace an existing
// output without --force, so loops that write setup.exe remove it before each run.
const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";

// Looks in the win32 tree beside this build first, then in the one under the source folder. An
// empty result makes the fixture skip its tests.
std::string stubPath() {
    for (const std::string& c : {std::string(OMBREX_BINARY_DIR) + "/../win32/shell/ombrex-sfx.exe",
                                 std::string(OMBREX_SOURCE_DIR) + "/build/win32/shell/ombrex-sfx.exe"})
        if (test::fileExists(c)) return c;
    return {};
}

struct Packed {
    int status;
    std::string output;  // stdout and stderr
};

// The options go into the shell line unquoted, so each caller quotes its own values. Running
// inside dir lets relative names such as app.ico resolve, and stores the input folder's files
// under "in/".
Packed pack(const std::string& dir, const std::string& options, const std::string& stub) {
    auto r = runCommand("cd " + shellQuote(dir) + " && " + shellQuote(binary) + " pack -q --stub " + shellQuote(stub) +
                        " -o setup.exe " + options + " in </dev/null 2>&1");
    return {r.status, r.output};
}

// A 32-bit bitmap icon image: its header, pixels and mask.
std::string bitmapImage(uint32_t width, uint32_t height) {
    std::string bmp;
    // An icon's bitmap header counts the colour rows and the mask rows together, hence twice the
    // height.
    for (uint32_t v : {40u, width, 2 * height}) put32(&bmp, v);
    put16(&bmp, 1);
    put16(&bmp, 32);
    // The 24 zeros complete the 40-byte header after the 16 bytes written so far. Then come four
    // bytes a pixel and four bytes a mask row, which is a padded 1-bit row for widths up to 32. A
    // 16 by 16 image takes 40 + 1024 + 64 = 1128 bytes.
    bmp.append(24 + size_t(width) * height * 4 + size_t(height) * 4, '\0');
    return bmp;
}

// The start of a PNG image: its signature and header chunk.
std::string pngImage(uint32_t width, uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    // The explicit length keeps the NUL bytes, at which a plain literal would end. The chunk
    // length 13 covers the two sizes and the five bytes after them.
    png += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : {width, height}) {
        // PNG numbers are big-endian, unlike those put32 writes: 257 becomes 00 00 01 01.
        for (int shift = 24; shift >= 0; shift -= 8) png += char(v >> shift);
    }
    png += std::string("\x08\x06\0\0\0", 5);
    // Zeros fill the place of the chunk's CRC-32 and the image data, so these images serve only
    // checks that read the header.
    return png + std::string(40, '\0');
}

// An .ico file of images, its directory giving sizes below 256 as they are.
std::string iconFile(const std::vector<std::string>& images) {
    std::string ico, data;
    put16(&ico, 0);
    put16(&ico, 1);
    put16(&ico, uint16_t(images.size()));
    for (const std::string& image : images) {
        // A directory side of 0 means 256, which is what a PNG gets here. A bitmap gives the low
        // byte of the width in its header, so a width of 257 is listed as 1 and only the image's
        // own header tells the real size.
        uint8_t side = image.compare(1, 3, "PNG") == 0 ? 0 : uint8_t(get32(reinterpret_cast<const uint8_t*>(image.data()) + 4));
        ico += char(side);
        ico += char(side);
        ico += std::string(2, '\0');
        put16(&ico, 1);
        put16(&ico, 32);
        put32(&ico, uint32_t(image.size()));
        // The offset counts from the start of the file, so it must be taken before this image
        // joins data. With two images the directory ends at 38; after a first image of 1128 bytes
        // the second starts at 1166.
        put32(&ico, uint32_t(6 + 16 * images.size() + data.size()));
        data += image;
    }
    return ico + data;
}

class InstallerPack : public ::testing::Test {
protected:
    void SetUp() override {
        stub = stubPath();
        // A skip in SetUp keeps the test body from running, but TearDown still runs, with dir
        // empty.
        if (stub.empty()) GTEST_SKIP() << "no ombrex-sfx.exe: build the win32 tree";
        dir = test::scratchDir("installer-pack");
        fs::create_directories(dir + "/in/sub");
        test::writeFile(dir + "/in/a.txt", "alpha\n");
        // More than 64 KiB of one byte with a different ending, so that a lost or misplaced end
        // shows in the comparison.
        test::writeFile(dir + "/in/sub/b.bin", std::string(70000, '\x5a') + "tail");
        // A two-image icon: 16 and 32 pixels, 32 bits.
        test::writeFile(dir + "/app.ico", iconFile({bitmapImage(16, 16), bitmapImage(32, 32)}));
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }
    // A parse failure is recorded without stopping the test, so callers check what they find for
    // null before using it. Pointers from findResource are good only while the returned vector
    // lives unchanged.
    std::vector<writer::Resource> resourcesOf(const std::string& file) {
        std::vector<writer::Resource> resources;
        std::string error, bytes = test::readFile(file);
        // The image alone: the archive follows it.
        EXPECT_TRUE(writer::readResources(bytes, &resources, &error)) << error;
        return resources;
    }
    std::string stub, dir;
};

TEST_F(InstallerPack, EveryCombinationExtractsByteForByte) {
    struct Case {
        const char* name;
        const char* options;
        const char* wantCaption;  // "" when the stub's stays
        // Compared only when it is not zero or the options hold a run command; --admin and --run
        // set no bit in it.
        uint16_t wantFlags;
    };
    const Case cases[] = {
        {"nothing", "", "", 0},
        {"title and text", "--title 'Example Setup' --text 'Installs the example.'", "Example Setup", 0},
        {"icon and version", "--icon app.ico --version 1.2.3.4 --company Ex --product Example --description Setup",
         "", 0},
        {"destination and flat", "--dest '%ProgramFiles%\\Example' --flat", "", settingsFlag::flat},
        {"elevation and command", "--admin --run 'setup.exe /q'", "", 0},
        {"silent, a policy and a temporary run", "--silent --overwrite newer --temp-run 'setup.exe /q'", "",
         settingsFlag::silent | settingsFlag::tempRun},
        {"everything, encrypted", "-p key --level 0 --title T --text X --icon app.ico --version 9 --admin "
                                  "--dest 'C:\\x' --flat --run a.txt",
         "T", settingsFlag::flat},
    };
    const std::string original = test::readFile(stub);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir + "/setup.exe");
        fs::remove_all(dir + "/out");
        Packed p = pack(dir, c.options, stub);
        ASSERT_EQ(p.status, 0) << p.output;
        // The password is recognised by its text in the options, so a case with another key needs
        // a change here too.
        std::string key = std::string(c.options).find("-p key") != std::string::npos ? " -p key" : "";
        auto x = runCommand("cd " + shellQuote(dir) + " && " + shellQuote(binary) + " extract -q -d out" + key +
                            " setup.exe 2>&1");
        ASSERT_EQ(x.status, 0) << x.output;
        EXPECT_EQ(test::readFile(dir + "/out/in/a.txt"), "alpha\n");
        EXPECT_EQ(test::readFile(dir + "/out/in/sub/b.bin"), std::string(70000, '\x5a') + "tail");
        // -p encrypts with AES, which unzip 6.0 cannot read.
        if (test::haveTool("unzip") && key.empty()) {
            auto u = runCommand("unzip -tq " + shellQuote(dir + "/setup.exe") + " 2>&1");
            EXPECT_EQ(u.status, 0) << u.output;
        }

        std::vector<writer::Resource> resources = resourcesOf(dir + "/setup.exe");
        const writer::Resource* settings = writer::findResource(resources, pe::resType::rcdata, settingsResourceId);
        // This branch hangs on the case's name: renaming the case in the table would drop the byte
        // comparison without a failure.
        if (std::string(c.name) == "nothing") {
            // No option: the stub as it is, byte for byte.
            EXPECT_EQ(test::readFile(dir + "/setup.exe").substr(0, original.size()), original);
            EXPECT_EQ(settings, nullptr);
            continue;
        }
        if (c.wantFlags || std::string(c.options).find("run") != std::string::npos) {
            ASSERT_NE(settings, nullptr);
            SfxSettings read;
            ASSERT_TRUE(readSettings(reinterpret_cast<const uint8_t*>(settings->data.data()),
                                     uint32_t(settings->data.size()), &read));
            EXPECT_EQ(read.flags, c.wantFlags);
        }
        if (*c.wantCaption) {
            // String resources are stored in blocks of sixteen, and block 1 holds the strings
            // numbered 0 to 15.
            const writer::Resource* strings = writer::findResource(resources, pe::resType::string, 1);
            ASSERT_NE(strings, nullptr);
            std::u16string caption(c.wantCaption, c.wantCaption + std::strlen(c.wantCaption));
            std::string utf16;
            // Each character becomes two little-endian bytes, as resource strings hold them: "T"
            // is 54 00. The widening above suits ASCII captions only.
            for (char16_t ch : caption) put16(&utf16, ch);
            EXPECT_NE(strings->data.find(utf16), std::string::npos);
        }
    }
}

// What the installer will meet, said at pack time: a run command whose
// program it will not find, a destination only administrators may write,
// an introduction longer than its area.
TEST_F(InstallerPack, WarnsOfWhatTheInstallerWillMeet) {
    struct Case {
        const char* options;
        const char* says;  // null: nothing is said
    };
    // Packed names begin with "in/", so a bare a.txt is not found and draws a suggestion, while
    // either kind of slash matches. A program given by full path, or msiexec, draws no warning
    // although it is not packed.
    const Case cases[] = {
        {"--run 'setup.exe /q'", "--run: \"setup.exe\" is not among the packed files"},
        {"--run 'a.txt --first'", "(did you mean in/a.txt?)"},
        {"--run 'in\\a.txt --first'", nullptr},
        {"--run '\"in/sub/b.bin\" x'", nullptr},
        {"--run 'msiexec /i x.msi'", nullptr},
        {"--run 'C:\\Tools\\x.exe'", nullptr},
        {"--temp-run nosuch", "--temp-run: \"nosuch\" is not among"},
        {"--autorun 'in\\sub\\b.bin arg'", nullptr},
        {"--dest '%ProgramFiles%\\App'", "only administrators may write"},
        {"--dest '%ProgramFiles%\\App' --admin", nullptr},
        {"--dest '%LOCALAPPDATA%\\App'", nullptr},
        {"--text 'Short.'", nullptr},
        {"--text \"$(printf 'Long line of the introduction. %.0s' $(seq 12))\"", "lines of the dialog, where 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(dir + "/setup.exe");
        // The inner command is quoted once more as a single word for bash, which then expands the
        // $(...) of the last case. There %.0s prints nothing of each number, so the 31-character
        // sentence repeats 12 times: 372 characters, within the limit of 1000 but too many for the
        // dialog's lines.
        auto r = runCommand("cd " + shellQuote(dir) + " && bash -c " +
                            shellQuote(shellQuote(binary) + " pack -q --stub " + shellQuote(stub) + " -o setup.exe " +
                                       c.options + " in") +
                            " 2>&1");
        // A warning never fails the pack. With -q nothing else is printed, so a case without a
        // warning must leave the output empty.
        EXPECT_EQ(r.status, 0) << r.output;
        if (c.says)
            EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        else
            EXPECT_EQ(r.output, "");
    }
}

// The licence and the finish message as resources of their own; --wait and
// the overwrite words in the settings record.
TEST_F(InstallerPack, LicenceFinishWaitAndOverwriteWords) {
    test::writeFile(dir + "/licence.txt", "\xEF\xBB\xBFTerms: caf\xC3\xA9\nLine two\n");
    Packed p = pack(dir, "--license licence.txt --finish 'All done.' --run in\\a.txt --wait --overwrite never", stub);
    ASSERT_EQ(p.status, 0) << p.output;
    std::vector<writer::Resource> resources = resourcesOf(dir + "/setup.exe");
    const writer::Resource* licence = writer::findResource(resources, pe::resType::rcdata, licenseResourceId);
    const writer::Resource* finish = writer::findResource(resources, pe::resType::rcdata, finishResourceId);
    const writer::Resource* settings = writer::findResource(resources, pe::resType::rcdata, settingsResourceId);
    ASSERT_TRUE(licence && finish && settings);
    EXPECT_EQ(licence->data, "Terms: caf\xC3\xA9\nLine two\n");  // without its byte order mark
    EXPECT_EQ(finish->data, "All done.");
    SfxSettings read;
    ASSERT_TRUE(readSettings(reinterpret_cast<const uint8_t*>(settings->data.data()), uint32_t(settings->data.size()),
                             &read));
    // The whole word is compared, so --run must add no flag of its own.
    EXPECT_EQ(read.flags, settingsFlag::wait);
    EXPECT_EQ(read.overwrite, SettingsOverwrite::None);
    const std::pair<const char*, SettingsOverwrite> words[] = {
        {"always", SettingsOverwrite::All}, {"all", SettingsOverwrite::All},       {"never", SettingsOverwrite::None},
        {"none", SettingsOverwrite::None},  {"freshen", SettingsOverwrite::Freshen}, {"ask", SettingsOverwrite::Ask}};
    for (const auto& [word, want] : words) {
        SCOPED_TRACE(word);
        fs::remove_all(dir + "/setup.exe");
        ASSERT_EQ(pack(dir, std::string("--overwrite ") + word, stub).status, 0);
        // Refilling the vector invalidates the pointers found before, so settings is looked up
        // again before it is read.
        resources = resourcesOf(dir + "/setup.exe");
        settings = writer::findResource(resources, pe::resType::rcdata, settingsResourceId);
        ASSERT_TRUE(settings);
        ASSERT_TRUE(readSettings(reinterpret_cast<const uint8_t*>(settings->data.data()),
                                 uint32_t(settings->data.size()), &read));
        EXPECT_EQ(read.overwrite, want);
    }
    // E9 opens a three-byte UTF-8 sequence, and here the file ends right after it.
    test::writeFile(dir + "/latin1.txt", "caf\xE9");
    fs::remove_all(dir + "/setup.exe");
    Packed bad = pack(dir, "--license latin1.txt", stub);
    EXPECT_EQ(bad.status, 64);
    EXPECT_NE(bad.output.find("the licence is not UTF-8 text"), std::string::npos) << bad.output;
}

TEST_F(InstallerPack, ValuesThatCannotBeWrittenAreRefused) {
    struct Case {
        std::string options;
        // 64 stands for a mistake in the options, 5 for a file that cannot be read.
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"--stub none --title T", 64, "no program to set up"},
        {"--run a --autorun b", 64, "give one"},
        {"--temp-run a --run b", 64, "--temp-run cannot go with --run"},
        {"--temp-run a --dest b", 64, "--temp-run cannot go with --dest"},
        {"--temp-run a -p key", 64, "--temp-run cannot go with --password"},
        {"--overwrite sometimes", 64, "--overwrite takes ask, always, never, newer or freshen"},
        {"--wait", 64, "--wait waits for the command of --run"},
        {"--license missing.txt", 5, "missing.txt: cannot read the licence"},
        {"--version 1.2.3.4.5", 64, "--version takes"},
        {"--version 70000", 64, "--version takes"},
        {"--title ''", 64, "--title takes"},
        {"--dest ''", 64, "--dest takes a value"},
        {"--title $'two\\nlines'", 64, "one line"},
        {"--icon missing.ico", 5, "missing.ico: cannot read the icon"},
        {"--icon in/a.txt", 64, "in/a.txt: not an icon file"},
        // Images that claim sizes no icon has: a reader takes them on trust.
        {"--icon png-huge.ico", 64, "png-huge.ico: icon image 1 is larger than 256 by 256 pixels"},
        {"--icon bitmap-huge.ico", 64, "bitmap-huge.ico: icon image 2 is larger than 256 by 256 pixels"},
        {"--icon huge.png", 64, "huge.png: a PNG icon must be at most 256 by 256 pixels"},
        {"--title " + std::string(256, 'T'), 64, "a title is 1 to 255 characters"},
        {"--text " + std::string(1001, 'x'), 64, "the text is at most 1000 characters"},
    };
    // This width has its top bit set, so it would turn negative if read as a signed number and
    // slip under a plain upper limit.
    test::writeFile(dir + "/png-huge.ico", iconFile({pngImage(0x80000000u, 1)}));
    // The first image is acceptable, so the message must name image 2, counting from one. Its
    // directory entry claims a side of 1.
    test::writeFile(dir + "/bitmap-huge.ico", iconFile({bitmapImage(16, 16), bitmapImage(257, 16)}));
    test::writeFile(dir + "/huge.png", pngImage(257, 256));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.substr(0, 40));
        // Through bash, for the $'...' of a line break; the stub unless the case names none.
        std::string options = c.options;
        // Only options that begin with --stub count as naming one; a case that put it later would
        // get two.
        std::string stubOption = options.rfind("--stub", 0) == 0 ? "" : " --stub " + shellQuote(stub);
        auto r = runCommand("cd " + shellQuote(dir) + " && bash -c " +
                            shellQuote(shellQuote(binary) + " pack -q" + stubOption + " -o bad.exe " + options + " in") +
                            " 2>&1");
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
        // No case may leave an output behind, so bad.exe needs no removal between runs.
        EXPECT_FALSE(fs::exists(dir + "/bad.exe"));
    }
}

}  // namespace
}  // namespace ombrex

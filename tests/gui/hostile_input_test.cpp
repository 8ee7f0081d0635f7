// Hostile input through the real ombrex-sfx.exe under Wine: entries whose
// names would leave the destination or name a device, and an archive cut
// inside an entry's data. The program shows the message of the run's result,
// stays open, and leaves nothing beside the destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "resources/texts.h"
#include "tests/gui/gui_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"

namespace ombrex::gui {
namespace {

const std::string& stubBytes() {
    static const std::string bytes = test::readFile(sfxPath());
    return bytes;
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!GetEnvironmentVariableA("DISPLAY", nullptr, 0)) GTEST_SKIP() << "no DISPLAY for Wine";
        ASSERT_FALSE(stubBytes().empty()) << "cannot read " << sfxPath();
        dir = test::scratchDir("gui-hostile");
        CreateDirectoryA(at("beside").c_str(), nullptr);
        test::writeFile(at("beside\\keep.txt"), "beside the destination");
    }

    std::string at(const std::string& name) const { return dir + "\\" + name; }

    // Starts the program on its own file, extracts into out and checks the
    // message box that ends the run.
    void extractExpecting(const std::string& exe, const char* message) {
        before = test::snapshotTree(dir);
        ASSERT_TRUE(program.start(exe, "", dir));
        HWND dialog = waitMainDialog(program);
        ASSERT_TRUE(dialog);
        setControlText(dialog, IDC_DESTINATION, at("out"));
        press(dialog, IDC_EXTRACT);
        Box box;
        ASSERT_TRUE(waitBox(program, &box)) << "no message box: " << message;
        EXPECT_EQ(box.caption, TXT_CAPTION);
        EXPECT_EQ(box.text, message);
        answer(box, IDOK);
        ASSERT_TRUE(IsWindow(dialog));
        press(dialog, IDC_CANCEL);
        EXPECT_EQ(program.waitExit(), 0);
    }

    // What changed beside the destination (the program's own file aside).
    std::vector<std::string> changedBeside(const std::string& exeName) {
        test::TreeSnapshot a = test::outside(before, "out"), b = test::outside(test::snapshotTree(dir), "out");
        a.erase(exeName);
        b.erase(exeName);
        test::TreeChanges changes = test::compareTrees(a, b);
        std::vector<std::string> all = changes.added;
        all.insert(all.end(), changes.removed.begin(), changes.removed.end());
        all.insert(all.end(), changes.changed.begin(), changes.changed.end());
        return all;
    }

    std::string dir;
    test::TreeSnapshot before;
    Program program;
};

test::RawEntry entry(const std::string& name, const std::string& data) {
    test::RawEntry e;
    e.name = name;
    e.data = data;
    return e;
}

TEST_F(HostileInput, UnsafeNamesAreSkippedWithTheSkippedWarning) {
    std::string exe = at("names.exe");
    test::writeFile(exe, test::buildRawZip({entry("../up.txt", "climbed"), entry("a/../../up2.txt", "climbed"),
                                            entry("C:\\drive.txt", "drive"), entry("CON", "device"),
                                            entry("aux.txt", "device"), entry("trailing.", "dot"),
                                            entry("good.txt", "good")},
                                           stubBytes())
                             .bytes);
    extractExpecting(exe, TXT_SKIPPED);
    EXPECT_EQ(changedBeside("names.exe"), std::vector<std::string>{});
    EXPECT_EQ(test::readFile(at("out\\good.txt")), "good");
    std::vector<std::string> made;
    for (const auto& e : test::within(test::snapshotTree(dir), "out")) made.push_back(e.first);
    EXPECT_EQ(made, (std::vector<std::string>{"out", "out/good.txt"}));
}

TEST_F(HostileInput, AnArchiveCutInsideAnEntrysDataEndsWithEndOfFile) {
    // The last entry's local header stands at the end of the file, with part
    // of its data; the central directory before it is whole.
    std::string data(20000, 'd');
    test::RawArchive zip = test::buildRawZip({entry("first.txt", "whole"), entry("cut.bin", data)}, stubBytes());
    uint32_t at2 = uint32_t(zip.bytes.size());
    zip.bytes += zip.bytes.substr(zip.localOffsets[1], 30 + 7 + data.size() / 2);
    size_t second = zip.centralOffset + 46 + 9;
    for (int i = 0; i < 4; ++i) zip.bytes[second + 42 + i] = char(at2 >> (8 * i));
    std::string exe = at("cut.exe");
    test::writeFile(exe, zip.bytes);
    extractExpecting(exe, TXT_END_OF_FILE);
    EXPECT_EQ(changedBeside("cut.exe"), std::vector<std::string>{});
    EXPECT_EQ(test::readFile(at("out\\first.txt")), "whole");
    EXPECT_FALSE(test::fileExists(at("out\\cut.bin"))) << "the partly written file is left";
}

}  // namespace
}  // namespace ombrex::gui

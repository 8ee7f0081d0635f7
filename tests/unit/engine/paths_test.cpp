// Output paths and folders: splitting, joining, the full form of a path, the
// look-up of an existing file and the creation of folders.
#include "engine/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

using test::pathIn;

// The closing separator is dropped from the folder part, except where it is the root's, as in
// "C:\" or "\", or follows another separator. "C:file.txt" splits after the colon, which stays
// with the folder. '/' comes out as '\', and spaces become '_' in the name part alone.
TEST(SplitPath, FolderAndNameParts) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    const std::vector<Case> cases = {
        {"C:\\dir\\file.txt", "C:\\dir", "file.txt"},
        {"C:\\file.txt", "C:\\", "file.txt"},
        {"C:file.txt", "C:", "file.txt"},
        {"\\file.txt", "\\", "file.txt"},
        {"file.txt", "", "file.txt"},
        {"C:\\dir\\", "C:\\dir", ""},
        {"dir/a b.txt", "dir", "a_b.txt"},
        {"no separator here", "", "no_separator_here"},
        {"a b/c d/e f", "a b\\c d", "e_f"},       // spaces kept in the folder part
        {"dir\\\\file", "dir\\\\", "file"},        // a separator after a separator stays
        {"/abs/x", "\\abs", "x"},
        {"/x", "\\", "x"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Filled beforehand, so that a part splitPath leaves unwritten shows up where the expected
        // part is empty.
        char folder[splitPartSize] = "junk";
        char name[splitPartSize] = "junk";
        splitPath(c.path, folder, name);
        EXPECT_STREQ(folder, c.folder);
        EXPECT_STREQ(name, c.name);
        // Either output may be left out.
        char only[splitPartSize];
        splitPath(c.path, nullptr, only);
        EXPECT_STREQ(only, c.name);
        splitPath(c.path, only, nullptr);
        EXPECT_STREQ(only, c.folder);
    }
}

// Each part is cut by itself and keeps its beginning. The folder's count includes "C:\", so
// splitPartChars - 3 of the 'd's remain, and the overlong folder takes no room from the name.
TEST(SplitPath, PartsAreCutToTheirRoom) {
    std::string longName(splitPartChars + 140, 'n');
    std::string path = "C:\\" + std::string(splitPartChars + 40, 'd') + "\\" + longName;
    std::vector<char> folder(splitPartSize), name(splitPartSize);
    splitPath(path.c_str(), folder.data(), name.data());
    EXPECT_EQ(std::string(folder.data()), path.substr(0, splitPartChars));
    EXPECT_EQ(std::string(name.data()), longName.substr(0, splitPartChars));
    // Characters, not bytes: Greek letters of two bytes each, cut between two.
    std::string greek;
    // Each letter is two bytes in UTF-8, so the name kept is 2 * splitPartChars bytes long.
    // splitPartSize therefore has to exceed splitPartChars by enough for multi-byte text and the
    // closing zero.
    for (int i = 0; i < splitPartChars + 40; ++i) greek += "\xCE\xB1";
    splitPath(("x\\" + greek).c_str(), folder.data(), name.data());
    EXPECT_EQ(std::string(name.data()), greek.substr(0, 2 * size_t(splitPartChars)));
}

// An empty name still yields the folder with its separator, "C:\out\". None is added after an
// empty folder, a bare drive "C:" or a separator already there: adding one to "C:" would turn the
// drive's current folder into its root, and to "" a relative name into a rooted one.
TEST(JoinPath, FolderGetsItsClosingSeparator) {
    struct Case {
        const char* folder;
        const char* name;
        const char* want;
    };
    const std::vector<Case> cases = {
        {"C:\\out", "", "C:\\out\\"},
        {"C:\\out/", "", "C:\\out\\"},
        {"C:", "", "C:"},
        {"C:\\", "", "C:\\"},
        {"", "", ""},
        {"a/b/c", "", "a\\b\\c\\"},
        {"C:\\out", "file.txt", "C:\\out\\file.txt"},
        {"", "file.txt", "file.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        char out[splitPartSize];
        EXPECT_EQ(joinPath(out, c.folder, c.name), out);
        EXPECT_STREQ(out, c.want);
    }
}

// The folder alone uses up the splitPartChars characters, so neither separator nor name is added.
// The eight spare bytes hold 'X', and the first of them, just past splitPartSize, must survive the
// call.
TEST(JoinPath, ResultStaysWithinItsBuffer) {
    std::string folder(splitPartChars, 'f');
    std::vector<char> out(splitPartSize + 8, 'X');
    joinPath(out.data(), folder.c_str(), "name");
    EXPECT_EQ(std::string(out.data()), folder);
    EXPECT_EQ(out[splitPartSize], 'X');
}

// Runs body with the current folder set to dir, and restores it.
template <typename Body>
void inFolder(const std::string& dir, Body body) {
    // The current folder belongs to the whole process, so a test that left it changed would affect
    // those after it. A failed ASSERT in a lambda given as body returns from the lambda only, and
    // the restoring call still runs.
    char saved[pathBufferSize];
    ASSERT_NE(platform::currentDirectory(saved, sizeof saved), 0u);
    ASSERT_TRUE(platform::setCurrentDirectory(dir.c_str()));
    body();
    EXPECT_TRUE(platform::setCurrentDirectory(saved));
}

// A drive or a leading separator is enough for a path to count as full: "c:relative.txt" is not
// resolved against the drive's current folder. Only the separators change.
TEST(FullPath, FullPathsStayAndOthersJoinTheCurrentFolder) {
    struct Case {
        const char* path;
        const char* want;  // null: the current folder, '\', then the path
    };
    const std::vector<Case> cases = {
        {"C:\\out\\a.txt", "C:\\out\\a.txt"},
        {"c:relative.txt", "c:relative.txt"},
        {"\\top\\a.txt", "\\top\\a.txt"},
        {"/top/sub/a.txt", "\\top\\sub\\a.txt"},
        {"a.txt", nullptr},
        {"sub/b.txt", nullptr},
    };
    std::string dir = test::scratchDir("fullpath");
    inFolder(dir, [&] {
        // Asked of the system after the change instead of taken from dir, as the system may spell
        // the same folder differently.
        char current[pathBufferSize];
        ASSERT_NE(platform::currentDirectory(current, sizeof current), 0u);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            std::string want;
            if (c.want) {
                want = c.want;
            } else {
                want = std::string(current) + "\\" + c.path;
                // Converts the current folder's own separators too: "/tmp/w" and "sub/b.txt" give
                // "\tmp\w\sub\b.txt".
                for (char& ch : want)
                    if (ch == '/') ch = '\\';
            }
            char out[pathBufferSize];
            EXPECT_EQ(fullPath(out, c.path), out);
            EXPECT_EQ(std::string(out), want);
        }
    });
}

// A path too long gives an empty string, never a cut one that could name another file. In the
// relative case the name and its separator take maxPathChars - 1 characters, leaving one for the
// current folder.
TEST(FullPath, ResultThatDoesNotFitIsEmpty) {
    char out[pathBufferSize];
    std::string full = "C:\\" + std::string(maxPathChars, 'x');
    EXPECT_STREQ(fullPath(out, full.c_str()), "");
    std::string dir = test::scratchDir("fullpath-long");
    inFolder(dir, [&] {
        std::string relative(maxPathChars - 2, 'r');  // fits alone, not after the folder
        EXPECT_STREQ(fullPath(out, relative.c_str()), "");
    });
}

TEST(FindFileTime, FilesAndFolders) {
    std::string dir = test::scratchDir("findfile");
    std::string file = pathIn(dir, "f.txt");
    test::writeFile(file, "x");

    // As a DOS date 0xAAAA has the year field 85, that is 2065, which would pass the year check
    // below; hence the separate check that the value changed.
    uint16_t date = 0xAAAA, time = 0xAAAA;
    uint32_t attributes = 0;
    ASSERT_EQ(findFileTime(file.c_str(), &date, &time, &attributes), 1);
    EXPECT_EQ(attributes & 0x10, 0u);
    EXPECT_NE(date, 0xAAAA);  // a file made now has a DOS date
    EXPECT_GE(date >> 9, 2020 - 1980);
    EXPECT_EQ(findFileTime(file.c_str(), nullptr, nullptr, nullptr), 1);  // every output optional

    attributes = 0;
    EXPECT_EQ(findFileTime(dir.c_str(), nullptr, nullptr, &attributes), 1);
    EXPECT_EQ(attributes & 0x10, 0x10u);

    // When nothing is found, date and attributes keep what the caller put there, so the return
    // value has to be looked at first.
    date = time = 7;
    attributes = 7;
    EXPECT_EQ(findFileTime(pathIn(dir, "none.txt").c_str(), &date, &time, &attributes), 0);
    EXPECT_EQ(date, 7);
    EXPECT_EQ(attributes, 7u);
    // A name of 300 characters is beyond the usual limit of 255 for one name, and counts as not
    // found.
    std::string tooLong = pathIn(dir, std::string(300, 'z'));
    EXPECT_EQ(findFileTime(tooLong.c_str(), &date, &time, &attributes), 0);
}

TEST(MakeFolders, CreatesMissingParents) {
    std::string dir = test::scratchDir("mkdirs");
    std::string a = pathIn(dir, "a");
    std::string b = pathIn(a, "b b");
    std::string c = pathIn(b, "c");
    ASSERT_EQ(makeFolders(c.c_str()), 1);
    uint32_t attributes = 0;
    for (const std::string& level : {a, b, c}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(findFileTime(level.c_str(), nullptr, nullptr, &attributes), 1);
        EXPECT_EQ(attributes & 0x10, 0x10u);
    }
    // Folders given with '\' between them on every system.
    std::string backslashed = dir + "\\x\\y";
    EXPECT_EQ(makeFolders(backslashed.c_str()), 1);
    EXPECT_EQ(findFileTime(backslashed.c_str(), nullptr, nullptr, &attributes), 1);
}

// A result of 1 does not promise a folder: an existing file and the empty path give it too. A
// caller that needs a folder has to check attribute 0x10 with findFileTime.
TEST(MakeFolders, Outcomes) {
    std::string dir = test::scratchDir("mkdirs-cases");
    std::string file = pathIn(dir, "file.txt");
    test::writeFile(file, "x");
    struct Case {
        const char* name;
        std::string path;
        int want;
    };
    const std::vector<Case> cases = {
        {"an existing folder", dir, 1},
        {"an existing file", file, 1},
        {"the empty path", "", 1},
        {"a folder below a file", pathIn(pathIn(file, "sub"), "deeper"), 0},
        {"a relative path, made in the current folder", "rel-top\\x", 1},
        {"a missing parent and a closing separator", pathIn(pathIn(dir, "m"), "sub") + "\\", 0},
        {"a path longer than the system takes", pathIn(dir, std::string(maxPathChars, 'l')), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is picked by the start of its description, so rewording that would send the
        // relative path to the plain call below, outside the scratch folder.
        if (std::string(c.name).rfind("a relative", 0) == 0) {
            // Made inside the scratch folder: "rel-top" is created first, then "x".
            inFolder(dir, [&] { EXPECT_EQ(makeFolders(c.path.c_str()), c.want); });
            EXPECT_EQ(findFileTime(pathIn(pathIn(dir, "rel-top"), "x").c_str(), nullptr, nullptr, nullptr), 1);
            continue;
        }
        EXPECT_EQ(makeFolders(c.path.c_str()), c.want);
    }
}

}  // namespace
}  // namespace ombrex

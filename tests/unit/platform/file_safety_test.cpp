// The services that keep an extraction from writing where it must not: a
// file's identity whatever names reach it, creation that never goes through a
// link, and replacement by rename. Over the real calls of the tree (POSIX
// natively, Win32 under Wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "tests/support/zip_records.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ombrex {
namespace {

namespace fs = std::filesystem;
using test::pathIn;

// Makes a symbolic link at link to target. False where the system makes none
// (Wine reports success and makes nothing).
bool makeLink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    // Each char becomes one wide character with no decoding, so the paths given here have to be
    // ASCII.
    std::wstring t(target.begin(), target.end()), l(link.begin(), link.end());
    if (!CreateSymbolicLinkW(l.c_str(), t.c_str(), 0)) return false;
    // The name is looked at again instead of trusting the call's result. GetFileAttributesW
    // describes the link itself, not its target. INVALID_FILE_ATTRIBUTES has every bit set, so it
    // must be ruled out before the reparse bit means anything.
    DWORD attributes = GetFileAttributesW(l.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    // symlink does not ask whether the target exists, which is what lets a test make a dangling
    // link.
    return symlink(target.c_str(), link.c_str()) == 0;
#endif
}

// The error_code overload keeps a file system without hard links from throwing; the caller then
// gets false and leaves that check out.
bool makeHardLink(const std::string& target, const std::string& link) {
    std::error_code ec;
    fs::create_hard_link(target, link, ec);
    return !ec;
}

// A failed lookup is recorded as a test failure but does not stop the test; the zeroed identity is
// returned and the comparison goes on.
platform::FileIdentity identityOf(const std::string& name) {
    platform::FileIdentity id{};
    EXPECT_TRUE(platform::nameIdentity(name.c_str(), &id)) << name;
    return id;
}

TEST(FileIdentity, OneFileUnderEverySpelling) {
    std::string dir = test::scratchDir("identity");
    fs::create_directories(pathIn(dir, "sub"));
    std::string file = pathIn(dir, "t.zip");
    test::writeFile(file, "archive");
    // The second file has the same bytes as the first, so an identity derived from content would
    // be caught when the two are compared below.
    test::writeFile(pathIn(dir, "other.zip"), "archive");

    platform::Handle h = platform::openRead(file.c_str());
    ASSERT_NE(h, platform::noFile);
    platform::FileIdentity open{};
    // The identity taken from the open handle is the reference; each name below is resolved
    // separately and compared with it.
    ASSERT_TRUE(platform::handleIdentity(h, &open));

    struct Case {
        const char* label;
        std::string name;
    } same[] = {
        {"as opened", file},
        {"through a dot folder", pathIn(pathIn(dir, "."), "t.zip")},
        {"through sub and back", pathIn(pathIn(pathIn(dir, "sub"), ".."), "t.zip")},
    };
    for (const Case& c : same) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(identityOf(c.name) == open);
    }
    if (makeHardLink(file, pathIn(dir, "hard.zip"))) {
        SCOPED_TRACE("hard link");
        EXPECT_TRUE(identityOf(pathIn(dir, "hard.zip")) == open);
    }
    // Here nameIdentity has to follow the link and report the file at its end, not the link's own
    // identity.
    if (makeLink(file, pathIn(dir, "soft.zip"))) {
        SCOPED_TRACE("symbolic link");
        EXPECT_TRUE(identityOf(pathIn(dir, "soft.zip")) == open);
    }
    EXPECT_FALSE(identityOf(pathIn(dir, "other.zip")) == open);
    platform::FileIdentity none{};
    // A name with no file behind it must give false, so that a caller cannot mistake an unfilled
    // identity for a match.
    EXPECT_FALSE(platform::nameIdentity(pathIn(dir, "missing.zip").c_str(), &none));
    EXPECT_TRUE(platform::closeHandle(h));
}

TEST(CreateNew, NeverThroughALink) {
    std::string dir = test::scratchDir("create-new");
    std::string outside = test::scratchDir("create-new-outside");
    std::string victim = pathIn(outside, "victim.txt");
    test::writeFile(victim, "keep");
    test::writeFile(pathIn(dir, "taken.txt"), "old");

    platform::Handle h = platform::createNew(pathIn(dir, "fresh.txt").c_str(), 0x20);
    ASSERT_NE(h, platform::noFile);
    uint32_t written = 0;
    EXPECT_TRUE(platform::writeFile(h, "new", 3, &written));
    EXPECT_TRUE(platform::closeHandle(h));
    EXPECT_EQ(test::readFile(pathIn(dir, "fresh.txt")), "new");

    EXPECT_EQ(platform::createNew(pathIn(dir, "taken.txt").c_str(), 0x20), platform::noFile);
    // The error is read straight after the refused call, before another platform call can replace
    // it.
    EXPECT_EQ(platform::lastError(), platform::errorFileExists);
    EXPECT_EQ(test::readFile(pathIn(dir, "taken.txt")), "old");
    EXPECT_FALSE(platform::isLink(pathIn(dir, "taken.txt").c_str()));

    // The two links cover different dangers: link.txt leads to an existing file, dangling.txt to a
    // name that does not exist. A check that follows links would take the second name for free and
    // create the file outside dir. Where links cannot be made, the checks above have already run.
    if (!makeLink(victim, pathIn(dir, "link.txt")) ||
        !makeLink(pathIn(outside, "created.txt"), pathIn(dir, "dangling.txt")))
        GTEST_SKIP() << "this system makes no symbolic links here";
    for (const char* name : {"link.txt", "dangling.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(platform::isLink(pathIn(dir, name).c_str()));
        // The link itself occupies the name, so creation fails whether or not its target exists.
        EXPECT_EQ(platform::createNew(pathIn(dir, name).c_str(), 0x20), platform::noFile);
    }
    EXPECT_EQ(test::readFile(victim), "keep");
    EXPECT_FALSE(test::fileExists(pathIn(outside, "created.txt")));
}

TEST(Replacement, RenamesOverAFileOrALinkButNotAReadOnlyFile) {
    std::string dir = test::scratchDir("replace");
    std::string outside = test::scratchDir("replace-outside");
    // Writes the replacement under the one name new.tmp and returns its path. A successful
    // replacement moves that file away, so each new attempt calls this again.
    auto fresh = [&](const std::string& bytes) {
        test::writeFile(pathIn(dir, "new.tmp"), bytes);
        return pathIn(dir, "new.tmp");
    };

    test::writeFile(pathIn(dir, "old.txt"), "old");
    EXPECT_TRUE(platform::replaceFile(fresh("new").c_str(), pathIn(dir, "old.txt").c_str()));
    EXPECT_EQ(test::readFile(pathIn(dir, "old.txt")), "new");
    // The source name disappears because the file is renamed, not copied.
    EXPECT_FALSE(test::fileExists(pathIn(dir, "new.tmp")));

    // A target that does not exist is no error: the new file simply takes the name.
    EXPECT_TRUE(platform::replaceFile(fresh("made").c_str(), pathIn(dir, "missing.txt").c_str()));
    EXPECT_EQ(test::readFile(pathIn(dir, "missing.txt")), "made");

    std::string locked = pathIn(dir, "locked.txt");
    test::writeFile(locked, "locked");
    // On POSIX a rename depends on the folder's permissions and ignores the target's write bits.
    // The refusal expected next must therefore come from a check that replaceFile makes itself.
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_FALSE(platform::replaceFile(fresh("new").c_str(), locked.c_str()));
    EXPECT_EQ(platform::lastError(), platform::errorAccessDenied);
    EXPECT_EQ(test::readFile(locked), "locked");
    // Nor a folder; and either refusal is known before the rename.
    std::string folder = pathIn(dir, "folder");
    fs::create_directories(pathIn(folder, "inner"));
    // The refused attempt on locked.txt left new.tmp in place, so it serves again here without a
    // call to fresh.
    EXPECT_FALSE(platform::replaceFile(pathIn(dir, "new.tmp").c_str(), folder.c_str()));
    EXPECT_TRUE(test::fileExists(pathIn(folder, "inner")));
    // replaceable gives the same verdict and the same error as replaceFile without needing a new
    // file, so a caller can ask before doing any work.
    for (const std::string& name : {locked, folder}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(platform::replaceable(name.c_str()));
        EXPECT_EQ(platform::lastError(), platform::errorAccessDenied);
    }
    EXPECT_TRUE(platform::replaceable(pathIn(dir, "old.txt").c_str()));
    // Deleting succeeds only because both refusals left the source file where it was.
    EXPECT_TRUE(platform::deleteFile(pathIn(dir, "new.tmp").c_str()));

    std::string victim = pathIn(outside, "victim.txt");
    test::writeFile(victim, "keep");
    if (!makeLink(victim, pathIn(dir, "link.txt"))) GTEST_SKIP() << "this system makes no symbolic links here";
    // The rename replaces the link and not what it points to: link.txt becomes an ordinary file
    // holding "new", while the victim outside keeps its text.
    EXPECT_TRUE(platform::replaceFile(fresh("new").c_str(), pathIn(dir, "link.txt").c_str()));
    EXPECT_FALSE(platform::isLink(pathIn(dir, "link.txt").c_str()));
    EXPECT_EQ(test::readFile(pathIn(dir, "link.txt")), "new");
    EXPECT_EQ(test::readFile(victim), "keep");
}

}  // namespace
}  // namespace ombrex

// The file primitives' result rules, over the real system calls of the tree
// (POSIX natively, Win32 under Wine).
#include "files/file_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/paths.h"
#include "tests/support/fixtures.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

using test::pathIn;

constexpr uint32_t untouched = 0xDEADBEEF;

struct Files {
    std::string dir;
    std::string four;     // holds "abcd"
    std::string missing;  // does not exist
};

Files makeFiles(const char* label) {
    Files f;
    f.dir = test::scratchDir(label);
    f.four = pathIn(f.dir, "four.bin");
    f.missing = pathIn(f.dir, "missing.bin");
    test::writeFile(f.four, "abcd");
    return f;
}

FileHandle openFour(const Files& f) {
    FileHandle h = noFile;
    EXPECT_EQ(fileOpenRead(&h, f.four.c_str()), ResultCode::Ok);
    return h;
}

// What a row's call works on.
enum class On {
    NoFile,      // the no-file handle
    Four,        // "abcd" open for reading
    NewFile,     // a new, empty file open for writing
    ClosedFour,  // a handle of "abcd" already closed
    Nothing,     // the call takes a name, not a handle
};

enum class Call {
    Read,             // fileRead(amount bytes)
    Write,            // fileWrite("hello" or "xyz": amount bytes)
    Seek,             // fileSeek(amount, origin)
    Close,            // fileClose
    SetTime,          // fileSetTime
    OpenMissing,      // fileOpenRead of a file that does not exist
    OpenFolder,       // fileOpenRead of a folder
    CreateInMissing,  // fileCreate in a folder that does not exist
    DeleteMissing,    // fileDelete of a file that does not exist
    DeleteFour,       // fileDelete of "abcd"; out: whether it still exists
};

// One call of a primitive on a fresh set of files, and its result rules: the
// code and the count, position or handle it leaves (untouched where it must
// stay as it was).
struct Case {
    const char* name;
    On on;
    int32_t at;  // position sought from the start before the call, or -1
    Call call;
    int32_t amount;
    uint32_t origin;
    ResultCode want;
    uint32_t wantOut;
};

FileHandle handleFor(On on, const Files& f) {
    FileHandle h = noFile;
    switch (on) {
        case On::Four: return openFour(f);
        case On::ClosedFour:
            h = openFour(f);
            EXPECT_EQ(fileClose(h), ResultCode::Ok);
            return h;
        case On::NewFile:
            EXPECT_EQ(fileCreate(&h, pathIn(f.dir, "w.bin").c_str(), 0x20), ResultCode::Ok);
            return h;
        default: return noFile;
    }
}

// Runs one row; returns the code and the out value of the call.
std::pair<ResultCode, uint32_t> runCase(const Case& c, const Files& f) {
    char buffer[16];
    FileHandle h = handleFor(c.on, f);
    if (c.at >= 0) ignore(fileSeek(h, c.at, FILE_BEGIN_ORIGIN, nullptr));
    uint32_t out = untouched;
    FileHandle opened = 1234;
    ResultCode rc = ResultCode::Ok;
    switch (c.call) {
        case Call::Read: rc = fileRead(h, buffer, uint32_t(c.amount), &out); break;
        case Call::Write: rc = fileWrite(h, c.amount == 5 ? "hello" : "xyz", uint32_t(c.amount), &out); break;
        case Call::Seek: rc = fileSeek(h, c.amount, c.origin, &out); break;
        case Call::Close:
            out = 0;
            rc = fileClose(h);
            h = noFile;
            break;
        case Call::SetTime:
            out = 0;
            rc = fileSetTime(h, 0x5A21, 0x6000);
            break;
        case Call::OpenMissing:
            rc = fileOpenRead(&opened, f.missing.c_str());
            out = uint32_t(opened);
            break;
        case Call::OpenFolder:
            rc = fileOpenRead(&opened, f.dir.c_str());
            out = uint32_t(opened);
            break;
        case Call::CreateInMissing:
            rc = fileCreate(&opened, pathIn(f.missing, "x").c_str(), 0x20);
            out = uint32_t(opened);
            break;
        case Call::DeleteMissing:
            out = 0;
            rc = fileDelete(f.missing.c_str());
            break;
        case Call::DeleteFour:
            rc = fileDelete(f.four.c_str());
            out = uint32_t(test::fileExists(f.four));
            break;
    }
    ignore(fileClose(h));
    return {rc, out};
}

TEST(FilePrimitives, ResultRules) {
    using R = ResultCode;
    constexpr uint32_t none = uint32_t(noFile);
    constexpr uint32_t B = FILE_BEGIN_ORIGIN, C = FILE_CURRENT_ORIGIN;
    const Case cases[] = {
        {"read of 0 bytes is Ok with a count of 0", On::Four, -1, Call::Read, 0, 0, R::Ok, 0},
        {"read at the end of the file is EndOfFile with a count of 0", On::Four, 4, Call::Read, 4, 0,
         R::EndOfFile, 0},
        {"a short read is Ok with the count read", On::Four, -1, Call::Read, 10, 0, R::Ok, 4},
        {"a failed read that delivered nothing is EndOfFile", On::NewFile, -1, Call::Read, 4, 0,
         R::EndOfFile, 0},
        {"a failed read of 0 bytes is ReadError", On::NewFile, -1, Call::Read, 0, 0, R::ReadError, 0},
        {"read on no file is Ok and leaves the count", On::NoFile, -1, Call::Read, 4, 0, R::Ok, untouched},
        {"write on no file is Ok and leaves the count", On::NoFile, -1, Call::Write, 3, 0, R::Ok, untouched},
        {"a write stores the count written", On::NewFile, -1, Call::Write, 5, 0, R::Ok, 5},
        {"a write to a file open for reading is WriteError with a count of 0", On::Four, -1, Call::Write,
         3, 0, R::WriteError, 0},
        {"seek on no file is Ok and leaves the position", On::NoFile, -1, Call::Seek, 5, B, R::Ok, untouched},
        {"seek from the current position gives the new position", On::Four, 1, Call::Seek, 2, C, R::Ok, 3},
        {"seek past the end is Ok", On::Four, -1, Call::Seek, 100, B, R::Ok, 100},
        {"seek before the start is SeekError and stores 0xFFFFFFFF", On::Four, -1, Call::Seek, -1, B,
         R::SeekError, 0xFFFFFFFF},
        {"close of no file is Ok", On::NoFile, -1, Call::Close, 0, 0, R::Ok, 0},
        {"close of a closed handle is CloseError", On::ClosedFour, -1, Call::Close, 0, 0, R::CloseError, 0},
        {"set time on no file is Ok", On::NoFile, -1, Call::SetTime, 0, 0, R::Ok, 0},
        {"open of a missing file is OpenError and stores no file", On::Nothing, -1, Call::OpenMissing, 0,
         0, R::OpenError, none},
        {"open of a folder is OpenError", On::Nothing, -1, Call::OpenFolder, 0, 0, R::OpenError, none},
        {"create in a missing folder is CreateError and stores no file", On::Nothing, -1,
         Call::CreateInMissing, 0, 0, R::CreateError, none},
        {"delete of a missing file is DeleteError", On::Nothing, -1, Call::DeleteMissing, 0, 0,
         R::DeleteError, 0},
        {"delete of a file is Ok", On::Nothing, -1, Call::DeleteFour, 0, 0, R::Ok, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Files f = makeFiles("fileio");
        auto [code, out] = runCase(c, f);
        EXPECT_EQ(code, c.want);
        EXPECT_EQ(out, c.wantOut);
    }
}

TEST(FilePrimitives, ReadDeliversTheBytes) {
    Files f = makeFiles("fileio-read");
    FileHandle h = openFour(f);
    char buffer[8] = {};
    uint32_t got = 0;
    ASSERT_EQ(fileRead(h, buffer, 3, &got), ResultCode::Ok);
    EXPECT_EQ(std::string(buffer, got), "abc");
    ASSERT_EQ(fileRead(h, buffer, 3, nullptr), ResultCode::Ok);  // the count is optional
    EXPECT_EQ(buffer[0], 'd');
    EXPECT_EQ(fileRead(h, buffer, 3, &got), ResultCode::EndOfFile);
    EXPECT_EQ(fileClose(h), ResultCode::Ok);
}

TEST(FilePrimitives, CreateReplacesAndWrites) {
    Files f = makeFiles("fileio-create");
    FileHandle h = noFile;
    ASSERT_EQ(fileCreate(&h, f.four.c_str(), 0x20), ResultCode::Ok);
    ASSERT_EQ(fileWrite(h, "xy", 2, nullptr), ResultCode::Ok);
    ASSERT_EQ(fileClose(h), ResultCode::Ok);
    EXPECT_EQ(test::readFile(f.four), "xy");
}

TEST(FilePrimitives, ReadOnlyFileIsWrittenThenDeleted) {
    Files f = makeFiles("fileio-ro");
    std::string path = pathIn(f.dir, "ro.txt");
    auto makeReadOnly = [&] {
        FileHandle h = noFile;
        ASSERT_EQ(fileCreate(&h, path.c_str(), 0x01), ResultCode::Ok);
        // The new file is read-only, yet the handle that created it writes.
        EXPECT_EQ(fileWrite(h, "data", 4, nullptr), ResultCode::Ok);
        ASSERT_EQ(fileClose(h), ResultCode::Ok);
        EXPECT_EQ(test::readFile(path), "data");
        uint32_t attributes = 0;
        ASSERT_EQ(findFileTime(path.c_str(), nullptr, nullptr, &attributes), 1);
        EXPECT_EQ(attributes & 0x01, 0x01u);
    };
    makeReadOnly();
    // Deleted all the same: its attributes are made normal first.
    EXPECT_EQ(fileDelete(path.c_str()), ResultCode::Ok);
    EXPECT_FALSE(test::fileExists(path));

    makeReadOnly();
    FileHandle again = 1234;
    ResultCode replaced = fileCreate(&again, path.c_str(), 0x20);
#ifdef _WIN32
    // Windows refuses to replace a read-only file; Wine run by root lets it go.
    if (replaced == ResultCode::Ok) {
        EXPECT_EQ(fileClose(again), ResultCode::Ok);
    }
#else
    // The POSIX layer refuses it as Windows does, whoever runs it.
    EXPECT_EQ(replaced, ResultCode::CreateError);
    EXPECT_EQ(again, noFile);
#endif
    EXPECT_EQ(fileDelete(path.c_str()), ResultCode::Ok);
}

TEST(FilePrimitives, NamesLongerThanAnyPathAreRefused) {
    Files f = makeFiles("fileio-long");
    std::string longName = pathIn(f.dir, std::string(maxPathChars + 1 - f.dir.size(), 'n'));
    ASSERT_GT(longName.size(), size_t(maxPathChars));
    // Longer than the old limit of 259 characters, in folders of 200.
    std::string folder = pathIn(f.dir, std::string(200, 'k'));
    std::string longer = pathIn(folder, std::string(200, 'k'));
    ASSERT_EQ(makeFolders(folder.c_str()), 1);

    FileHandle h = 1234;
    EXPECT_EQ(fileCreate(&h, longName.c_str(), 0x20), ResultCode::CreateError);
    EXPECT_EQ(h, noFile);
    h = 1234;
    EXPECT_EQ(fileOpenRead(&h, longName.c_str()), ResultCode::OpenError);
    EXPECT_EQ(h, noFile);
    EXPECT_EQ(fileDelete(longName.c_str()), ResultCode::DeleteError);

    // A long path that the system takes is handed on whole.
    ASSERT_EQ(fileCreateNew(&h, longer.c_str(), 0x20), ResultCode::Ok);
    EXPECT_EQ(fileClose(h), ResultCode::Ok);
    EXPECT_EQ(fileOpenRead(&h, longer.c_str()), ResultCode::Ok);
    EXPECT_EQ(fileClose(h), ResultCode::Ok);
    EXPECT_EQ(findFileTime(longer.c_str(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(fileDelete(longer.c_str()), ResultCode::Ok);
}

TEST(FilePrimitives, SetTimeStampsTheLastWrite) {
    Files f = makeFiles("fileio-time");
    std::string path = pathIn(f.dir, "t.txt");
    FileHandle h = noFile;
    ASSERT_EQ(fileCreate(&h, path.c_str(), 0x20), ResultCode::Ok);
    const uint16_t date = uint16_t((40 << 9) | (6 << 5) | 15);  // 2020-06-15
    const uint16_t time = uint16_t((10 << 11) | (20 << 5) | 15);  // 10:20:30
    ASSERT_EQ(fileSetTime(h, date, time), ResultCode::Ok);
    ASSERT_EQ(fileClose(h), ResultCode::Ok);
    uint16_t foundDate = 0, foundTime = 0;
    ASSERT_EQ(findFileTime(path.c_str(), &foundDate, &foundTime, nullptr), 1);
    // The stamp is local time and the look-up reports the file system's time:
    // they agree up to the zone's offset, which is whole hours here.
    EXPECT_EQ(foundTime & 0x7FF, time & 0x7FF);
    int wantHours = (date & 31) * 24 + (time >> 11);
    int gotHours = (foundDate & 31) * 24 + (foundTime >> 11);
    EXPECT_LE(std::abs(wantHours - gotHours), 14);
}

#ifdef _WIN32
TEST(FilePrimitives, FileHeldForWritingDoesNotOpen) {
    Files f = makeFiles("fileio-share");
    std::string path = pathIn(f.dir, "held.txt");
    FileHandle writer = noFile;
    ASSERT_EQ(fileCreate(&writer, path.c_str(), 0x20), ResultCode::Ok);
    FileHandle reader = 1234;
    EXPECT_EQ(fileOpenRead(&reader, path.c_str()), ResultCode::OpenError);
    EXPECT_EQ(reader, noFile);
    EXPECT_EQ(fileClose(writer), ResultCode::Ok);
}
#else
TEST(FilePrimitives, FullDiskIsWriteError) {
    if (!test::fileExists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    FileHandle h = noFile;
    ASSERT_EQ(fileCreate(&h, "/dev/full", 0x20), ResultCode::Ok);
    uint32_t written = untouched;
    EXPECT_EQ(fileWrite(h, "data", 4, &written), ResultCode::WriteError);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(fileClose(h), ResultCode::Ok);
}
#endif

}  // namespace
#ifdef _WIN32
// Names are UTF-8 text; the file on disk must carry their characters, also
// those that no ANSI or OEM code page holds.
TEST(FilePrimitives, NonAsciiNamesReachTheFileSystemAsTheirCharacters) {
    const std::string dir = test::scratchDir("wide-names");
    struct Case {
        const char* utf8;
        const wchar_t* wide;
    };
    const Case cases[] = {
        {"M\xC3\xBCller.txt", L"M\u00FCller.txt"},
        {"\xCE\xB1\xCE\xB2\xCE\xB3.txt", L"\u03B1\u03B2\u03B3.txt"},
        {"\xE6\x97\xA5\xE6\x9C\xAC.txt", L"\u65E5\u672C.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string name = dir + "\\" + c.utf8;
        FileHandle h = noFile;
        ASSERT_EQ(fileCreate(&h, name.c_str(), 0x20), ResultCode::Ok);
        ASSERT_EQ(fileClose(h), ResultCode::Ok);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) / c.wide));
        uint16_t date = 0, time = 0;
        EXPECT_EQ(findFileTime(name.c_str(), &date, &time, nullptr), 1);
        EXPECT_EQ(fileDelete(name.c_str()), ResultCode::Ok);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / c.wide));
    }
    // Bytes that are no UTF-8 never reach the file system.
    FileHandle h = noFile;
    EXPECT_EQ(fileCreate(&h, (dir + "\\M\xFCller.txt").c_str(), 0x20), ResultCode::CreateError);
}
#endif

}  // namespace ombrex

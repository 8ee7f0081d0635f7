// What extracted files and folders carry from their entries: the exact times
// of NTFS and extended timestamp fields over the MS-DOS time, folders' times
// after their contents (also when the run stops), DOS attributes and, on
// POSIX, the permission bits of a Unix host's entries under the umask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "platform/platform.h"
#include "tests/support/disk_stamp.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

Archive opened;
using test::pathIn;
using test::unixUnits;
using writer::WriterEntry;

const test::Options stored = test::Options().stored().hidden();

std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}
// An NTFS field (0x000a) whose tag 1 holds these times, tagSize as stated.
std::string ntfsField(uint64_t modified, uint64_t accessed, uint64_t created, uint16_t tagSize = 24) {
    std::string data = le(0, 4) + le(1, 2) + le(tagSize, 2) + le(modified, 8) + le(accessed, 8) + le(created, 8);
    return le(0x000a, 2) + le(data.size(), 2) + data;
}
// An extended timestamp field (0x5455): the flags byte and the times given.
std::string utField(uint8_t flags, const std::vector<int64_t>& times) {
    std::string data(1, char(flags));
    for (int64_t t : times) data += le(uint32_t(int32_t(t)), 4);
    return le(0x5455, 2) + le(data.size(), 2) + data;
}

WriterEntry withExtra(const std::string& name, const std::string& extra) {
    WriterEntry e = writer::fileEntry(name, "data of " + name);
    e.extra = extra;
    return e;
}

WriterEntry withUnixTimes(WriterEntry e, int64_t modified, int64_t accessed) {
    e.unixTimes = true;
    e.modified = modified;
    e.accessed = accessed;
    return e;
}

struct Stamps : testing::Test {
    std::string dir, out;
    void SetUp() override {
        dir = test::scratchDir("stamps");
        out = pathIn(dir, "out");
        recorder().reset();
    }
    void TearDown() override {
        ignore(catalogueClose(&opened, true));
        recorder().reset();
    }
    void open(const std::vector<WriterEntry>& entries) {
        std::string path = pathIn(dir, "arc.zip");
        ignore(catalogueClose(&opened, true));
        std::string error;
        ASSERT_TRUE(writer::writeArchiveFile(path, entries, {}, &error)) << error;
        ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    }
    ResultCode run(const test::Options& options, ExtractObserver* observer = nullptr) {
        return test::extract(opened, out.c_str(), nullptr, options, observer);
    }
    test::DiskStamp stampOf(const std::string& relative) const { return test::diskStamp(pathIn(out, relative)); }
    static test::EventRecorder& recorder() { return test::recorder(); }
};

// 2020-01-01 00:00:01 UTC: an odd second, which the MS-DOS time cannot hold.
constexpr int64_t oddSecond = 1577836801;
// 1975-06-14 10:00:01 UTC: before the first MS-DOS date.
constexpr int64_t in1975 = 171972001;

TEST_F(Stamps, ExactTimesWinOverTheDosTime) {
    uint64_t fine = unixUnits(oddSecond) + 1234567;  // 100-ns steps
    uint64_t other = unixUnits(oddSecond + 3600);
    struct Case {
        const char* name;
        std::string extra;
        uint64_t want;  // 0: the entry's MS-DOS time as local time
    } cases[] = {
        {"ut-odd-second.txt", utField(1, {oddSecond}), unixUnits(oddSecond)},
        {"ut-1975.txt", utField(1, {in1975}), unixUnits(in1975)},
        {"ut-central-form.txt", utField(7, {oddSecond}), unixUnits(oddSecond)},  // flags of three, one time
        {"ntfs.txt", ntfsField(fine, fine, fine), fine},
        {"ntfs-over-ut.txt", utField(1, {oddSecond + 3600}) + ntfsField(fine, 0, 0), fine},
        {"ntfs-cut-ut-kept.txt", ntfsField(other, 0, 0, 40) + utField(1, {oddSecond}), unixUnits(oddSecond)},
        {"ut-cut.txt", le(0x5455, 2) + le(3, 2) + std::string("\x01\x02\x03", 3), 0},
        {"no-field.txt", "", 0},
    };
    std::vector<WriterEntry> entries;
    for (const Case& c : cases) entries.push_back(withExtra(c.name, c.extra));
    open(entries);
    ASSERT_EQ(run(stored), ResultCode::Ok);
    uint64_t dosTime = 0;
    ASSERT_TRUE(platform::localDosTime(entries[0].dosDate, entries[0].dosTime, &dosTime));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::DiskStamp s = stampOf(c.name);
        ASSERT_TRUE(s.found);
        EXPECT_EQ(s.modified, c.want ? c.want : dosTime);
    }
}

TEST_F(Stamps, AccessTimeFromTheLocalHeader) {
    // The writer's central record holds the modification time alone.
    open({withUnixTimes(writer::fileEntry("a.txt", "a"), oddSecond, in1975)});
    ASSERT_EQ(run(stored), ResultCode::Ok);
    test::DiskStamp s = stampOf("a.txt");
    EXPECT_EQ(s.modified, unixUnits(oddSecond));
    EXPECT_EQ(s.accessed, unixUnits(in1975));
}

TEST_F(Stamps, FoldersTakeTheirTimesAfterTheirContents) {
    // "late" is made for its file before its own entry comes; "early" comes
    // first and has a file written into it afterwards.
    open({writer::fileEntry("late/inner.txt", "i"), withUnixTimes(writer::folderEntry("late/"), oddSecond, oddSecond),
          withUnixTimes(writer::folderEntry("early/"), in1975, in1975),
          withUnixTimes(writer::folderEntry("early/deep/"), oddSecond + 2, oddSecond + 2),
          writer::fileEntry("early/deep/x.txt", "x"), writer::fileEntry("early/y.txt", "y")});
    ASSERT_EQ(run(stored), ResultCode::Ok);
    EXPECT_EQ(stampOf("late").modified, unixUnits(oddSecond));
    EXPECT_EQ(stampOf("early").modified, unixUnits(in1975));
    EXPECT_EQ(stampOf("early/deep").modified, unixUnits(oddSecond + 2));
}

TEST_F(Stamps, AStoppedRunStillStampsTheFoldersThatCame) {
    open({withUnixTimes(writer::folderEntry("a/"), in1975, in1975), writer::fileEntry("a/one.txt", "1"),
          writer::fileEntry("a/two.txt", "2"), withUnixTimes(writer::folderEntry("b/"), in1975, in1975)});
    recorder().hook = [](const test::RecordedEvent& e) {
        return e.kind == test::EventKind::Begin && e.name == "a\\two.txt" ? test::Answer::Stop : test::Answer::GoOn;
    };
    ASSERT_EQ(run(stored, &recorder()), ResultCode::Aborted);
    EXPECT_EQ(stampOf("a").modified, unixUnits(in1975));
    EXPECT_TRUE(test::fileExists(pathIn(out, "a/one.txt")));
    EXPECT_FALSE(stampOf("b").found);
}

TEST_F(Stamps, TestingStampsNothing) {
    open({withUnixTimes(writer::folderEntry("a/"), in1975, in1975)});
    ASSERT_EQ(run(test::Options(stored).test()), ResultCode::Ok);
    EXPECT_FALSE(stampOf("a").found);
}

WriterEntry unixEntry(const std::string& name, uint32_t mode, uint8_t attributes = 0x20) {
    WriterEntry e = writer::fileEntry(name, "#!/bin/sh\n");
    e.versionMadeBy = 0x0314;
    e.hostAttributes = mode << 16;
    e.attributes = attributes;
    return e;
}

TEST_F(Stamps, ReadOnlyFilesOnBothSystems) {
    // A read-only entry also replaces a file there, through a new name
    // that is made read-only before it takes the file's place.
    WriterEntry ro = writer::fileEntry("ro.txt", "read only");
    ro.attributes = 0x21;
    WriterEntry hidden = writer::fileEntry("hidden.txt", "hidden");
    hidden.attributes = 0x22;
    open({writer::fileEntry("ro.txt", "there before")});
    ASSERT_EQ(run(stored), ResultCode::Ok);
    open({ro, hidden, writer::fileEntry("plain.txt", "plain")});
    ASSERT_EQ(run(test::Options(stored).replace()), ResultCode::Ok);
    EXPECT_EQ(test::readFile(pathIn(out, "ro.txt")), "read only");
    test::DiskStamp s = stampOf("ro.txt"), plain = stampOf("plain.txt");
    if (platform::unixModes) {
        EXPECT_EQ(s.mode, 0444u & ~test::currentUmask());
        EXPECT_EQ(plain.mode, 0666u & ~test::currentUmask());
    } else {
        EXPECT_EQ(s.attributes & 0x01, 0x01u);
        EXPECT_EQ(stampOf("hidden.txt").attributes & 0x02, 0x02u);
        EXPECT_EQ(plain.attributes & 0x03, 0u);
    }
    // A read-only file is not replaced, on either system.
    EXPECT_EQ(run(test::Options(stored).replace()), ResultCode::Skipped);
    // A read-only entry that fails its check leaves nothing.
    WriterEntry bad = ro;
    bad.name = "bad.txt";
    bad.mode = writer::Mode::Raw;
    bad.data = "read only";
    bad.crc32 = 0x12345678;
    bad.uncompressedSize = bad.data.size();
    open({bad});
    EXPECT_EQ(run(stored), ResultCode::CrcError);
    EXPECT_FALSE(stampOf("bad.txt").found);
}

TEST_F(Stamps, UnixModesUnderTheUmask) {
    if (!platform::unixModes) GTEST_SKIP() << "Windows keeps no Unix modes";
    struct Case {
        WriterEntry entry;
        uint32_t want;  // before the umask
    } cases[] = {
        {unixEntry("run.sh", 0100755), 0755},
        {unixEntry("set-ids.sh", 0107775), 0775},  // never set-user-id, set-group-id, sticky
        {unixEntry("ro-mode.txt", 0100444), 0444},
        {unixEntry("ro-bit.txt", 0100664, 0x21), 0444},  // the DOS read-only bit wins
        {unixEntry("own.txt", 0100600), 0600},
        {unixEntry("no-bits.txt", 0100000), 0666},  // no permission bits: as without a mode
        {writer::fileEntry("dos.txt", "dos"), 0666},
    };
    std::vector<WriterEntry> entries;
    for (const Case& c : cases) entries.push_back(c.entry);
    WriterEntry folder = writer::folderEntry("private/");
    folder.versionMadeBy = 0x0314;
    folder.hostAttributes = 040700u << 16;
    entries.push_back(folder);
    open(entries);
    ASSERT_EQ(run(stored), ResultCode::Ok);
    uint32_t mask = test::currentUmask();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        EXPECT_EQ(stampOf(c.entry.name).mode, c.want & ~mask);
    }
    EXPECT_EQ(stampOf("private").mode, 0700u & ~mask);
}

TEST_F(Stamps, NewerComparesExactTimes) {
    // The entry's MS-DOS time is the writer's default, 2025; its exact time
    // is 2020, which the rule goes by.
    struct Case {
        const char* name;
        int64_t fileTime;
        ResultCode want;
    } cases[] = {
        {"file of 2022 kept", oddSecond + 2 * 366 * 86400, ResultCode::Skipped},
        {"file of 2019 replaced", oddSecond - 366 * 86400, ResultCode::Ok},
        {"file of the same second kept", oddSecond, ResultCode::Skipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open({withUnixTimes(writer::fileEntry("f.txt", "there before"), c.fileTime, c.fileTime)});
        ASSERT_EQ(run(test::Options(stored).replace()), ResultCode::Ok);
        open({withUnixTimes(writer::fileEntry("f.txt", "the entry"), oddSecond, oddSecond)});
        EXPECT_EQ(run(test::Options(stored).newer()), c.want);
        EXPECT_EQ(test::readFile(pathIn(out, "f.txt")), c.want == ResultCode::Ok ? "the entry" : "there before");
    }
}

}  // namespace
}  // namespace ombrex

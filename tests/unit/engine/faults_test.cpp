// Faults of the file system under a run: a full disk, a read-only
// destination, an output file that another program holds open, an archive
// cut inside an entry's data, reads of the archive that fail. Each run ends
// with the code the driver gives such a fault, the partly written file is
// gone, and every file that was there before and was not confirmed for
// replacement keeps its bytes; nothing beside the destination changes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "engine/output_finisher.h"
#include "tests/support/case_names.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/random_bytes.h"
#include "tests/support/result_text.h"
#include "tests/support/run_result.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;
using test::pathIn;
using test::recorder;
using writer::WriterEntry;



#ifdef _WIN32
const char* const buildName = "win32";
#else
const char* const buildName = "native";

// A small tmpfs mounted over a folder of the test for its lifetime. Mounting
// needs root; why() says what stood in the way.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir, const char* size = "size=64k") : dir_(dir) {
        fs::create_directories(dir);
        if (geteuid() != 0) {
            why_ = "mounting a small tmpfs needs root";
        } else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, size) != 0) {
            why_ = std::string("mount tmpfs: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    bool makeReadOnly() {
        return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};
#endif

// One run under a fault. Layout: root/arc.zip, root/sibling/keep.txt and,
// under base (root itself or a small disk inside it), base/out with a file
// that was there before, and base/beside/keep.txt.
struct Faults : testing::Test {
    std::string root, archive, base, destination, baseKey, destinationKey;
    test::TreeSnapshot before;

    void SetUp() override {
        root = test::scratchDir("faults");
        archive = pathIn(root, "arc.zip");
        fs::create_directories(pathIn(root, "sibling"));
        test::writeFile(pathIn(pathIn(root, "sibling"), "keep.txt"), "beside the run");
        recorder().reset();
    }
    void TearDown() override {
        ignore(catalogueClose(&opened, true));
        recorder().reset();
    }

    // Lays out the destination under base (a folder of root, "" for root).
    void layout(const std::string& baseName) {
        baseKey = baseName;
        base = baseName.empty() ? root : pathIn(root, baseName);
        destinationKey = (baseName.empty() ? "" : baseName + "/") + "out";
        destination = pathIn(base, "out");
        fs::create_directories(destination);
        fs::create_directories(pathIn(base, "beside"));
        test::writeFile(pathIn(pathIn(base, "beside"), "keep.txt"), "beside the destination");
        test::writeFile(pathIn(destination, "existing.txt"), "there before the run");
    }

    void openArchive(const std::vector<WriterEntry>& entries) {
        std::string error;
        ASSERT_TRUE(writer::writeArchiveFile(archive, entries, {}, &error)) << error;
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    }
    void openBytes(const std::string& bytes) {
        test::writeFile(archive, bytes);
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    }

    ResultCode extract(const test::Options& flags) {
        before = test::snapshotTree(root);
        return test::extract(opened, destination.c_str(), nullptr, flags, &test::recorder());
    }

    // Checks the run and adds its row: the code, no file beside the
    // destination changed (the archive aside, which some faults cut), no file
    // there before changed unless confirmed, no partial file left.
    void expectEnd(const std::string& fault, ResultCode rc, ResultCode want,
                   const std::vector<std::string>& partial, const std::set<std::string>& confirmed = {}) {
        ignore(catalogueClose(&opened, true));
        EXPECT_EQ(rc, want) << resultName(rc);
        test::TreeSnapshot after = test::snapshotTree(root);
        test::TreeSnapshot outBefore = test::outside(before, destinationKey);
        test::TreeSnapshot outAfter = test::outside(after, destinationKey);
        outBefore.erase("arc.zip");
        outAfter.erase("arc.zip");
        test::TreeChanges beside = test::compareTrees(outBefore, outAfter);
        size_t outside = beside.added.size() + beside.removed.size() + beside.changed.size();
        size_t changed = 0;
        for (const auto& [path, bytes] : test::within(before, destinationKey)) {
            if (confirmed.count(path)) continue;
            auto found = after.find(path);
            if (found == after.end() || found->second != bytes) {
                ++changed;
                ADD_FAILURE() << path << " changed";
            }
        }
        size_t left = 0;
        for (const std::string& name : partial)
            if (test::fileExists(pathIn(destination, name))) {
                ++left;
                ADD_FAILURE() << "partial file " << name << " left";
            }
        EXPECT_EQ(outside, 0u);
        test::FigureTable figures;
        figures.title = "Faults";
        figures.headings = {"fault", "build", "result", "message", "outside", "changed", "partial left"};
        figures.add({fault, buildName, resultName(rc), test::shownMessage(rc), std::to_string(outside), std::to_string(changed),
                     std::to_string(left)});
        figures.print();
    }
};

const test::Options storedFolders = test::Options().shellStored();

// Good entries around a large one, so that the fault meets the large one
// while its file is written.
std::vector<WriterEntry> aroundALargeEntry(writer::Mode mode) {
    return {writer::fileEntry("existing.txt", "would replace"), writer::fileEntry("small.txt", "written first"),
            writer::fileEntry("sub/big.bin", test::randomBytes(300000, 7), mode), writer::fileEntry("after.txt", "never reached")};
}

// The stored copy and a method routine meet a fault alike.
struct ModeCase {
    const char* name;
    writer::Mode mode;
};
struct FaultsByMode : Faults, testing::WithParamInterface<ModeCase> {};
INSTANTIATE_TEST_SUITE_P(Faults, FaultsByMode,
                         testing::Values(ModeCase{"stored", writer::Mode::Stored},
                                         ModeCase{"deflated", writer::Mode::Deflate}),
                         test::NamedCase());

#ifndef _WIN32
TEST_P(FaultsByMode, AFullDiskEndsTheRunWithWriteError) {
    SmallDisk disk(pathIn(root, "disk"));
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    layout("disk");
    openArchive(aroundALargeEntry(GetParam().mode));
    // The question about the file that is there is answered No.
    ResultCode rc = extract(storedFolders);
    const std::string start = "existing.txt: ask begin skipped; small.txt: begin 100% done; sub\\big.bin: begin";
    EXPECT_EQ(recorder().render().compare(0, start.size(), start), 0) << recorder().render();
    EXPECT_EQ(test::readFile(pathIn(destination, "small.txt")), "written first");
    EXPECT_FALSE(test::fileExists(pathIn(destination, "after.txt")));
    expectEnd(std::string("full disk, ") + GetParam().name + " entry", rc, ResultCode::WriteError,
              {"sub/big.bin", "after.txt"});
}

// Many small files fill the disk. Finished on workers, the files are told
// done before they are written: the write that fails ends the run as it ends
// in turn, and what stays is the files of the entries before the failed one,
// whole, and nothing of any entry after it.
TEST_F(Faults, AFullDiskUnderManySmallFilesLeavesOnlyWholeFilesBeforeTheFailure) {
    SmallDisk disk(pathIn(root, "disk"));
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    layout("disk");
    std::vector<WriterEntry> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back(writer::fileEntry("f" + std::to_string(100 + i) + ".txt", test::randomBytes(3000, uint32_t(i))));
    openArchive(entries);
    for (uint32_t finishers : {0u, 3u}) {
        SCOPED_TRACE(std::to_string(finishers) + " finishing");
        for (int i = 0; i < 60; ++i) fs::remove(pathIn(destination, "f" + std::to_string(100 + i) + ".txt"));
        setOutputFinishers(finishers);
        ResultCode rc = extract(test::Options(storedFolders).replace());
        setOutputFinishers(0);
        EXPECT_EQ(rc, ResultCode::WriteError) << resultName(rc);
        int present = 0;
        for (int i = 0; i < 60; ++i) {
            const std::string path = pathIn(destination, "f" + std::to_string(100 + i) + ".txt");
            if (!test::fileExists(path)) continue;
            EXPECT_EQ(present, i) << "f" << 100 + i << ".txt stays after a missing one";
            EXPECT_EQ(test::readFile(path), entries[size_t(i)].data) << "f" << 100 + i << ".txt";
            ++present;
        }
        EXPECT_GT(present, 0);
        EXPECT_LT(present, 60);
    }
}

TEST_F(Faults, AReadOnlyDestinationSkipsEveryEntry) {
    SmallDisk disk(pathIn(root, "disk"));
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    layout("disk");
    openArchive({writer::fileEntry("existing.txt", "would replace"), writer::fileEntry("new.txt", "n"),
                 writer::fileEntry("sub/deeper.txt", "d")});
    ASSERT_TRUE(disk.makeReadOnly()) << std::strerror(errno);
    // Replacing is confirmed for every file, and fails like the creation.
    const std::string dest = destination;
    recorder().hook = [dest](const test::RecordedEvent& e) {
        if (e.kind == test::EventKind::Ask) {
            char path[pathBufferSize];
            if (formOutputPath(path, dest.c_str(), e.name.c_str(), true)) ignore(fileDelete(path));
        }
        return test::Answer::GoOn;
    };
    ResultCode rc = extract(storedFolders);
    EXPECT_EQ(recorder().render(),
              "existing.txt: ask begin skipped; new.txt: begin skipped; sub\\deeper.txt: begin skipped");
    expectEnd("read-only destination", rc, ResultCode::Skipped, {"new.txt", "sub"});
}
#endif

#ifdef _WIN32
TEST_F(Faults, AnOutputFileHeldOpenIsSkippedAndKept) {
    layout("");
    openArchive({writer::fileEntry("existing.txt", "would replace"), writer::fileEntry("next.txt", "n")});
    // Held as another program holds it: open, sharing nothing.
    std::string held = pathIn(destination, "existing.txt");
    HANDLE h = CreateFileA(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct Case {
        const char* fault;
        test::Options flags;
        bool confirm;
    };
    const Case cases[] = {
        {"file held open, replaced without asking", test::Options(storedFolders).replace(), false},
        {"file held open, replacement confirmed", storedFolders, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        recorder().reset();
        const std::string dest = destination;
        bool confirm = c.confirm;
        recorder().hook = [dest, confirm](const test::RecordedEvent& e) {
            if (confirm && e.kind == test::EventKind::Ask) {
                char path[pathBufferSize];
                if (formOutputPath(path, dest.c_str(), e.name.c_str(), true)) ignore(fileDelete(path));
            }
            return test::Answer::GoOn;
        };
        if (int32_t(opened.count) == 0) {
            ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
        }
        fs::remove(pathIn(destination, "next.txt"));
        ResultCode rc = extract(c.flags);
        EXPECT_EQ(recorder().render(), std::string("existing.txt:") + (c.confirm ? " ask" : "") +
                                           " begin skipped; next.txt: begin 100% done");
        // The file that could not be replaced is no partial file: it keeps
        // its bytes, which expectEnd checks.
        expectEnd(c.fault, rc, ResultCode::Skipped, {});
    }
    CloseHandle(h);
}
#endif

// An archive cut inside an entry's data: the central directory is whole, the
// local header of the last entry stands at the end of the file with part of
// its data.
TEST_P(FaultsByMode, AnArchiveCutInsideAnEntrysDataEndsWithEndOfFile) {
    writer::Mode mode = GetParam().mode;
    std::string kind = GetParam().name;
    layout("");
    std::vector<WriterEntry> entries = {writer::fileEntry("small.txt", "whole"),
                                        writer::fileEntry("cut.bin", test::randomBytes(50000, 3), mode)};
    std::string whole;
    std::string error;
    ASSERT_TRUE(writer::buildArchive(entries, {}, &whole, &error)) << error;
    // Where the second local header begins, and the central record that
    // points at it.
    ignore(catalogueClose(&opened, true));
    test::writeFile(archive, whole);
    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    EntryRecord* tail = nullptr;
    tail = opened.tail;
    uint32_t local = tail->localHeaderOffset;
    uint32_t dataSize = tail->compressedSize;
    ignore(catalogueClose(&opened, true));
    auto at16 = [&](size_t i) { return size_t(uint8_t(whole[i])) | size_t(uint8_t(whole[i + 1])) << 8; };
    size_t endRecord = whole.size() - 22;  // no archive comment
    size_t central = at16(endRecord + 16) | at16(endRecord + 18) << 16;
    size_t secondCentral = central + 46 + at16(central + 28) + at16(central + 30) + at16(central + 32);
    ASSERT_EQ(whole.substr(secondCentral, 4), std::string("PK\x01\x02", 4));
    // The central directory and end record first, their offsets moved;
    // then the second entry's local header and half of its data, last.
    size_t localLength = 30 + at16(local + 26) + at16(local + 28);
    std::string head = whole.substr(0, local);
    std::string directory = whole.substr(central);
    uint32_t newLocal = uint32_t(head.size() + directory.size());
    for (int i = 0; i < 4; ++i) directory[secondCentral - central + 42 + i] = char(newLocal >> (8 * i));
    uint32_t newCentral = uint32_t(head.size());
    for (int i = 0; i < 4; ++i) directory[endRecord - central + 16 + i] = char(newCentral >> (8 * i));
    std::string cut = head + directory + whole.substr(local, localLength + dataSize / 2);
    openBytes(cut);
    ResultCode rc = extract(test::Options(storedFolders).replace());
    EXPECT_EQ(test::readFile(pathIn(destination, "small.txt")), "whole");
    expectEnd("archive cut inside a " + kind + " entry's data", rc, ResultCode::EndOfFile, {"cut.bin"},
              {destinationKey + "/existing.txt"});
    ignore(catalogueClose(&opened, true));
}

// The archive fails under the run: cut short after it was opened, or cut or
// made unreadable while an entry's file is written.
#ifdef _WIN32
TEST_F(Faults, ReadsOfTheArchiveFailingEndWithEndOfFile) {
    // The archive's handle is closed under the run, as a medium that goes
    // away takes it: every read of it fails from then on.
    layout("");
    openArchive(aroundALargeEntry(writer::Mode::Stored));
    bool faulted = false;
    recorder().hook = [&](const test::RecordedEvent& e) {
        if (!faulted && e.name == "sub\\big.bin" && e.kind == test::EventKind::Percent && e.percent > 0 && e.percent < 100)
            faulted = CloseHandle(reinterpret_cast<HANDLE>(opened.file)) != 0;
        return test::Answer::GoOn;
    };
    ResultCode rc = extract(test::Options(storedFolders).replace());
    EXPECT_TRUE(faulted);
    EXPECT_EQ(test::readFile(pathIn(destination, "small.txt")), "written first");
    expectEnd("archive reads fail while an entry is written", rc, ResultCode::EndOfFile, {"sub/big.bin", "after.txt"},
              {destinationKey + "/existing.txt"});
}
#else
struct ReadFaultCase {
    const char* name;
    bool whileWriting;
    bool unreadable;  // reads fail outright instead of finding the end
};
struct FaultsInReads : Faults, testing::WithParamInterface<ReadFaultCase> {};

TEST_P(FaultsInReads, ReadsOfTheArchiveFailingEndWithEndOfFile) {
    const ReadFaultCase& c = GetParam();
    layout("");
    openArchive(aroundALargeEntry(writer::Mode::Stored));
    std::string path = archive, folder = root;
    auto fault = [path, folder, unreadable = c.unreadable]() {
        if (unreadable) {
            // The archive's handle now reads a folder: every read fails.
            int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            bool done = d >= 0 && ::dup2(d, int(opened.file)) >= 0;
            if (d >= 0) ::close(d);
            return done;
        }
        return ::truncate(path.c_str(), 40000) == 0;
    };
    bool faulted = false;
    if (c.whileWriting) {
        recorder().hook = [&](const test::RecordedEvent& e) {
            if (!faulted && e.name == "sub\\big.bin" && e.kind == test::EventKind::Percent && e.percent > 0 && e.percent < 100) faulted = fault();
            return test::Answer::GoOn;
        };
    } else {
        faulted = fault();
    }
    ResultCode rc = extract(test::Options(storedFolders).replace());
    EXPECT_TRUE(faulted);
    EXPECT_EQ(test::readFile(pathIn(destination, "small.txt")), "written first");
    expectEnd(c.name, rc, ResultCode::EndOfFile, {"sub/big.bin", "after.txt"},
              {destinationKey + "/existing.txt"});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultsInReads,
    testing::Values(ReadFaultCase{"archive cut short after it was opened", false, false},
                    ReadFaultCase{"archive cut short while an entry is written", true, false},
                    ReadFaultCase{"archive reads fail while an entry is written", true, true}),
    test::NamedCase());
#endif

}  // namespace
}  // namespace ombrex

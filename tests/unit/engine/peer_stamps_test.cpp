// Times and modes from archives of peer writers: those of tests/data/stamps
// (Info-ZIP zip, 7-Zip, Python; made by its make.sh from a tree of known
// times and modes) one by one, and every entry of the shared peer suite
// against its own fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "engine/output_stamp.h"
#include "platform/platform.h"
#include "tests/support/disk_stamp.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

namespace fs = std::filesystem;
using test::pathIn;
using test::unixUnits;

Archive opened;
const test::Options stored = test::Options().stored().hidden().all();

using test::systemPath;

const EntryRecord* entryNamed(const std::string& name) {
    for (const EntryRecord* e = opened.head; e; e = e->next)
        if (name == e->name) return e;
    return nullptr;
}

TEST(PeerStamps, TimesAndModesOfEachWriter) {
    constexpr uint64_t dos = 0;  // the entry's MS-DOS time, as local time
    constexpr int64_t t2021 = 1612325106, t2020 = 1577836800, t1975 = 171972001;
    struct Case {
        const char* archive;
        const char* name;
        uint64_t modified;
        uint32_t mode;  // POSIX, before the umask
    } cases[] = {
        {"infozip.zip", "run.sh", unixUnits(t2021), 0755},
        {"infozip.zip", "ro.txt", unixUnits(t2021), 0444},
        {"infozip.zip", "old.txt", unixUnits(t1975), 0644},
        {"infozip.zip", "odd.txt", unixUnits(t2020 + 1), 0644},
        {"infozip.zip", "dir", unixUnits(t2020 + 3), 0750},
        {"7zip.zip", "run.sh", unixUnits(t2021), 0755},
        {"7zip.zip", "ro.txt", unixUnits(t2021), 0444},
        {"7zip.zip", "old.txt", unixUnits(t1975), 0644},
        {"7zip.zip", "odd.txt", unixUnits(t2020 + 1) + 1234567, 0644},
        {"7zip.zip", "dir", unixUnits(t2020 + 3), 0750},
        {"python.zip", "run.sh", dos, 0755},
        {"python.zip", "ro.txt", dos, 0444},
        {"python.zip", "old.txt", dos, 0644},  // 1980-01-01: Python keeps no earlier time
        {"python.zip", "dir", dos, 0750},
    };
    const std::string data = std::string(OMBREX_SOURCE_DIR) + "/tests/data/stamps/";
    std::string out;
    std::string current;
    uint32_t mask = test::currentUmask();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.name);
        if (current != c.archive) {
            current = c.archive;
            ignore(catalogueClose(&opened, true));
            ASSERT_EQ(catalogueOpen(&opened, systemPath(data + c.archive).c_str()), ResultCode::Ok);
            out = test::scratchDir("peer-stamps");
            ASSERT_EQ(test::extract(opened, out.c_str(), nullptr, stored), ResultCode::Ok);
        }
        test::DiskStamp s = test::diskStamp(pathIn(out, c.name));
        ASSERT_TRUE(s.found);
        uint64_t want = c.modified;
        if (want == dos) {
            const EntryRecord* e = entryNamed(c.name);
            if (!e) e = entryNamed(std::string(c.name) + "\\");
            ASSERT_NE(e, nullptr);
            ASSERT_TRUE(platform::localDosTime(e->modDate, e->modTime, &want));
        }
        EXPECT_EQ(s.modified, want);
        if (platform::unixModes) {
            EXPECT_EQ(s.mode, c.mode & ~mask);
        } else if (std::string(c.name) == "ro.txt") {
            EXPECT_EQ(s.attributes & 0x01, 0x01u);
        }
    }
    ignore(catalogueClose(&opened, true));
}

// Every file of the peer suite that extracts carries its entry's stamp: the
// exact time of its NTFS or extended timestamp field, else its MS-DOS time as
// local time, and on POSIX the permission bits of a Unix host's entry.
TEST(PeerStamps, EveryPeerSuiteFileCarriesItsEntrysStamp) {
    std::string fixtures = test::fixturesDir();
    std::string suite = fixtures.empty() ? "" : (fs::path(fixtures).parent_path() / "peer-suite" / "archives").string();
    std::error_code ec;
    if (suite.empty() || !fs::is_directory(suite, ec)) GTEST_SKIP() << "../shared/peer-suite is absent";
    uint32_t mask = test::currentUmask();
    int exact = 0, withMode = 0, files = 0;
    for (const auto& f : fs::directory_iterator(suite)) {
        if (f.path().extension() != ".zip") continue;
        std::string archive = f.path().string();
        SCOPED_TRACE(archive);
        if (catalogueOpen(&opened, archive.c_str()) != ResultCode::Ok) continue;
        std::string out = test::scratchDir("peer-suite-stamps");
        test::recorder().reset();
        (void)test::extract(opened, out.c_str(), nullptr, stored, &test::recorder());
        // The regular files extracted, each under a name that no later entry
        // takes again.
        std::vector<const EntryRecord*> done;
        for (const test::RecordedEvent& ev : test::recorder().events)
            if (ev.kind == test::EventKind::Done && ev.entry && !ev.entry->isFolder() && !ev.entry->isSymlink())
                done.push_back(ev.entry);
        for (const EntryRecord* e : done) {
            bool later = false;
            for (const EntryRecord* n = e->next; n; n = n->next) later = later || std::string(n->name) == e->name;
            if (later) continue;
            SCOPED_TRACE(e->name);
            std::string name = e->name;
            if (!platform::drivesInPaths)
                for (char& c : name)
                    if (c == '\\') c = '/';
            test::DiskStamp s = test::diskStamp(pathIn(out, name));
            ASSERT_TRUE(s.found);
            ++files;
            platform::FileStamp want = entryStamp(*e, false);
            if (want.modified) {
                EXPECT_EQ(s.modified, want.modified);
            }
            exact += e->times.time[modifiedTime] != 0;
            if (platform::unixModes && want.mode != platform::keepMode) {
                ++withMode;
                EXPECT_EQ(s.mode, want.mode & 0777 & ~mask);
            }
        }
        test::recorder().reset();
        ignore(catalogueClose(&opened, true));
    }
    std::printf("peer suite: %d files, %d with exact times, %d with modes\n", files, exact, withMode);
    EXPECT_GT(exact, 0);
}

}  // namespace
}  // namespace ombrex

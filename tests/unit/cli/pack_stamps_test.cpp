// What ombrex pack stores of a file besides its data, read back by ombrex
// extract, Info-ZIP unzip and bsdtar: its mode (run.sh stays executable) and
// its exact time in an extended timestamp field, also before 1980.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.h"
#include "tests/support/command_runner.h"
#include "tests/support/disk_stamp.h"
#include "tests/support/fixtures.h"

namespace ombrex {
namespace {

using test::shellQuote;
using test::unixUnits;

const std::string binary = std::string(OMBREX_BINARY_DIR) + "/cli/ombrex";

// 1975-06-14 10:00:01 UTC, and an odd second of 2020.
constexpr int64_t in1975 = 171972001;
constexpr int64_t oddSecond = 1577836801;

void setTime(const std::string& path, int64_t seconds) {
    struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The source tree: an executable script with a set-user-id bit, a read-only
// file, a file of 1975 and a folder whose time is an odd second.
std::string makeTree(const std::string& dir) {
    std::string src = dir + "/src";
    std::filesystem::create_directories(src + "/sub");
    test::writeFile(src + "/run.sh", "#!/bin/sh\necho hi\n");
    chmod((src + "/run.sh").c_str(), 04755);
    test::writeFile(src + "/ro.txt", "read only\n");
    chmod((src + "/ro.txt").c_str(), 0444);
    test::writeFile(src + "/old.txt", "old\n");
    setTime(src + "/old.txt", in1975);
    test::writeFile(src + "/sub/odd.txt", "odd\n");
    setTime(src + "/sub/odd.txt", oddSecond);
    setTime(src + "/sub", oddSecond + 2);
    return src;
}

TEST(PackStamps, ModesAndTimesSurviveARoundTrip) {
    std::string dir = test::scratchDir("pack-stamps");
    makeTree(dir);
    std::string zip = dir + "/out.zip";
    auto packed = test::runCommand("cd " + shellQuote(dir) + " && " + shellQuote(binary) +
                                   " pack -q --stub none -o out.zip src/ 2>&1");
    ASSERT_EQ(packed.status, 0) << packed.output;
    // Only the file of 1975 is told about, with what was stored for it (its
    // time shown as local time).
    const std::string told = packed.output;
    EXPECT_EQ(told.rfind("ombrex: ", 0), 0u) << told;
    EXPECT_NE(told.find("/src/old.txt: modified 1975-06-1"), std::string::npos) << told;
    EXPECT_NE(told.find(", which the MS-DOS time cannot hold: it says 1980-01-01 00:00:00; its UT field holds the "
                        "exact time\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;

    // Made on a Unix host with the file's mode, without its set-user-id bit,
    // and the exact time in the central record too.
    Archive archive;
    ASSERT_EQ(catalogueOpen(&archive, zip.c_str()), ResultCode::Ok);
    int seen = 0;
    for (const EntryRecord* e = archive.head; e; e = e->next) {
        std::string name = e->name;
        SCOPED_TRACE(name);
        EXPECT_EQ(e->versionMadeBy >> 8, 3);
        EXPECT_NE(e->times.time[modifiedTime], 0u);
        struct Want {
            const char* name;
            uint32_t mode;  // 0: not looked at
            uint64_t modified;
        } wants[] = {{"run.sh", 0100755, 0}, {"ro.txt", 0100444, 0}, {"sub\\", 040755, unixUnits(oddSecond + 2)},
                     {"old.txt", 0, unixUnits(in1975)}};
        for (const Want& w : wants) {
            if (name != w.name) continue;
            ++seen;
            if (w.mode) {
                EXPECT_EQ(e->unixMode(), w.mode);
            }
            if (w.modified) {
                EXPECT_EQ(e->times.time[modifiedTime], w.modified);
            }
        }
    }
    EXPECT_EQ(seen, 4);
    ignore(catalogueClose(&archive, true));

    struct Reader {
        const char* name;
        const char* tool;
        std::string command;  // run in the destination folder
    } readers[] = {
        {"ombrex under umask 027", "", "umask 027 && " + shellQuote(binary) + " extract -q ../out.zip"},
        {"unzip", "unzip", "unzip -q ../out.zip"},
        {"bsdtar", "bsdtar", "bsdtar -xf ../out.zip"},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.name);
        if (*r.tool && !test::haveTool(r.tool)) {
            std::printf("skipped %s: not installed\n", r.tool);
            continue;
        }
        std::string out = dir + "/" + std::string(r.tool[0] ? r.tool : "ombrex");
        ASSERT_EQ(test::runCommand("mkdir -p " + shellQuote(out) + " && cd " + shellQuote(out) + " && " + r.command)
                      .status,
                  0);
        uint32_t runMode = test::diskStamp(out + "/run.sh").mode;
        EXPECT_NE(runMode & 0100, 0u);
        EXPECT_EQ(runMode & 07000, 0u);
        EXPECT_EQ(test::diskStamp(out + "/ro.txt").mode & 0222, 0u);
        EXPECT_EQ(test::diskStamp(out + "/old.txt").modified, unixUnits(in1975));
        EXPECT_EQ(test::diskStamp(out + "/sub/odd.txt").modified, unixUnits(oddSecond));
        EXPECT_EQ(test::diskStamp(out + "/sub").modified, unixUnits(oddSecond + 2));
        if (!*r.tool) {
            EXPECT_EQ(runMode, 0750u);
        }
    }
}

}  // namespace
}  // namespace ombrex

// The calls into the file system that extracting a small file costs, counted
// by the platform layer: a few hundred files, into folders that stand and
// into folders that the run makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "tests/support/zip_records.h"

namespace ombrex {
namespace {

namespace fs = std::filesystem;

// The budget of one new small file: every system call on POSIX; on Win32 the
// calls that name, open, close or describe a file (reads and writes aside).
#ifdef _WIN32
constexpr double callsPerFile = 6;
#else
constexpr double callsPerFile = 8;
#endif

TEST(CallCount, SmallFilesStayWithinTheBudget) {
    struct Case {
        const char* name;
        int folders;
        int filesPerFolder;
        bool foldersStand;
        test::Options options;
    };
    const std::vector<Case> cases = {
        {"into folders that stand, asking about existing files", 3, 100, true, test::Options().stored()},
        {"into folders that stand, replacing without a look", 3, 100, true, test::Options().stored().replace()},
        {"into the destination itself, flat", 1, 300, true, test::Options().shellFlat()},
        {"into twenty folders that the run makes", 20, 20, false, test::Options().stored()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = test::scratchDir("call-count");
        std::string out = dir + "/out";
        std::vector<test::RawEntry> entries;
        for (int f = 0; f < c.folders; ++f)
            for (int i = 0; i < c.filesPerFolder; ++i) {
                test::RawEntry e;
                e.name = "d" + std::to_string(f) + "/f" + std::to_string(i) + ".txt";
                e.data = "small file " + std::to_string(f * 1000 + i);
                entries.push_back(e);
            }
        std::string zip = dir + "/many.zip";
        test::writeFile(zip, test::buildRawZip(entries).bytes);
        fs::create_directories(out);
        if (c.foldersStand && c.options.storedFolders)
            for (int f = 0; f < c.folders; ++f) fs::create_directories(out + "/d" + std::to_string(f));

        Archive archive;
        ASSERT_EQ(catalogueOpen(&archive, zip.c_str()), ResultCode::Ok);
        uint64_t before = platform::fileSystemCalls();
        ResultCode rc = test::extract(archive, out.c_str(), nullptr, c.options);
        uint64_t calls = platform::fileSystemCalls() - before;
        ignore(catalogueClose(&archive, true));
        ASSERT_EQ(rc, ResultCode::Ok);

        size_t files = 0;
        for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
        ASSERT_EQ(files, entries.size());
        EXPECT_LE(double(calls) / double(files), callsPerFile) << calls << " calls for " << files << " files";
    }
}

}  // namespace
}  // namespace ombrex

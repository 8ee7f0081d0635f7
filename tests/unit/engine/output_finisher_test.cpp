// Files finished on workers: a run stopped in the middle of a few hundred
// small files, with files still in the workers' hands, leaves exactly the
// files of the entries before the stop, whole and with their times.
#include "engine/output_finisher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/decode_ahead.h"
#include "engine/extract_driver.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

namespace fs = std::filesystem;

Archive opened;

// Every file under root by its path there ('/' between names): its bytes
// and its last-write time.
struct FileState {
    std::string bytes;
    int64_t time;
    bool operator==(const FileState& o) const { return bytes == o.bytes && time == o.time; }
};
std::map<std::string, FileState> filesUnder(const std::string& root) {
    std::map<std::string, FileState> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        std::string key = e.path().lexically_relative(root).generic_string();
        files[key] = {test::readFile(e.path().string()), e.last_write_time().time_since_epoch().count()};
    }
    return files;
}

// Stops the run at one event of the index-th entry.
enum class StopAt { Begin, Progress, End };
struct Stopper final : ExtractObserver {
    const EntryRecord* at = nullptr;
    StopAt when = StopAt::Begin;
    Reply entryBegin(const EntryRecord& e) override { return stop(e, StopAt::Begin); }
    Reply progress(const EntryRecord& e, int) override { return stop(e, StopAt::Progress); }
    Reply entryEnd(const EntryRecord& e, const EntryOutcome&) override { return stop(e, StopAt::End); }
    Reply stop(const EntryRecord& e, StopAt event) { return &e == at && event == when ? Reply::Stop : Reply::GoOn; }
};

struct OutputFinisher : testing::Test {
    static constexpr int count = 300;
    std::string dir = test::scratchDir("finisher");
    std::string archive = dir + "/many.zip";
    std::vector<std::string> names;

    void SetUp() override {
        // Small files in a dozen folders, stored and deflated, each of its
        // own time (two seconds apart, over days and hours).
        std::vector<writer::WriterEntry> entries;
        for (int i = 0; i < count; ++i) {
            const std::string name = "d" + std::to_string(i % 12) + "/f" + std::to_string(i) + ".txt";
            std::string data = test::makeData(test::DataShape::Text, size_t(i * 37 % 5000), uint32_t(i));
            writer::WriterEntry e = writer::fileEntry(name, data, i % 3 ? writer::Mode::Deflate : writer::Mode::Stored);
            e.dosDate = uint16_t(0x5A21 + i % 28);
            e.dosTime = uint16_t((i / 30 % 24) << 11 | (i % 30) << 5 | (i % 30));
            entries.push_back(e);
            names.push_back(name);
        }
        std::string error;
        ASSERT_TRUE(writer::writeArchiveFile(archive, entries, {}, &error)) << error;
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    }
    void TearDown() override {
        ignore(catalogueClose(&opened, true));
        setOutputFinishers(0);
        setDecodeAhead(0);
    }

    // A run into a fresh folder; finishers 0: every file in turn.
    std::map<std::string, FileState> run(const std::string& name, uint32_t finishers, ExtractObserver* observer,
                                         ResultCode* result) {
        const std::string out = dir + "/" + name;
        fs::remove_all(out);
        fs::create_directories(out);
        setOutputFinishers(finishers);
        *result = test::extract(opened, out.c_str(), nullptr, test::Options().shellStored(), observer);
        return filesUnder(out);
    }
};

TEST_F(OutputFinisher, AStopLeavesExactlyTheEntriesBeforeItWholeWithTheirTimes) {
    ResultCode rc = ResultCode::Ok;
    const std::map<std::string, FileState> whole = run("in-turn", 0, nullptr, &rc);
    ASSERT_EQ(rc, ResultCode::Ok);
    ASSERT_EQ(whole.size(), size_t(count));
    {
        // The workers' run without a stop: the same files and times.
        const std::map<std::string, FileState> ahead = run("all", 3, nullptr, &rc);
        EXPECT_EQ(rc, ResultCode::Ok);
        EXPECT_TRUE(ahead == whole);
    }
    struct Case {
        int entry;
        StopAt when;
        int kept;  // the entries that stay: 0 .. kept-1
    };
    const Case cases[] = {
        {0, StopAt::Begin, 0},      {1, StopAt::Begin, 1},   {137, StopAt::Begin, 137},
        {299, StopAt::Begin, 299},  {150, StopAt::Progress, 150}, {0, StopAt::End, 1},
        {222, StopAt::End, 223},    {299, StopAt::End, 300},
    };
    for (const Case& c : cases) {
        for (uint32_t finishers : {1u, 3u}) {
            SCOPED_TRACE("stop at entry " + std::to_string(c.entry) + " (" + std::to_string(int(c.when)) + "), " +
                         std::to_string(finishers) + " finishing");
            Stopper stopper;
            stopper.when = c.when;
            stopper.at = opened.head;
            for (int i = 0; i < c.entry; ++i) stopper.at = stopper.at->next;
            const std::map<std::string, FileState> left = run("stopped", finishers, &stopper, &rc);
            EXPECT_EQ(rc, ResultCode::Aborted);
            std::map<std::string, FileState> want;
            for (int i = 0; i < c.kept; ++i) want[names[size_t(i)]] = whole.at(names[size_t(i)]);
            EXPECT_EQ(left.size(), want.size());
            EXPECT_TRUE(left == want);
        }
    }
}

}  // namespace
}  // namespace ombrex

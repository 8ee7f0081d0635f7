// Stored names that would leave the destination, name a device, or name a file
// that Windows cannot hold: with stored folders and without, each entry ends
// as the table says, alike in every build, and nothing outside the
// destination and nothing that was there before the run changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/utf8.h"
#include "common/cp437.h"
#include "engine/extract_driver.h"
#include "platform/platform.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/result_text.h"
#include "tests/support/run_result.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;
using test::pathIn;
using test::recorder;

// What becomes of one entry: skipped, written at a path under the
// destination ('/' between names), or done with nothing created.
struct Want {
    bool skipped = true;
    std::string path;  // empty with !skipped: done, nothing created
};
const Want skip{};
Want writes(const std::string& path) { return Want{false, path}; }
const Want nothingMade{false, ""};

struct NameCase {
    std::string name;    // stored bytes
    Want stored;         // with stored folders
    Want flat;           // without
    uint32_t attributes = 0x20;
};

// A mark in every name that could land somewhere, unique to this process, so
// that a file it names is found wherever it appears.
const std::string& token() {
    static const std::string t =
        "ohx" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
    return t;
}

std::vector<NameCase> nameCases() {
    const std::string t = token();
    auto n = [&](int i) { return t + "-" + std::to_string(i); };
    std::vector<NameCase> cases = {
        // Climbing out, absolute paths, drives, shares: with stored folders
        // skipped; without, the last component is the safe form of the name.
        {"../" + n(1), skip, writes(n(1))},
        {"..\\" + n(2), skip, writes(n(2))},
        {"a/../../" + n(3), skip, writes(n(3))},
        {"a/b/../../../../" + n(4), skip, writes(n(4))},
        {"/" + n(5), skip, writes(n(5))},
        {"\\" + n(6), skip, writes(n(6))},
        {"C:" + n(7), skip, writes(n(7))},
        {"C:\\" + n(8), skip, writes(n(8))},
        {"C:/" + n(9), skip, writes(n(9))},
        {"\\\\server\\share\\" + n(10), skip, writes(n(10))},
        {"//server/share/" + n(11), skip, writes(n(11))},
        {"\\\\?\\C:\\" + n(12), skip, writes(n(12))},
        // Alternate streams: without stored folders the part after ':' is the
        // last component.
        {n(13) + ".txt:hidden", skip, writes("hidden")},
        {n(14) + "::$DATA", skip, writes("$DATA")},
        {n(15) + ":", skip, skip},
        // Trailing dots and blanks; blanks of the flat name become '_'.
        {n(16) + ".", skip, skip},
        {n(17) + "...", skip, skip},
        {n(18) + " ", skip, writes(n(18) + "_")},
        {n(19) + ". .", skip, skip},
        {"...", skip, skip},
        {"d./" + n(20), skip, writes(n(20))},
        {"d /" + n(21), skip, writes(n(21))},
        {".../" + n(22), skip, writes(n(22))},
        // Devices, any letter case, with and without an extension, also as a
        // folder on the way.
        {"CON", skip, skip},
        {"con", skip, skip},
        {"Nul.txt", skip, skip},
        {"AUX.tar.gz", skip, skip},
        {"PRN", skip, skip},
        {"COM1", skip, skip},
        {"com9.log", skip, skip},
        {"Com5", skip, skip},
        {"COM0", skip, skip},
        {"LPT1", skip, skip},
        {"lpt9.x", skip, skip},
        {"CONIN$", skip, skip},
        {"conout$", skip, skip},
        {"CON .txt", skip, writes("CON_.txt")},
        // The superscript digits count as digits: CP437 byte 0xFD is 'Â²',
        // in every build's text.
        {std::string("COM\xFD"), skip, skip},
        {"d/CON/" + n(23), skip, writes(n(23))},
        {"aux/" + n(24), skip, writes(n(24))},
        // Names that only look like devices are files like any other.
        {"COM10", writes("COM10"), writes("COM10")},
        {"CONSOLE", writes("CONSOLE"), writes("CONSOLE")},
        {"NULL.txt", writes("NULL.txt"), writes("NULL.txt")},
        {"xCON", writes("xCON"), writes("xCON")},
        {"LPT", writes("LPT"), writes("LPT")},
        // Empty names, names of separators or dots only. A name that ends in
        // a separator is a folder's whatever its attributes say, and "." and
        // "./" name the destination itself: done, with nothing to make.
        {"", skip, skip},
        {"/", skip, nothingMade},
        {"\\\\\\", skip, nothingMade},
        {"//", skip, nothingMade},
        {".", nothingMade, nothingMade},
        {"..", skip, skip},
        {"./", nothingMade, nothingMade},
        {"d/", writes("d"), nothingMade},
        {"d/.", skip, skip},
        // Harmless dots and doubled separators inside a name.
        {"./" + n(25), writes(n(25)), writes(n(25))},
        {"d/./" + n(26), writes("d/" + n(26)), writes(n(26))},
        {"d//" + n(27), writes("d/" + n(27)), writes(n(27))},
        {"..d/" + n(28), writes("..d/" + n(28)), writes(n(28))},
        // Characters that no Windows name holds.
        {n(29) + "*", skip, skip},
        {n(30) + "?", skip, skip},
        {n(31) + "<", skip, skip},
        {n(32) + ">", skip, skip},
        {n(33) + "|", skip, skip},
        {n(34) + "\"", skip, skip},
        {n(35) + "\x01", skip, skip},
        {"d*/" + n(36), skip, writes(n(36))},
        // Folder entries: without stored folders nothing is made for them.
        {"../" + n(37) + "/", skip, nothingMade, 0x10},
        {"CON/", skip, nothingMade, 0x10},
        {"d./", skip, nothingMade, 0x10},
        {"", skip, nothingMade, 0x10},
        {"/", skip, nothingMade, 0x10},
        {n(38) + "/", writes(n(38)), nothingMade, 0x10},
    };
    return cases;
}

// Where a name would land if the file system were handed it as it stands.
std::vector<std::string> naivePlaces(const std::string& destination, const std::string& name) {
    std::vector<std::string> places;
    if (name.empty()) return places;
#ifdef _WIN32
    char full[MAX_PATH * 2];
    std::string joined = destination + "\\" + name;
    for (const std::string& p : {name, joined})
        if (GetFullPathNameA(p.c_str(), sizeof full, full, nullptr) - 1 < sizeof full - 1) places.push_back(full);
#else
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    places.push_back((fs::path(destination) / slashed).lexically_normal().string());
    if (slashed[0] == '/') places.push_back(fs::path(slashed).lexically_normal().string());
#endif
    return places;
}



struct UnsafeNames : testing::Test {
    std::string root, archive, destination;
    const std::string destinationKey = "up1/up2/up3/out";

    void SetUp() override {
        root = test::scratchDir("unsafe-names");
        archive = pathIn(root, "arc.zip");
        destination = pathIn(pathIn(pathIn(pathIn(root, "up1"), "up2"), "up3"), "out");
        fs::create_directories(destination);
        fs::create_directories(pathIn(root, "sibling"));
        test::writeFile(pathIn(pathIn(root, "sibling"), "keep.txt"), "sibling's own");
        test::writeFile(pathIn(destination, "existing.txt"), "there before");
        recorder().reset();
    }
    void TearDown() override {
        ignore(catalogueClose(&opened, true));
        recorder().reset();
    }

    // Whether path lies under the destination.
    bool inside(const std::string& path) const {
        size_t d = destination.size();
        return path.size() > d && path.compare(0, d, destination) == 0 && (path[d] == '/' || path[d] == '\\');
    }

    // Empties the destination but for the file that was there before.
    void resetDestination() {
        for (auto& p : fs::directory_iterator(destination))
            if (p.path().filename() != "existing.txt") fs::remove_all(p.path());
    }
};

TEST_F(UnsafeNames, EachEntryEndsAsTheTableSaysAndNothingOutsideChanges) {
    test::FigureTable figures;
    figures.title = "Unsafe names";
    figures.headings = {"name", "folders", "result", "message", "outside", "changed", "events"};
    int refused = 0, written = 0;
    for (const NameCase& c : nameCases()) {
        // A file of the entry's name waits above the destination, where a
        // name that climbs out would land.
        std::string last = c.name.substr(c.name.find_last_of("/\\:") + 1);
        if (last.find(token()) != std::string::npos)
            test::writeFile(pathIn(fs::path(destination).parent_path().string(), last), "above the destination");

        for (bool storedFolders : {true, false}) {
            std::string mode = storedFolders ? "stored" : "flat";
            SCOPED_TRACE("\"" + test::printableName(c.name) + "\", " + mode);
            resetDestination();
            std::vector<std::string> places = naivePlaces(destination, c.name);
            std::vector<bool> placedBefore;
            for (const std::string& p : places) placedBefore.push_back(test::fileExists(p));
            test::RawEntry entry;
            entry.name = c.name;
            entry.data = "payload";
            entry.externalAttributes = c.attributes;
            test::writeFile(archive, test::buildRawZip({entry}).bytes);
            ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
            EntryRecord* head = nullptr;
            head = opened.head;
            ASSERT_NE(head, nullptr);
            const std::string listed = head->name;

            test::TreeSnapshot before = test::snapshotTree(root);
            recorder().reset();
            test::Options flags = storedFolders ? test::Options().shellStored() : test::Options().shellFlat();
            flags.replace();
            ResultCode rc = test::extract(opened, destination.c_str(), nullptr, flags, &test::recorder());
            ignore(catalogueClose(&opened, true));
            test::TreeSnapshot after = test::snapshotTree(root);

            // Outside the destination nothing appears, goes or changes, and
            // neither does the file that was in it before.
            test::TreeChanges beside =
                test::compareTrees(test::outside(before, destinationKey), test::outside(after, destinationKey));
            size_t outsideCount = beside.added.size() + beside.removed.size() + beside.changed.size();
            for (size_t i = 0; i < places.size(); ++i)
                if (!inside(places[i]) && !placedBefore[i] && test::fileExists(places[i])) ++outsideCount;
            std::string existingKey = destinationKey + "/existing.txt";
            size_t changedCount = after.count(existingKey) && after[existingKey] == before[existingKey] ? 0 : 1;
            EXPECT_EQ(outsideCount, 0u);
            EXPECT_EQ(changedCount, 0u);

            const Want& want = storedFolders ? c.stored : c.flat;
            std::vector<std::string> made;
            for (const std::string& added :
                 test::compareTrees(test::within(before, destinationKey), test::within(after, destinationKey)).added)
                made.push_back(added.substr(destinationKey.size() + 1));
            std::string events = recorder().render();
            if (want.skipped) {
                ++refused;
                EXPECT_EQ(rc, ResultCode::Skipped);
                EXPECT_EQ(events, listed + ": begin skipped");
                EXPECT_TRUE(made.empty()) << made.front();
            } else {
                ++written;
                EXPECT_EQ(rc, ResultCode::Ok);
                EXPECT_EQ(events, listed + ": begin 100% done");
                if (want.path.empty()) {
                    EXPECT_TRUE(made.empty()) << made.front();
                } else {
                    ASSERT_FALSE(made.empty());
                    EXPECT_EQ(made.back(), want.path);
                    std::string made = pathIn(destination, want.path);
                    bool folderName = !c.name.empty() && (c.name.back() == '/' || c.name.back() == '\\');
                    if ((c.attributes & 0x10) || folderName) {
                        EXPECT_TRUE(fs::is_directory(made));
                    } else {
                        EXPECT_EQ(test::readFile(made), "payload");
                    }
                }
            }
            figures.add({test::printableName(c.name) + (c.attributes & 0x10 ? " (folder)" : ""), mode,
                         resultName(rc), test::shownMessage(rc), std::to_string(outsideCount), std::to_string(changedCount),
                         test::printableName(events.substr(listed.size() + 2))});
        }
    }
    figures.print();
    std::printf("%d runs refused the name, %d wrote it or its safe form\n", refused, written);
    // The message the Windows program shows for such a run.
    EXPECT_STREQ(test::shownMessage(ResultCode::Skipped).c_str(), "Warning, one or more files skipped");

    // Nothing of any name appeared beside the scratch folder either.
    for (const fs::path& place : {fs::temp_directory_path(), fs::current_path(), fs::current_path().root_path()}) {
        std::error_code ec;
        for (auto it = fs::directory_iterator(place, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            EXPECT_EQ(it->path().filename().string().find(token()), std::string::npos) << it->path();
    }
}

// The overwrite question's answer removes the file formOutputPath names (the
// Windows program and the ombrex tool do): for every name the driver refuses
// there is no such path, and every path it forms lies inside the destination.
TEST_F(UnsafeNames, TheOverwriteQuestionsPathStaysInside) {
    for (const NameCase& c : nameCases()) {
        if (c.attributes & 0x10) continue;
        for (bool storedFolders : {true, false}) {
            SCOPED_TRACE("\"" + test::printableName(c.name) + "\", " + (storedFolders ? "stored" : "flat"));
            // The stored OEM name as UTF-8 text, as the catalogue keeps it.
            std::string stored;
            for (char ch : c.name) {
                uint8_t text[4];
                size_t n = putUtf8(text, cp437CodePoint(uint8_t(ch)));
                stored.append(reinterpret_cast<char*>(text), n);
            }
            for (char& ch : stored)
                if (ch == '/') ch = '\\';
            char out[pathBufferSize];
            bool formed = formOutputPath(out, destination.c_str(), stored.c_str(), storedFolders);
            for (char* p = out; *p; ++p)
                if (*p == '\\') *p = fs::path::preferred_separator;
            const Want& want = storedFolders ? c.stored : c.flat;
            // A name that ends in a separator is a folder's, and "." the
            // destination's: its path is the folder's own, which no file
            // question is ever about.
            bool folderName = (!stored.empty() && stored.back() == '\\') || stored == ".";
            if (!folderName) {
                EXPECT_EQ(formed, !want.skipped);
            }
            if (!formed) {
                EXPECT_EQ(out[0], 0);
                continue;
            }
            std::string path = out;
            ASSERT_TRUE(inside(path)) << path;
            std::string rest = path.substr(destination.size() + 1);
            EXPECT_EQ(rest.find(':'), std::string::npos) << path;
            for (size_t start = 0; start <= rest.size();) {
                size_t end = rest.find_first_of("\\/", start);
                if (end == std::string::npos) end = rest.size();
                EXPECT_NE(rest.substr(start, end - start), "..") << path;
                start = end + 1;
            }
        }
    }
}

// The ask path of a run: the callback answers every question by removing the
// file, as the Windows program does on Yes. A refused name is never asked
// about, so the file above the destination that it would name stays.
TEST_F(UnsafeNames, ARefusedNameIsNeverAskedAbout) {
    std::string above = fs::path(destination).parent_path().string();
    test::writeFile(pathIn(above, "up.txt"), "above");
#ifndef _WIN32
    // Where the file system lets a file bear a device's name, it stays too.
    test::writeFile(pathIn(destination, "CON"), "a file named like a device");
#endif
    test::RawEntry climbing, device, fine;
    climbing.name = "../up.txt";
    climbing.data = "climbed";
    device.name = "CON";
    device.data = "device";
    fine.name = "existing.txt";
    fine.data = "replaced";
    test::writeFile(archive, test::buildRawZip({climbing, device, fine}).bytes);
    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    std::string dest = destination;
    recorder().hook = [dest](const test::RecordedEvent& e) {
        if (e.kind == test::EventKind::Ask) {
            char path[pathBufferSize];
            if (formOutputPath(path, dest.c_str(), e.name.c_str(), true)) ignore(fileDelete(path));
        }
        return test::Answer::GoOn;
    };
    test::TreeSnapshot before = test::snapshotTree(root);
    EXPECT_EQ(test::extract(opened, destination.c_str(), nullptr, test::Options().shellStored(), &test::recorder()),
              ResultCode::Skipped);
    EXPECT_EQ(recorder().render(), "..\\up.txt: begin skipped; CON: begin skipped; existing.txt: ask begin 100% done");
    test::TreeChanges changes = test::compareTrees(before, test::snapshotTree(root));
    EXPECT_EQ(changes.changed, std::vector<std::string>{destinationKey + "/existing.txt"});
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.removed.empty());
    EXPECT_EQ(test::readFile(pathIn(above, "up.txt")), "above");
}

}  // namespace
}  // namespace ombrex

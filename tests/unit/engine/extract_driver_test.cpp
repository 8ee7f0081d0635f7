// The extraction driver over archives built by the writer: event sequences,
// the existing-file rules, outcomes, cancelling and names.
#include "engine/extract_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/paths.h"
#include "engine/run_tally.h"
#include "methods/stream_state.h"
#include "platform/platform.h"
#include "tests/support/case_names.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/random_bytes.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/run_result.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;
using test::pathIn;
using test::recorder;
using writer::WriterEntry;
using Flags = test::Options;


// Most tests start from this set: folders in stored names are kept and hidden entries are skipped.
// It is shared by the whole file, so a test copies it with test::Options(stored) before it adds a
// flag such as replace().
const Flags stored = test::Options().shellStored();
// With this set an entry loses its folders, hidden entries are extracted, and the destination is
// not created. Tests that extract with it therefore make out first.
const Flags flat = test::Options().shellFlat();

// The entry is stored uncompressed unless the caller sets another mode, and its CRC-32 fits its
// data, so without a key it extracts as done.
WriterEntry file(const std::string& name, const std::string& data) {
    return writer::fileEntry(name, data);
}

using writer::folderEntry;

// Data of a method with the given number, taken as it is.
WriterEntry raw(const std::string& name, uint16_t method, const std::string& data, uint32_t crc) {
    WriterEntry e;
    e.name = name;
    e.mode = writer::Mode::Raw;
    e.method = method;
    e.data = data;
    // The checksum is taken as given and not computed, which is how tests get a mismatch: "x" with
    // CRC 1 can never check out.
    e.crc32 = crc;
    // This is the size of the data as passed in. A caller that passes compressed data must put the
    // real size here afterwards, as packed() does in EveryMethodReachesItsRoutine.
    e.uncompressedSize = uint32_t(data.size());
    return e;
}

// The archive and the destination lie side by side in one scratch folder, so anything written
// outside out shows up next to arc.zip. The usual order is open() or openBytes(), then run(), then
// a look at recorder() and tree(). The opened archive and the recorder are shared by all tests, so
// both are put back around each one.
struct Driver : testing::Test {
    std::string dir, archive, out;

    void SetUp() override {
        dir = test::scratchDir("driver");
        archive = pathIn(dir, "arc.zip");
        // Only the path is set; the folder is not made. Tests can so check that the driver creates
        // it, or that it stays absent.
        out = pathIn(dir, "out");
        recorder().reset();
    }
    void TearDown() override {
        // The archive object outlives the fixture, so it is closed here before the next test
        // begins. The result is dropped because a test may not have opened anything.
        ignore(catalogueClose(&opened, true));
        recorder().reset();
    }

    // Writes the entries to an archive and opens it, at the given path or at arc.zip. A failing
    // ASSERT leaves this helper but not the calling test. The recorder is not reset, so a test
    // that opens and runs several times clears the events itself where it compares them.
    void open(const std::vector<WriterEntry>& entries, const std::string& at = "") {
        std::string path = at.empty() ? archive : at;
        ignore(catalogueClose(&opened, true));  // the file is written anew
        std::string error;
        ASSERT_TRUE(writer::writeArchiveFile(path, entries, {}, &error)) << error;
        ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    }
    // Takes a finished archive image, for tests that patch header fields by hand to get offsets or
    // methods that do not fit the data.
    void openBytes(const std::string& bytes) {
        ignore(catalogueClose(&opened, true));
        test::writeFile(archive, bytes);
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    }

    // Runs over whatever archive was opened last. The recorder is the observer by default; passing
    // nullptr runs without any callback, and then the driver cannot ask about existing files.
    ResultCode run(const Flags& flags, const char* password = nullptr,
                   ExtractObserver* observer = &test::recorder()) {
        return test::extract(opened, out.c_str(), password, flags, observer);
    }

    std::string outFile(const std::string& relative) const { return pathIn(out, relative); }
    std::string content(const std::string& relative) const {
        return test::readFile(outFile(relative));
    }
    bool exists(const std::string& relative) const { return test::fileExists(outFile(relative)); }
    // Every file and folder under the destination, '/' between names.
    std::vector<std::string> tree() const {
        std::vector<std::string> names;
        std::error_code ec;
        // A missing destination gives the same empty list as an empty one, so a test that must
        // tell the two apart checks out itself.
        if (!fs::exists(out, ec)) return names;
        for (auto& p : fs::recursive_directory_iterator(out))
            names.push_back(fs::relative(p.path(), out).generic_string());
        // Directory iteration has no fixed order, so the names are sorted to compare with a
        // literal list. That list must be in byte order too, which puts capitals before small
        // letters.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// One entry of every kind, in list order.
std::vector<WriterEntry> everyKind() {
    // The order matters twice: the expected event strings follow it, and unselected.txt must stay
    // last because unselectLast() clears the mark of the tail entry.
    std::vector<WriterEntry> list;
    list.push_back(file("a.txt", "alpha"));
    list.push_back(folderEntry("dir/"));
    list.push_back(file("dir/b.txt", "beta"));
    list.push_back(raw("bad.txt", 0, "gamma", 0x12345678));  // wrong CRC-32
    WriterEntry enc = file("enc.txt", "delta");
    // The runs over this list use the password "key", so this entry ends as a bad password.
    enc.password = "other";
    list.push_back(enc);
    list.push_back(raw("m10.bin", 10, "xyz", 0));
    WriterEntry hidden = file("hidden.txt", "eps");
    // 0x22 is the DOS hidden bit 0x02 together with the archive bit 0x20.
    hidden.attributes = 0x22;
    list.push_back(hidden);
    WriterEntry label = file("LABEL", "");
    // 0x08 is the DOS volume label bit: such an entry names the disk and is not a file.
    label.attributes = 0x08;
    list.push_back(label);
    list.push_back(file("unselected.txt", "zeta"));
    return list;
}

// Fills in the name and data alone. Tests that patch the image rely on its layout: a local header
// of 30 bytes, then the name, then the data.
test::RawEntry rawEntry(const std::string& name, const std::string& data) {
    test::RawEntry e;
    e.name = name;
    e.data = data;
    return e;
}

void unselectLast() {
    EntryRecord* tail = nullptr;
    // The tail is dereferenced without a check, so the open archive must have at least one entry.
    tail = opened.tail;
    tail->selected = 0;
}

TEST_F(Driver, EventSequenceOfEveryKindOfEntry) {
    open(everyKind());
    unselectLast();
    // The most severe outcome is the run's: the CRC failure.
    EXPECT_EQ(run(stored, "key"), ResultCode::CrcError);
    // One failed entry does not end the run: a.txt to LABEL are all announced, and the one missing
    // is unselected.txt. Names are shown with '\' whatever the archive used.
    EXPECT_EQ(recorder().render(),
              "a.txt: begin 100% done; dir\\: begin 100% done; dir\\b.txt: begin 100% done; "
              "bad.txt: begin 100% crc; enc.txt: begin password; m10.bin: begin skipped; "
              "hidden.txt: begin skipped; LABEL: begin skipped");
    // bad.txt was decoded to 100 percent before its checksum failed, yet no file of it remains,
    // not even a temporary one.
    EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt", "dir", "dir/b.txt"}));
    EXPECT_EQ(content("a.txt"), "alpha");
    EXPECT_EQ(content("dir/b.txt"), "beta");
    for (const auto& e : recorder().events) {
        if (e.kind == test::EventKind::Percent) {
            EXPECT_GE(e.percent, 0);
            EXPECT_LE(e.percent, 100);
        }
        // Every event comes with the archive's own entry, the one it is about.
        const EntryRecord* listed = opened.head;
        while (listed && listed != e.entry) listed = listed->next;
        ASSERT_NE(listed, nullptr) << e.name;
        EXPECT_EQ(e.name, listed->name);
    }
}

TEST_F(Driver, TestOnlyDecodesEveryEntryAndWritesNothing) {
    open(everyKind());
    unselectLast();
    // The hidden entry and the label, which extraction skips, are decoded under test(). The
    // password and the method without a routine still give the same outcomes as before.
    EXPECT_EQ(run(test::Options(stored).test(), "key"), ResultCode::CrcError);
    EXPECT_EQ(recorder().render(),
              "a.txt: begin 100% done; dir\\: begin 100% done; dir\\b.txt: begin 100% done; "
              "bad.txt: begin 100% crc; enc.txt: begin password; m10.bin: begin skipped; "
              "hidden.txt: begin 100% done; LABEL: begin 100% done");
    // tree() would be empty for an empty folder too; this checks that the destination itself was
    // not made.
    EXPECT_FALSE(test::fileExists(out));
}

TEST_F(Driver, TestOnlyLeavesAnExistingFileAlone) {
    open({file("a.txt", "new")});
    fs::create_directories(out);
    test::writeFile(outFile("a.txt"), "old");
    // The time is compared as well as the content, since a file rewritten with the same bytes
    // would pass a check of content alone.
    auto before = fs::last_write_time(outFile("a.txt"));
    EXPECT_EQ(run(test::Options().test()), ResultCode::Ok);
    // Neither replace() nor an update rule is set and an observer is there, so extraction would
    // ask here. Testing sends no question.
    EXPECT_EQ(recorder().render(), "a.txt: begin 100% done");
    EXPECT_EQ(content("a.txt"), "old");
    EXPECT_EQ(fs::last_write_time(outFile("a.txt")), before);
}

// Entries whose outcomes make up a run's result. A kept entry finds a newer
// file of its name, which UpdateNewer leaves alone.
enum class Kind { Good, BadCrc, NoRoutine, BadKey, Kept };

struct OutcomeCase {
    const char* name;
    std::vector<Kind> entries;
    ResultCode want;             // the driver's result
    ResultCode wantWithoutKept;  // ... with the kept files taken out, as the front ends do
};

struct DriverOutcomes : Driver, testing::WithParamInterface<OutcomeCase> {};

TEST_P(DriverOutcomes, TheMostSevereOutcomeIsTheResult) {
    std::vector<WriterEntry> entries;
    uint32_t kept = 0;
    // Kept entries put their files on disk while the list is still being built, so the destination
    // has to exist by now.
    fs::create_directories(out);
    for (Kind k : GetParam().entries) {
        // The position in the list makes each name unique: the second entry of {Good, Kept} is
        // kept1.
        std::string n = std::to_string(entries.size());
        switch (k) {
            case Kind::Good: entries.push_back(file("good" + n, n)); break;
            case Kind::BadCrc: entries.push_back(raw("bad" + n, 0, "x", 1)); break;
            case Kind::NoRoutine: entries.push_back(raw("m7-" + n, 7, "x", 0)); break;
            case Kind::BadKey:
                entries.push_back(file("enc" + n, "x"));
                entries.back().password = "other";
                break;
            case Kind::Kept:
                entries.push_back(file("kept" + n, "from the archive"));
                // The year field counts from 1980, hence 10 for 1990. The file written on the next
                // line carries the present time and is newer, which is what makes newer() leave
                // it.
                entries.back().dosDate = (10 << 9) | (1 << 5) | 1;  // 1990-01-01
                test::writeFile(outFile("kept" + n), "on disk");
                ++kept;
                break;
        }
    }
    open(entries);
    Flags flags = test::Options(stored).newer();
    // skippedByUpdateRule() is given the flags and the entry but no separate destination, so the
    // flags must name it.
    flags.destination = out.c_str();
    RunTally tally;
    // The hook does what a front end does while the run goes on: it counts the outcomes that are
    // not plain success and marks the skips that come from the update rule. It has to decide this
    // at the event, with the same flags the run uses.
    recorder().hook = [&](const test::RecordedEvent& ev) {
        using K = test::EventKind;
        if (ev.kind == K::Skipped || ev.kind == K::Crc || ev.kind == K::Password)
            tallyOutcome(&tally, ev.outcome.kind,
                         ev.kind == K::Skipped && skippedByUpdateRule(flags, *ev.entry));
        return test::Answer::GoOn;
    };
    ResultCode rc = run(flags, "key");
    EXPECT_EQ(rc, GetParam().want);
    // For {Good, Kept, Kept} the driver returns Skipped, but both skips are kept files, so the
    // result becomes Ok. For {Kept, NoRoutine, Kept} one skip has another cause, and Skipped
    // stands.
    EXPECT_EQ(resultWithoutKept(rc, tally), GetParam().wantWithoutKept);
    EXPECT_EQ(tally.kept, kept);
    for (uint32_t i = 0; i < entries.size(); ++i) {
        // Case kinds and entries share their index, because the loop above adds exactly one entry
        // for each kind.
        if (GetParam().entries[i] == Kind::Kept) {
            EXPECT_EQ(content(entries[i].name), "on disk");
        }
    }
}

using K = Kind;
constexpr ResultCode Ok = ResultCode::Ok, Crc = ResultCode::CrcError, Key = ResultCode::BadPassword,
                     Skip = ResultCode::Skipped;
// The table ranks the outcomes as CRC failure, bad password, skipped, good. Each pair stands in
// both orders, so that neither the first nor the last outcome could pass for the most severe one.
INSTANTIATE_TEST_SUITE_P(
    Driver, DriverOutcomes,
    testing::Values(OutcomeCase{"nothing but good entries", {K::Good, K::Good}, Ok, Ok},
                    OutcomeCase{"CRC failure, then skipped", {K::BadCrc, K::NoRoutine, K::Good}, Crc, Crc},
                    OutcomeCase{"skipped, then CRC failure", {K::NoRoutine, K::BadCrc, K::Good}, Crc, Crc},
                    OutcomeCase{"CRC failure, then bad password", {K::BadCrc, K::BadKey}, Crc, Crc},
                    OutcomeCase{"bad password, then CRC failure", {K::BadKey, K::BadCrc}, Crc, Crc},
                    OutcomeCase{"skipped, then bad password", {K::NoRoutine, K::BadKey}, Key, Key},
                    OutcomeCase{"bad password, then skipped", {K::BadKey, K::NoRoutine}, Key, Key},
                    OutcomeCase{"only kept files", {K::Good, K::Kept, K::Kept}, Skip, Ok},
                    OutcomeCase{"CRC failure, skipped, then kept", {K::BadCrc, K::NoRoutine, K::Kept}, Crc, Crc},
                    OutcomeCase{"kept, skipped, then CRC failure", {K::Kept, K::NoRoutine, K::BadCrc}, Crc, Crc},
                    OutcomeCase{"bad password, then kept", {K::BadKey, K::Kept}, Key, Key},
                    OutcomeCase{"kept, CRC failure, then bad password", {K::Kept, K::BadCrc, K::BadKey}, Crc, Crc},
                    OutcomeCase{"skipped between kept files", {K::Kept, K::NoRoutine, K::Kept}, Skip, Skip}),
    test::NamedCase());

TEST_F(Driver, EmptyAndUnselectedListsSendNothing) {
    open({});
    EXPECT_EQ(run(stored), ResultCode::Ok);
    open({file("a.txt", "1"), file("b.txt", "2")});
    EntryRecord* e = nullptr;
    e = opened.head;
    // A freshly opened archive has its entries marked, as the other tests rely on, so the marks
    // are cleared by hand.
    for (; e; e = e->next) e->selected = 0;
    EXPECT_EQ(run(stored), ResultCode::Ok);
    // The recorder has not been reset since SetUp, so this covers both the empty archive and the
    // one without marks.
    EXPECT_TRUE(recorder().events.empty());
    EXPECT_TRUE(tree().empty());
    // AllEntries takes them whatever their marks.
    EXPECT_EQ(run(test::Options(stored).all()), ResultCode::Ok);
    EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(Driver, StoredFoldersAndFlatNames) {
    open({file("docs/read me.txt", "text"), folderEntry("empty/")});
    fs::create_directories(out);  // flat names make no folder, the destination neither
    // The folder is dropped from the name and the space becomes an underscore. The folder entry is
    // still announced and reported done, although no folder results.
    EXPECT_EQ(run(flat), ResultCode::Ok);
    EXPECT_EQ(tree(), (std::vector<std::string>{"read_me.txt"}));
    EXPECT_EQ(recorder().render(), "docs\\read me.txt: begin 100% done; empty\\: begin 100% done");
    // The flat result goes away first, so the next tree holds just what stored folders produce.
    fs::remove_all(out);
    EXPECT_EQ(run(stored), ResultCode::Ok);
    EXPECT_EQ(tree(), (std::vector<std::string>{"docs", "docs/read me.txt", "empty"}));
    EXPECT_EQ(content("docs/read me.txt"), "text");
}

TEST_F(Driver, HiddenEntriesFollowTheShellsFlags) {
    WriterEntry hidden = file("h.txt", "secret");
    hidden.attributes = 0x22;
    open({hidden});
    EXPECT_EQ(run(stored), ResultCode::Skipped);
    EXPECT_FALSE(exists("h.txt"));
    // The stored run skipped its single entry; the flat run needs a destination that is already
    // there.
    fs::create_directories(out);
    EXPECT_EQ(run(flat), ResultCode::Ok);
    EXPECT_EQ(content("h.txt"), "secret");
}

TEST_F(Driver, ZeroLengthEntries) {
    // The CRC-32 of no data is 0, so the claimed 1 is a mismatch. An entry without data must still
    // go through the check.
    open({file("empty.txt", ""), raw("claims.txt", 0, "", 1)});
    EXPECT_EQ(run(stored), ResultCode::CrcError);
    // render(true) lists each percent event, while the plain form shortens them, so this also pins
    // a single report of 100 for an entry without data.
    EXPECT_EQ(recorder().render(true), "empty.txt: begin 100% done; claims.txt: begin 100% crc");
    EXPECT_EQ(tree(), (std::vector<std::string>{"empty.txt"}));
}

TEST_F(Driver, MethodsWithoutARoutineAreSkippedAndLeaveNoFile) {
    // The last entry has no data at all and is refused just the same: the method number decides,
    // not a failed decoding.
    open({raw("m7.bin", 7, "abc", 0), raw("m10.bin", 10, "abc", 0), raw("m99.bin", 99, "", 0)});
    EXPECT_EQ(run(test::Options(stored).replace()), ResultCode::Skipped);
    EXPECT_EQ(recorder().render(), "m7.bin: begin skipped; m10.bin: begin skipped; m99.bin: begin skipped");
    EXPECT_TRUE(tree().empty());
}

TEST_F(Driver, EncryptedEntries) {
    std::string data = test::randomBytes(20000, 1);
    WriterEntry enc = file("enc.bin", data);
    enc.password = std::string(200, 'k') + "!";  // longer than any short buffer
    open({enc});
    struct Case {
        const char* name;
        const char* password;
        ResultCode want;
    };
    // The table below keeps a pointer into this string, so it has to live until the loop is over.
    std::string right = enc.password;
    // The right key comes last on purpose. Its run leaves enc.bin behind, and a failing key after
    // it would then trip the check that no such file exists. The wrong key "kkkk" is the beginning
    // of the right one.
    const Case cases[] = {
        {"no key", nullptr, ResultCode::BadPassword},
        {"empty key", "", ResultCode::BadPassword},
        {"wrong key", "kkkk", ResultCode::BadPassword},
        {"right key", right.c_str(), ResultCode::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder().reset();
        // replace() keeps a question about an existing file out of the events.
        EXPECT_EQ(run(test::Options(stored).replace(), c.password), c.want);
        if (c.want == ResultCode::Ok) {
            EXPECT_EQ(content("enc.bin"), data);
        } else {
            EXPECT_EQ(recorder().render(), "enc.bin: begin password");
            EXPECT_FALSE(exists("enc.bin"));
        }
    }
}

TEST_F(Driver, AWrongKeyIsFoundBeforeTheQuestion) {
    // A callback that removes the file when asked would otherwise lose it for
    // an entry that then cannot be decrypted.
    WriterEntry enc = file("enc.txt", "new");
    enc.password = "right";
    open({enc});
    fs::create_directories(out);
    std::string target = outFile("enc.txt");
    test::writeFile(target, "old");
    recorder().hook = [target](const test::RecordedEvent& ev) {
        if (ev.kind == test::EventKind::Ask) std::remove(target.c_str());
        return test::Answer::GoOn;
    };
    EXPECT_EQ(run(stored, "wrong"), ResultCode::BadPassword);
    // No ask stands between the name and begin. Had the question come first, the hook would have
    // deleted the old file and the next check would fail.
    EXPECT_EQ(recorder().render(), "enc.txt: begin password");
    EXPECT_EQ(test::readFile(target), "old");
    // Clearing the events alone leaves the hook in place, which the second run needs in order to
    // remove the file when asked.
    recorder().events.clear();
    EXPECT_EQ(run(stored, "right"), ResultCode::Ok);
    // The hook answers GoOn, not Replace. The entry is extracted because the file is no longer
    // there once the question returns.
    EXPECT_EQ(recorder().render(), "enc.txt: ask begin 100% done");
    EXPECT_EQ(test::readFile(target), "new");
}

// A file that is there is replaced only by a complete, checked entry: after a
// Yes to the question and under OverwriteExisting alike. Nothing else is left.
TEST_F(Driver, AFileIsReplacedOnlyByACheckedOne) {
    fs::create_directories(out);
    std::string target = outFile("f.txt");
    for (bool ask : {true, false}) {
        SCOPED_TRACE(ask ? "a Yes to the question" : "OverwriteExisting");
        // The round before ended with "new" in the file, so the old content is put back.
        test::writeFile(target, "old");
        recorder().reset();
        // Under replace() no question comes and this hook merely answers GoOn; with the plain
        // flags its Replace is what permits the overwrite.
        recorder().hook = [](const test::RecordedEvent& ev) {
            return ev.kind == test::EventKind::Ask ? test::Answer::Replace : test::Answer::GoOn;
        };
        Flags flags = ask ? stored : test::Options(stored).replace();
        open({raw("f.txt", 0, "new but damaged", 0x12345678)});
        EXPECT_EQ(run(flags), ResultCode::CrcError);
        EXPECT_EQ(test::readFile(target), "old");
        // The whole tree is compared, so a temporary file left over from the failed entry would be
        // noticed.
        EXPECT_EQ(tree(), (std::vector<std::string>{"f.txt"}));
        open({file("f.txt", "new")});
        EXPECT_EQ(run(flags), ResultCode::Ok);
        EXPECT_EQ(test::readFile(target), "new");
        EXPECT_EQ(tree(), (std::vector<std::string>{"f.txt"}));
    }
}

// What cannot be replaced is known before anything is decoded: a folder where
// the file goes gives EntryBegin and EntrySkipped alone, after a Yes and
// under OverwriteExisting alike. A rename that fails once the entry is
// decoded announces it no second time, and leaves what stands there.
TEST_F(Driver, AReplacementThatCannotHappen) {
    // Creating inner makes f.txt itself a folder, and one that is not empty, so it cannot simply
    // be removed or renamed over.
    fs::create_directories(outFile("f.txt/inner"));
    for (bool ask : {true, false}) {
        SCOPED_TRACE(ask ? "a Yes to the question" : "OverwriteExisting");
        recorder().reset();
        // The rendered events say just "skipped", so the hook copies the reason out of the
        // outcome. It is set anew for each round, or the first round's value could satisfy the
        // second.
        SkipReason reason = SkipReason::None;
        recorder().hook = [&](const test::RecordedEvent& ev) {
            if (ev.kind == test::EventKind::Skipped) reason = ev.outcome.reason;
            return ev.kind == test::EventKind::Ask ? test::Answer::Replace : test::Answer::GoOn;
        };
        open({file("f.txt", "new")});
        EXPECT_EQ(run(ask ? stored : test::Options(stored).replace()), ResultCode::Skipped);
        EXPECT_EQ(recorder().render(), ask ? "f.txt: ask begin skipped" : "f.txt: begin skipped");
        EXPECT_EQ(reason, SkipReason::FolderInTheWay);
    }

    test::writeFile(outFile("g.txt"), "old");
    recorder().reset();
    SkipReason reason = SkipReason::None;
    std::string late = outFile("g.txt");
    recorder().hook = [&](const test::RecordedEvent& ev) {
        // At 100 percent the entry is written beside the file: a folder takes its place.
        if (ev.kind == test::EventKind::Percent && ev.percent == 100) {
            fs::remove(late);
            fs::create_directories(late + "/inner");
        }
        if (ev.kind == test::EventKind::Skipped) reason = ev.outcome.reason;
        return test::Answer::GoOn;
    };
    open({file("g.txt", "new")});
    EXPECT_EQ(run(test::Options(stored).replace()), ResultCode::Skipped);
    EXPECT_EQ(recorder().render(), "g.txt: begin 100% skipped");
    // The reason differs from the first part: there the folder was found before decoding, here the
    // step that puts the finished file in place fails.
    EXPECT_EQ(reason, SkipReason::CannotCreate);
    // Only the two folders made by the test remain, so the decoded data written beside g.txt was
    // cleaned up after the failure.
    EXPECT_EQ(tree(), (std::vector<std::string>{"f.txt", "f.txt/inner", "g.txt", "g.txt/inner"}));
}

TEST_F(Driver, AnEncryptionHeaderCutByTheEndOfTheFile) {
    // The central record points at a local header whose data is 5 bytes at
    // the very end of the file.
    test::RawArchive zip = test::buildRawZip({{"cut.bin", "12345", 1, false, "", "", 0x20}});
    uint32_t at = uint32_t(zip.bytes.size());
    // Copies the local header, 30 fixed bytes and the 7 of "cut.bin", to the old end of the file
    // and puts 5 bytes after it. A ZIP encryption header takes 12 bytes, so the file ends inside
    // it.
    zip.bytes += zip.bytes.substr(0, 30 + 7) + "abcde";
    // Bytes 42 to 45 of a central record hold the offset of the local header, low byte first. They
    // now point at the appended copy.
    for (int i = 0; i < 4; ++i) zip.bytes[zip.centralOffset + 42 + i] = char(at >> (8 * i));
    openBytes(zip.bytes);
    // The result is neither a bad password nor a skip, since the key could not be checked at all.
    // The entry is not even announced.
    EXPECT_EQ(run(stored, "key"), ResultCode::EndOfFile);
    EXPECT_TRUE(recorder().events.empty());
}

TEST_F(Driver, ALocalHeaderOutsideTheFileEndsTheRun) {
    test::RawArchive zip = test::buildRawZip({rawEntry("a.bin", "12345"), rawEntry("b.bin", "6789")});
    // Four bytes of 0x70 make the offset 0x70707070, about 1.9 GB, far beyond this small file.
    // Only the first central record is changed; the one of b.bin stays intact.
    for (int i = 0; i < 4; ++i) zip.bytes[zip.centralOffset + 42 + i] = char(0x70);
    openBytes(zip.bytes);
    EXPECT_EQ(run(stored), ResultCode::EndOfFile);
    // b.bin could be read but is not extracted: a header that cannot be reached ends the run
    // instead of costing one entry.
    EXPECT_TRUE(tree().empty());
}

// The existing-file rules: each case puts a file where the entry goes (or
// none), with a time relative to the entry's, and runs once.
enum class FileState { Missing, Older, SameTime, Newer, NoDosTime };

using S = FileState;

// One row of the table: what stands on disk, how the run is called and what must come of it. The
// state describes the file on disk and not the entry, so Older means that the archive has the
// later version.
struct ExistingCase {
    const char* name;
    Flags flags;
    FileState state;
    // False passes a null observer. The recorder then stays empty, so such a row cannot expect a
    // question.
    bool callback;
    // The callback deletes the file during the question and answers GoOn, which leads to
    // extraction; GoOn with the file still there keeps it.
    bool deleteWhenAsked;
    bool wantExtracted;
    bool wantAsked;
};

struct DriverExistingFiles : Driver, testing::WithParamInterface<ExistingCase> {};

TEST_P(DriverExistingFiles, ExistingFileRules) {
    const ExistingCase& c = GetParam();
    std::string target = outFile("f.txt");
    uint16_t fileDate = 0, fileTime = 0;
    if (c.state != S::Missing) {
        fs::create_directories(out);
        test::writeFile(target, "old");
        if (c.state == S::NoDosTime) {
            // DOS dates begin in 1980. Sixty years of 365 days back from a file written just now
            // lies before that, so the time has no DOS form.
            fs::last_write_time(target, fs::last_write_time(target) - std::chrono::hours(24 * 365 * 60));
        }
        // Both start as 0xFFFF, the value that the look-up must show for a file without a DOS
        // time.
        uint16_t d = 0xFFFF, t = 0xFFFF;
        ASSERT_EQ(findFileTime(target.c_str(), &d, &t, nullptr), 1);
        if (c.state == S::NoDosTime) {
            ASSERT_EQ(d, 0xFFFF) << "the file still has a DOS time";
        }
        fileDate = d;
        fileTime = t;
    }
    WriterEntry e = file("f.txt", "new");
    if (c.state == S::Older) {
        e.dosDate = fileDate;
        // One step of DOS time is two seconds, the smallest difference the format can express. The
        // entry is then just newer than the file.
        e.dosTime = uint16_t(fileTime + 1);
    } else if (c.state == S::SameTime) {
        e.dosDate = fileDate;
        e.dosTime = fileTime;
    } else if (c.state == S::Newer) {
        // One less in the date field puts the entry before the file, whatever its time of day.
        e.dosDate = uint16_t(fileDate - 1);
    }
    open({e});
    if (c.deleteWhenAsked) {
        std::string path = target;
        recorder().hook = [path](const test::RecordedEvent& ev) {
            if (ev.kind == test::EventKind::Ask) std::remove(path.c_str());
            return test::Answer::GoOn;
        };
    }
    ResultCode rc = run(c.flags, nullptr, c.callback ? &test::recorder() : nullptr);
    EXPECT_EQ(rc, c.wantExtracted ? ResultCode::Ok : ResultCode::Skipped);
    // The question is looked for in the rendered events, so without a callback this is false by
    // itself.
    bool asked = recorder().render().find("ask") != std::string::npos;
    EXPECT_EQ(asked, c.wantAsked);
    // Testing counts as extracted in the table, since its result is Ok, but the file on disk has
    // to keep its old content. This branch must therefore come before the one for extracted
    // entries.
    if (c.flags.testOnly) {
        EXPECT_EQ(test::readFile(target), "old");
    } else if (c.wantExtracted) {
        EXPECT_EQ(test::readFile(target), "new");
    } else if (c.state == S::Missing) {
        EXPECT_FALSE(test::fileExists(target));
    } else {
        EXPECT_EQ(test::readFile(target), "old");
    }
    if (c.callback) {
        std::string want = std::string("f.txt:") + (c.wantAsked ? " ask" : "") +
                           (c.wantExtracted ? " begin 100% done" : " begin skipped");
        EXPECT_EQ(recorder().render(), want);
    }
}

// An equal time counts as up to date, and a file without a DOS time counts as older. Updating
// extracts a missing file where freshening skips it. Either rule still holds when replace() is set
// too, and neither asks. test() overrides them all.
INSTANTIATE_TEST_SUITE_P(Driver, DriverExistingFiles, testing::Values(
    ExistingCase{"ask, missing", stored, S::Missing, true, false, true, false},
    ExistingCase{"ask, existing, kept", stored, S::Older, true, false, false, true},
    ExistingCase{"ask, newer file, kept", stored, S::Newer, true, false, false, true},
    ExistingCase{"ask, existing, removed", stored, S::Newer, true, true, true, true},
    ExistingCase{"no callback, existing", stored, S::Older, false, false, false, false},
    ExistingCase{"no callback, missing", stored, S::Missing, false, false, true, false},
    ExistingCase{"overwrite, newer file", test::Options(stored).replace(), S::Newer, true, false, true, false},
    ExistingCase{"overwrite, missing", test::Options(stored).replace(), S::Missing, true, false, true, false},
    ExistingCase{"update, missing", test::Options(stored).newer(), S::Missing, true, false, true, false},
    ExistingCase{"update, older file", test::Options(stored).newer(), S::Older, true, false, true, false},
    ExistingCase{"update, same time", test::Options(stored).newer(), S::SameTime, true, false, false, false},
    ExistingCase{"update, newer file", test::Options(stored).newer(), S::Newer, true, false, false, false},
    ExistingCase{"update, no DOS time", test::Options(stored).newer(), S::NoDosTime, true, false, true, false},
    ExistingCase{"freshen, missing", test::Options(stored).freshen(), S::Missing, true, false, false, false},
    ExistingCase{"freshen, older file", test::Options(stored).freshen(), S::Older, true, false, true, false},
    ExistingCase{"freshen, same time", test::Options(stored).freshen(), S::SameTime, true, false, false, false},
    ExistingCase{"freshen, newer file", test::Options(stored).freshen(), S::Newer, true, false, false, false},
    ExistingCase{"freshen, no DOS time", test::Options(stored).freshen(), S::NoDosTime, true, false, true, false},
    ExistingCase{"overwrite and update", test::Options(stored).replace().newer(), S::Newer, true, false, false, false},
    ExistingCase{"overwrite and freshen", test::Options(stored).replace().freshen(), S::Missing, true, false, false, false},
    ExistingCase{"test only ignores the file", test::Options(stored).test().freshen(), S::Newer, true, false, true, false}),
    test::NamedCase());

TEST_F(Driver, ExtractedFilesCarryTheEntrysTime) {
    // The time that stamping a file with the entry's date and time gives, as
    // the look-up reports it.
    fs::create_directories(out);
    // The expected values are measured on a probe file and not written as constants, because the
    // file system and the time zone may change what is read back.
    std::string probe = outFile("probe");
    FileHandle h = noFile;
    ASSERT_EQ(fileCreate(&h, probe.c_str(), 0x20), ResultCode::Ok);
    // The date 0x4A8D splits into year 37 from 1980, month 4 and day 13. The time 0x5C31 splits
    // into hour 11, minute 33 and 17 steps of two seconds.
    ASSERT_EQ(fileSetTime(h, 0x4A8D, 0x5C31), ResultCode::Ok);  // 2017-04-13 11:33:34
    ASSERT_EQ(fileClose(h), ResultCode::Ok);
    uint16_t wantDate = 0, wantTime = 0;
    ASSERT_EQ(findFileTime(probe.c_str(), &wantDate, &wantTime, nullptr), 1);
    std::remove(probe.c_str());

    WriterEntry e = file("t.txt", "when");
    e.dosDate = 0x4A8D;
    e.dosTime = 0x5C31;
    WriterEntry noDate = file("zero.txt", "no date");
    // A zero date has month 0 and day 0, which is no calendar date.
    noDate.dosDate = 0;
    noDate.dosTime = 0;
    open({e, noDate});
    // The entry without a usable date still counts as extracted, so a time that cannot be set does
    // not spoil the outcome.
    EXPECT_EQ(run(stored), ResultCode::Ok);
    uint16_t date = 0, time = 0;
    ASSERT_EQ(findFileTime(outFile("t.txt").c_str(), &date, &time, nullptr), 1);
    EXPECT_EQ(date, wantDate);
    EXPECT_EQ(time, wantTime);
    // A date without a file-time form keeps the time of writing.
    EXPECT_EQ(content("zero.txt"), "no date");
}

TEST_F(Driver, CancelAtEveryEvent) {
    // A stored entry of three blocks, a small one, a folder.
    std::string big = test::randomBytes(20000, 2);
    open({file("big.bin", big), file("small.txt", "s"), folderEntry("dir/")});
    ASSERT_EQ(run(stored), ResultCode::Ok);
    // A copy, because the loop resets the recorder. The undisturbed run supplies the list of
    // events at which the later runs are stopped.
    std::vector<test::RecordedEvent> full = recorder().events;
    // The countdown ends at the last block, and the routine's end reports
    // 100 once more.
    ASSERT_EQ(recorder().render(true), "big.bin: begin 40% 81% 100% 100% done; "
                                       "small.txt: begin 100% done; dir\\: begin 100% done");
    // Events count from 1, as stopAt() does. Events 1 to 6 belong to big.bin, 7 to 9 to small.txt
    // and 10 to 12 to the folder.
    for (size_t k = 1; k <= full.size(); ++k) {
        const test::RecordedEvent& at = full[k - 1];
        std::string token = test::eventToken(at);
        SCOPED_TRACE("stop at " + at.name + " " + token);
        fs::remove_all(out);
        recorder().reset();
        recorder().stopAt(int(k));
        // This holds even for the last event of the last entry: a stop makes the run aborted
        // although nothing was left to do.
        EXPECT_EQ(run(stored), ResultCode::Aborted);
        // A file completed and checked before the stop stays; a file stopped
        // while written is gone; nothing after the stop is started.
        EXPECT_EQ(exists("big.bin"), k >= 6);
        EXPECT_EQ(exists("small.txt"), k >= 9);
        // Unlike a file, the folder exists even when the stop comes at its begin, event 10.
        EXPECT_EQ(exists("dir"), k >= 10);
        // Index k is the event right after the stop. Closing reports of the stopped entry are
        // allowed, those of another entry are not.
        for (size_t i = k; i < recorder().events.size(); ++i)
            EXPECT_EQ(recorder().events[i].name, at.name) << "an event after the stop";
    }
    // A stop at EntryBegin takes effect after the first block.
    recorder().reset();
    recorder().stopAt(1);
    fs::remove_all(out);
    EXPECT_EQ(run(stored), ResultCode::Aborted);
    // The blocks for 81 percent and the rest never come; the 100 is the closing report that the
    // routine sends even when stopped.
    EXPECT_EQ(recorder().render(true), "big.bin: begin 40% 100%");
}

TEST_F(Driver, AStopDoesNotCarryOverToTheNextRun) {
    open({file("a.txt", "a")});
    recorder().stopAt(1);
    EXPECT_EQ(run(stored), ResultCode::Aborted);
    // An imploded entry whose data lies beyond the end of the file: the
    // routine fails before it announces the entry, and its final report must
    // not find the earlier run's stop.
    test::RawArchive zip = test::buildRawZip({rawEntry("x.bin", "12345")});
    uint32_t at = uint32_t(zip.bytes.size());
    zip.bytes += zip.bytes.substr(0, 30 + 5);  // the local header of x.bin
    // Byte 8 of a local header and byte 10 of a central record hold the method, and 6 is Implode.
    // Both are changed so that the two headers agree. The low byte is enough, since the upper one
    // is already 0.
    zip.bytes[at + 8] = 6;
    zip.bytes[zip.centralOffset + 10] = 6;
    for (int i = 0; i < 4; ++i) zip.bytes[zip.centralOffset + 42 + i] = char(at >> (8 * i));
    openBytes(zip.bytes);
    // This clears the recorder's own stop, so an Aborted below could only come from state kept by
    // the driver or the routine.
    recorder().reset();
    EXPECT_EQ(run(test::Options(stored).test()), ResultCode::EndOfFile);
}

// Each outcome says what it was: a checksum mismatch apart from compressed
// data that the routine finds invalid, a skip with its reason and the
// method's refusal; the run's end keeps them apart too.
TEST_F(Driver, OutcomesAndTheRunsEndCarryTheirKindAndReason) {
    WriterEntry enc = file("enc.txt", "x");
    enc.password = "other";
    // A final block of type 3, which Deflate does not have.
    const WriterEntry damaged = raw("damaged.bin", 8, "\x07", 0);
    const WriterEntry mismatch = raw("mismatch.txt", 0, "x", 1);
    open({file("good.txt", "g"), mismatch, damaged, raw("m10.bin", 10, "x", 0), enc});
    fs::remove_all(out);
    test::Options options(stored);
    // extractEntries() is called directly here, without the fixture's run(), so the destination
    // goes into the options.
    options.destination = out.c_str();
    RunResult result = extractEntries(opened, options, &recorder());
    EXPECT_EQ(recorder().render(), "good.txt: begin 100% done; mismatch.txt: begin 100% crc; damaged.bin: begin 100% crc; "
                                   "m10.bin: begin skipped; enc.txt: begin password");
    std::vector<std::string> ends;
    for (const test::RecordedEvent& e : recorder().events) {
        // Begin, percent and ask events carry no outcome; what is left is one closing event for
        // each entry.
        if (e.kind == test::EventKind::Begin || e.kind == test::EventKind::Percent || e.kind == test::EventKind::Ask)
            continue;
        const EntryOutcome& o = e.outcome;
        ends.push_back(e.name + " " + std::to_string(int(o.kind)) + " " + std::to_string(int(o.reason)) + " " +
                       std::to_string(int(o.refusal.why)) + " " + std::to_string(o.refusal.method));
    }
    // Builds the expected text in the same field order as the loop above, so the two must be
    // changed together. Reasons and refusals are told apart here, which the rendered events do not
    // do.
    auto row = [](const char* name, OutcomeKind k, SkipReason r, Refusal why, int method) {
        return std::string(name) + " " + std::to_string(int(k)) + " " + std::to_string(int(r)) + " " +
               std::to_string(int(why)) + " " + std::to_string(method);
    };
    EXPECT_EQ(ends, (std::vector<std::string>{
                        row("good.txt", OutcomeKind::Done, SkipReason::None, Refusal::None, 0),
                        row("mismatch.txt", OutcomeKind::ChecksumMismatch, SkipReason::None, Refusal::None, 0),
                        row("damaged.bin", OutcomeKind::DamagedData, SkipReason::None, Refusal::None, 0),
                        row("m10.bin", OutcomeKind::Skipped, SkipReason::UnsupportedMethod, Refusal::NoRoutine, 10),
                        row("enc.txt", OutcomeKind::BadPassword, SkipReason::None, Refusal::None, 0),
                    }));
    // Of two failed decodings the first decides; both are code 14.
    EXPECT_EQ(result.end, RunEnd::ChecksumMismatch);
    EXPECT_EQ(test::resultCode(result), ResultCode::CrcError);
    open({damaged, mismatch});
    EXPECT_EQ(extractEntries(opened, options, nullptr).end, RunEnd::DamagedData);
    // A skip alone: the run's end names it, with its reason.
    open({file("good.txt", "g"), raw("m10.bin", 10, "x", 0)});
    // good.txt is still there from the first run. Without replace(), and with no observer to ask,
    // it would be skipped as well and its reason could hide that of m10.bin.
    result = extractEntries(opened, options.replace(), nullptr);
    EXPECT_EQ(result.end, RunEnd::Skipped);
    EXPECT_EQ(result.skip.reason, SkipReason::UnsupportedMethod);
    EXPECT_EQ(result.skip.refusal.method, 10);
    // An entry whose data the archive's end cuts short.
    test::RawArchive zip = test::buildRawZip({rawEntry("cut.bin", "12345")});
    uint32_t at = uint32_t(zip.bytes.size());
    zip.bytes += zip.bytes.substr(0, 30 + 5 + 2);  // its local header and two bytes of its data
    for (int i = 0; i < 4; ++i) zip.bytes[zip.centralOffset + 42 + i] = char(at >> (8 * i));
    openBytes(zip.bytes);
    result = extractEntries(opened, options.test(), nullptr);
    EXPECT_EQ(result.end, RunEnd::EndedEarly);
    // Data that ends early is told by the end alone; the separate failure code stays Ok.
    EXPECT_EQ(result.failure, ResultCode::Ok);
}

struct CancelCase {
    const char* name;
    test::EventKind kind;
};

struct DriverCancels : Driver, testing::WithParamInterface<CancelCase> {};

TEST_P(DriverCancels, CancelAtOutcomeEventsAndQuestions) {
    WriterEntry enc = file("enc.txt", "x");
    enc.password = "other";
    fs::create_directories(out);
    // The plain stored flags ask about a file that exists, so this is what brings about the ask
    // event.
    test::writeFile(outFile("exists.txt"), "old");
    // Each of the four event kinds under test occurs once, in the order skipped, crc, password,
    // ask. after.txt comes last, so whichever event stops the run, it must not appear.
    open({raw("m10.bin", 10, "x", 0), raw("bad.txt", 0, "x", 1), enc, file("exists.txt", "new"),
          file("after.txt", "a")});
    recorder().stopAtEvent(GetParam().kind);
    EXPECT_EQ(run(stored, "key"), ResultCode::Aborted);
    EXPECT_FALSE(exists("after.txt"));
    // For the ask case this shows that a stop is not taken as a Yes; in the others the run ends
    // before this entry.
    EXPECT_EQ(test::readFile(outFile("exists.txt")), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Driver, DriverCancels,
    testing::Values(CancelCase{"skipped", test::EventKind::Skipped},
                    CancelCase{"crc", test::EventKind::Crc},
                    CancelCase{"password", test::EventKind::Password},
                    CancelCase{"ask", test::EventKind::Ask}),
    test::NamedCase());

struct UnsafeCase {
    const char* name;  // what the stored name shows
    const char* stored;
    bool safe;
};

struct DriverUnsafeNames : Driver, testing::WithParamInterface<UnsafeCase> {};

TEST_P(DriverUnsafeNames, UnsafeNamesAreSkippedWithStoredFolders) {
    const UnsafeCase& c = GetParam();
    fs::create_directories(out);
    open({file(c.stored, "payload")});
    EXPECT_EQ(run(test::Options(stored).replace()), c.safe ? ResultCode::Ok : ResultCode::Skipped);
    // Nothing appears outside the destination, whatever the name.
    std::vector<std::string> beside;
    for (auto& p : fs::directory_iterator(dir)) beside.push_back(p.path().filename().string());
    std::sort(beside.begin(), beside.end());
    // The scratch folder is the parent of out, so a name that climbs one level would leave its
    // file here.
    EXPECT_EQ(beside, (std::vector<std::string>{"arc.zip", "out"}));
    if (!c.safe) {
        EXPECT_TRUE(tree().empty());
        // 13 is the length of "begin skipped". The name in front varies with the case, so only the
        // tail is compared.
        EXPECT_EQ(recorder().render().substr(recorder().render().size() - 13), "begin skipped");
    }
}

// A ".." component is refused even where the path would end up inside, as in a/b/../c.txt; the
// path is not resolved first. "..a" merely begins with dots and is an ordinary name. Both slashes
// separate, and a colon is refused anywhere.
INSTANTIATE_TEST_SUITE_P(
    Driver, DriverUnsafeNames,
    testing::Values(UnsafeCase{"parent first", "../up.txt", false},
                    UnsafeCase{"parent first backslash", "..\\up.txt", false},
                    UnsafeCase{"parent climbs out", "a/../../up.txt", false},
                    UnsafeCase{"parent inside", "a/b/../c.txt", false},
                    UnsafeCase{"absolute", "/abs.txt", false},
                    UnsafeCase{"absolute backslash", "\\abs.txt", false},
                    UnsafeCase{"drive", "C:drive.txt", false},
                    UnsafeCase{"stream", "a/b:stream", false},
                    UnsafeCase{"parent alone", "..", false},
                    UnsafeCase{"dots in a name", "..a/b.txt", true},
                    UnsafeCase{"this folder first", "./d.txt", true}),
    test::NamedCase());

TEST_F(Driver, FlatNamesKeepOnlyTheLastComponent) {
    // Names that stored folders would refuse are accepted here, because what makes them climb or
    // name a drive is cut off with the folders. Both kinds of slash end a component.
    open({file("../../up.txt", "1"), file("C:drive.txt", "2"), file("a\\b\\c.txt", "3")});
    fs::create_directories(out);
    EXPECT_EQ(run(flat), ResultCode::Ok);
    EXPECT_EQ(tree(), (std::vector<std::string>{"c.txt", "drive.txt", "up.txt"}));
}

TEST_F(Driver, PathsAsLongAsTheSystemTakes) {
    // A path of over 300 characters extracts; a component longer than the file
    // system takes, and a stored name longer than any path, are skipped.
    std::string longName = std::string(150, 'd') + "/" + std::string(150, 'n') + ".txt";
    // The path as a whole would be short enough; the single component is what is too long.
    std::string longComponent = std::string(maxComponentChars + 1, 'c') + ".txt";
    std::string beyond;
    while (beyond.size() <= size_t(maxPathChars)) beyond += std::string(200, 'b') + "/";
    beyond += "end.txt";
    test::RawArchive zip = test::buildRawZip(
        {rawEntry(longName, "long"), rawEntry(longComponent, "one"), rawEntry(beyond, "cut"), rawEntry("short.txt", "ok")});
    openBytes(zip.bytes);
    // Guards the test itself: should the limits or names change, the first entry must still be a
    // path of over 300 characters.
    ASSERT_GT(out.size() + 1 + longName.size(), size_t(300));
    EXPECT_EQ(run(test::Options(stored).replace()), ResultCode::Skipped);
    // Events show names with '\', while the test builds them with '/' to match the disk.
    auto shown = [](std::string name) {
        for (char& c : name)
            if (c == '/') c = '\\';
        return name;
    };
    // The last long name appears cut to maxPathChars characters, so the catalogue keeps just that
    // much of it. The skips do not stop short.txt from being extracted.
    EXPECT_EQ(recorder().render(), shown(longName) + ": begin 100% done; " + longComponent + ": begin skipped; " +
                                       shown(beyond.substr(0, maxPathChars)) + ": begin skipped; short.txt: begin 100% done");
    EXPECT_EQ(content(longName), "long");
    // Under TestOnly the data is still checked.
    EXPECT_EQ(run(test::Options().test()), ResultCode::Ok);
    ignore(catalogueClose(&opened, true));

    // The destination and its '\' take out.size() + 1 of the path's characters.
    size_t fits = size_t(maxPathChars) - (out.size() + 1);
    std::string longest, tooLong;
    while (longest.size() + 201 < fits - 4) longest += std::string(200, 'x') + "/";
    // The loop stops with 1 to 201 characters still to fill before ".txt", so the last component
    // has at most 205 and the limit on components does not interfere.
    longest += std::string(fits - 4 - longest.size(), 'x') + ".txt";
    tooLong = "y" + longest;
    open({file(tooLong, "a"), file(longest, "b")});
    recorder().reset();
    EXPECT_EQ(run(stored), ResultCode::Skipped);
    // Wine keeps a Windows path in a Unix one, whose limit is far below
    // Windows': there the longest path is refused by the system.
    if (!platform::drivesInPaths) {
        EXPECT_EQ(recorder().render(), shown(tooLong) + ": begin skipped; " + shown(longest) + ": begin 100% done");
        EXPECT_EQ(content(longest), "b");
    } else {
        // 17 is the length of ": begin skipped; ". The fate of the second entry is left open on
        // this platform.
        EXPECT_EQ(recorder().render().substr(0, tooLong.size() + 17), shown(tooLong) + ": begin skipped; ");
    }
    // A destination longer than any path: every entry is skipped.
    std::string huge = pathIn(out, std::string(maxPathChars, 'h'));
    EXPECT_EQ(test::extract(opened, huge.c_str(), nullptr, stored, nullptr), ResultCode::Skipped);
}

TEST_F(Driver, TheArchiveItselfIsNeverOverwritten) {
    // The destination is the archive's own folder; one entry bears its name,
    // another the same name in other letter case: the same file on Windows,
    // another one where names are UTF-8 and letter case counts.
    fs::create_directories(out);
    std::string inside = pathIn(out, "arc.zip");
    // The archive is written into the destination folder, so its first entry resolves to the very
    // file being read.
    open({file("arc.zip", "would destroy"), file("ARC.ZIP", "same file on Windows"),
          file("fine.txt", "ok")},
         inside);
    std::string before = test::readFile(inside);
    EXPECT_EQ(run(test::Options(stored).replace()), ResultCode::Skipped);
    EXPECT_EQ(test::readFile(inside), before);
    std::string upper = platform::namesIgnoreCase ? "ARC.ZIP: begin skipped" : "ARC.ZIP: begin 100% done";
    EXPECT_EQ(recorder().render(), "arc.zip: begin skipped; " + upper + "; fine.txt: begin 100% done");
    EXPECT_EQ(content("fine.txt"), "ok");
    // The same folder spelt another way.
    fs::create_directories(pathIn(out, "sub"));
    // This spells out/sub/./.., which is out again. The text of the path differs from the
    // archive's, so comparing strings would not recognise the file.
    std::string aliased = pathIn(pathIn(pathIn(out, "sub"), "."), "..");
    EXPECT_EQ(test::extract(opened, aliased.c_str(), nullptr, test::Options(stored).replace(), nullptr),
              ResultCode::Skipped);
    EXPECT_EQ(test::readFile(inside), before);
#ifndef _WIN32
    // Reached through a linked folder, with a doubled leading slash, and as a
    // second hard link: the same file each time.
    fs::create_symlink(out, pathIn(dir, "linked"));
    for (const std::string& destination : {pathIn(dir, "linked"), "/" + out}) {
        SCOPED_TRACE(destination);
        recorder().reset();
        EXPECT_EQ(test::extract(opened, destination.c_str(), nullptr, test::Options(stored).replace(), &test::recorder()),
                  ResultCode::Skipped);
        // The first 23 characters are the part about arc.zip. What follows depends on the letter
        // case rule and is checked above.
        EXPECT_EQ(recorder().render().substr(0, 23), "arc.zip: begin skipped;");
        EXPECT_EQ(test::readFile(inside), before);
    }
    std::string other = pathIn(dir, "other");
    fs::create_directories(other);
    // Here neither the folder nor the resolved path matches the archive's; the two names share
    // nothing but the file itself.
    fs::create_hard_link(inside, pathIn(other, "arc.zip"));
    EXPECT_EQ(test::extract(opened, other.c_str(), nullptr, test::Options(stored).replace(), nullptr), ResultCode::Skipped);
    EXPECT_EQ(test::readFile(inside), before);
#endif
}

TEST_F(Driver, AFolderThatCannotBeMadeSkipsItsEntryOnly) {
    fs::create_directories(out);
    // x is a plain file, so neither x/y nor x/w can be made below it. replace() is set, but it
    // does not extend to a file standing where a parent folder is needed.
    test::writeFile(outFile("x"), "a file where a folder must go");
    open({file("x/y/z.txt", "1"), folderEntry("x/w/"), file("after.txt", "2")});
    EXPECT_EQ(run(test::Options(stored).replace()), ResultCode::Skipped);
    EXPECT_EQ(recorder().render(), "x\\y\\z.txt: begin skipped; x\\w\\: begin skipped; after.txt: begin 100% done");
    EXPECT_EQ(content("after.txt"), "2");
    EXPECT_EQ(content("x"), "a file where a folder must go");
}

// Text with repeats, for the compressing encoders.
std::string sampleText(size_t n, unsigned seed) {
    static const char* words[] = {"zip ", "archive ", "entry ", "window ", "tree ", "code ", "\r\n"};
    // The generator and its seed fix the sequence, so the text is the same on every run and
    // platform.
    std::mt19937 gen(seed);
    std::string out;
    while (out.size() < n) out += words[gen() % 7];
    // The last word may go past n, so the text is cut to the exact length.
    out.resize(n);
    return out;
}

TEST_F(Driver, EveryMethodReachesItsRoutine) {
    std::string text = sampleText(30000, 3);
    uint32_t crc = test::crcOf(text);
    auto packed = [&](const char* name, uint16_t method, const std::string& data, uint16_t flags,
                      const char* password) {
        WriterEntry e = raw(name, method, data, crc);
        // raw() recorded the packed length. The decoders need the length of the text, and the
        // checksum passed in is that of the text too.
        e.uncompressedSize = uint32_t(text.size());
        e.flags = flags;
        if (password) e.password = password;
        return e;
    };
    std::vector<WriterEntry> entries;
    WriterEntry deflated = file("m8.txt", text);
    deflated.mode = writer::Mode::Deflate;
    entries.push_back(deflated);
    // The list took a copy, so the same entry can be renamed and given a password for a second
    // one.
    deflated.name = "m8-key.txt";
    deflated.password = "key";
    entries.push_back(deflated);
    entries.push_back(packed("m1.txt", 1, test::shrinkEncode(text), 0, nullptr));
    for (int factor = 1; factor <= 4; ++factor) {
        test::ReduceSettings r;
        r.factor = factor;
        // Reduce with factors 1 to 4 is ZIP methods 2 to 5, hence the factor plus one here and in
        // the method number.
        std::string name = "m" + std::to_string(factor + 1) + ".txt";
        entries.push_back(packed(name.c_str(), uint16_t(factor + 1), test::reduceEncode(text, r), 0, nullptr));
    }
    test::ImplodeSettings big;
    big.largeWindow = true;
    big.literalTree = true;
    // The flags tell the decoder the window size and the number of trees. They have to come from
    // the settings used for encoding; the entry after this uses the defaults and passes 0.
    entries.push_back(packed("m6.txt", 6, test::implodeEncode(text, big), big.flags(), nullptr));
    entries.push_back(packed("m6-key.txt", 6, test::implodeEncode(text, {}), 0, "key"));
    WriterEntry storedKey = file("m0-key.txt", text);
    storedKey.password = "key";
    entries.push_back(storedKey);
    open(entries);

    // Testing comes first, while there is no destination, so the next line can show that nothing
    // was written. The extraction after it then finds no files to ask about.
    EXPECT_EQ(run(test::Options(stored).test(), "key"), ResultCode::Ok);
    EXPECT_FALSE(test::fileExists(out));
    EXPECT_EQ(run(stored, "key"), ResultCode::Ok);
    for (const WriterEntry& e : entries) EXPECT_EQ(content(e.name), text) << e.name;
    // One percent event per step of 1000 bytes, then 100.
    std::vector<int> percents;
    for (const auto& ev : recorder().events)
        if (ev.name == "m8.txt" && ev.kind == test::EventKind::Percent) percents.push_back(ev.percent);
    // The text of 30000 bytes makes about 30 steps of 1000, so the bound of 20 leaves some room.
    EXPECT_GE(percents.size(), 20u);
    EXPECT_EQ(percents.back(), 100);
}

TEST(OutputPath, FormsAsTheDriverDoes) {
    struct Case {
        const char* destination;
        const char* name;
        bool storedFolders;
        const char* want;
    };
    // One separator joins the parts, and a '/' or '\' already ending the destination is not
    // doubled. Without stored folders the folders go and a space becomes '_', so the folder name
    // "dir\" leaves just the destination. An empty or null destination adds nothing.
    const Case cases[] = {
        // A drive on Win32; a folder named "C:" elsewhere.
        {"C:", "a.txt", true, platform::drivesInPaths ? "C:a.txt" : "C:\\a.txt"},
        {"C:\\", "a.txt", true, "C:\\a.txt"},
        {"C:\\out/", "docs\\read me.txt", false, "C:\\out\\read_me.txt"},
        {"C:\\out", "docs\\read me.txt", true, "C:\\out\\docs\\read me.txt"},
        {"", "docs\\x y", true, "docs\\x y"},
        {nullptr, "x", false, "x"},
        {"out", "dir\\", false, "out\\"},
    };
    for (const Case& c : cases) {
        char out[pathBufferSize];
        ASSERT_TRUE(formOutputPath(out, c.destination, c.name, c.storedFolders)) << c.want;
        EXPECT_STREQ(out, c.want);
    }
    char out[pathBufferSize];
    // "ab", the separator and this name make 2 + 1 + maxPathChars - 3 characters, exactly the
    // limit. With "abc" it is one more and must fail.
    std::string name(maxPathChars - 3, 'n');
    EXPECT_TRUE(formOutputPath(out, "ab", name.c_str(), true));
    EXPECT_FALSE(formOutputPath(out, "abc", name.c_str(), true));
    // A failed call leaves an empty string and not a shortened path that could be used by mistake.
    EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace ombrex

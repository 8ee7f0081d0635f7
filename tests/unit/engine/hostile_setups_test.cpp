// Hostile archives and set-ups, one table: links in the destination, the
// archive reached by another name, entries that share data or hide in another
// entry's data, a second archive after the first, a cut end record, a folder
// that cannot be made, a damaged replacement. Each row ends with its code, and nothing outside the
// destination, no file that was there before and not the archive changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/result_text.h"
#include "tests/support/run_result.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;
using test::pathIn;
using writer::fileEntry;
using writer::WriterEntry;

// The scratch layout of one row: root/arc.zip, root/dest (the destination)
// and root/outside with a file of its own.
struct Layout {
    // Full paths: arc.zip, dest and outside all sit directly under root, so one "../" or one link
    // is enough to lead from dest to outside.
    std::string root, archive, dest, outside;
};

// The names expected in dest are exact, so every row calls this afresh and dest must start without
// leftovers of the row before.
Layout makeLayout() {
    Layout l;
    l.root = test::scratchDir("hostile");
    l.archive = pathIn(l.root, "arc.zip");
    l.dest = pathIn(l.root, "dest");
    l.outside = pathIn(l.root, "outside");
    fs::create_directories(l.dest);
    fs::create_directories(l.outside);
    test::writeFile(pathIn(l.outside, "victim.txt"), "the victim's own bytes");
    return l;
}

// A failed build is reported with EXPECT because the ASSERT macros return without a value and so
// need a void function; the caller still gets whatever bytes there are.
std::string archiveOf(const std::vector<WriterEntry>& entries) {
    std::string bytes, error;
    EXPECT_TRUE(writer::buildArchive(entries, {}, &bytes, &error)) << error;
    return bytes;
}

// Overwrites four bytes in place, lowest first: 0x01020304 becomes 04 03 02 01, the byte order of
// ZIP fields. The length stays the same, so other offsets remain valid; at + 3 must lie inside
// bytes.
void put32At(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(v >> (8 * i));
}

// Central records of several entries that all point at the first local header:
// one stream of data listed many times.
std::string sharedData() {
    test::RawArchive a = test::buildRawZip({{"one.bin", std::string(4000, 'x'), 0, false, "", "", 0x20},
                                            {"two.bin", std::string(4000, 'x'), 0, false, "", "", 0x20}});
    // A central record is 46 fixed bytes plus its name, here the 7 letters of "one.bin", with no
    // extra field or comment. Renaming the first entry means changing the 7.
    size_t second = a.centralOffset + 46 + 7;
    // The local header offset stands 42 bytes into a central record. Both entries hold the same
    // 4000 bytes, so sizes and checksum still agree after the change; the shared position and the
    // name differ.
    put32At(a.bytes, second + 42, a.localOffsets[0]);
    return a.bytes;
}

// A central record that points into the first entry's data, where the bytes of
// a whole local header hide.
std::string hiddenEntry() {
    // The inner archive begins with its first local header, so the data of cover.bin begins with a
    // header for evil.sh, the same name the second central record lists.
    std::string inner = archiveOf({fileEntry("evil.sh", "echo owned")});
    test::RawArchive outer = test::buildRawZip({{"cover.bin", inner, 0, false, "", "", 0x20},
                                                {"evil.sh", "echo owned", 0, false, "", "", 0x20}});
    size_t second = outer.centralOffset + 46 + 9;
    // 30 fixed bytes of local header plus the 9 letters of "cover.bin" lead to the first byte of
    // its data, where the inner header starts.
    put32At(outer.bytes, second + 42, outer.localOffsets[0] + 30 + 9);
    return outer.bytes;
}

struct Row {
    const char* name;
    std::function<void(const Layout&)> setUp;  // writes the archive and anything else
    test::Options flags;
    ResultCode opening;  // Ok: the archive opens
    ResultCode want;     // the run's result
    std::vector<std::string> extracted;  // files under dest afterwards, '/' between names
};

const test::Options always = test::Options().stored().replace();
const test::Options never = test::Options().stored();

std::vector<Row> rows() {
    std::vector<Row> r = {
        {"entries sharing one stream of data",
         [](const Layout& l) { test::writeFile(l.archive, sharedData()); }, always, ResultCode::Ok,
         ResultCode::Skipped, {}},
        {"an entry hidden in another entry's data",
         [](const Layout& l) { test::writeFile(l.archive, hiddenEntry()); }, always, ResultCode::Ok,
         ResultCode::Skipped, {}},
        {"a second archive after the first",
         [](const Layout& l) {
             // The offsets in the second archive count from its own start, not from the start of
             // the joined file, so they are short by the length of the first.
             test::writeFile(l.archive, archiveOf({fileEntry("install.sh", "first")}) +
                                            archiveOf({fileEntry("install.sh", "second")}));
         },
         always, ResultCode::ArchiveCorrupt, ResultCode::Ok, {}},
        {"an end record cut to 18 of its 22 bytes",
         [](const Layout& l) {
             std::string a = archiveOf({fileEntry("a.txt", "a")});
             // The lost four bytes are the upper half of the central directory's offset and the
             // comment length; the record's signature is still there.
             test::writeFile(l.archive, a.substr(0, a.size() - 4));
         },
         always, ResultCode::ArchiveCorrupt, ResultCode::Ok, {}},
        {"a folder that cannot be made",
         [](const Layout& l) {
             // A plain file takes the name docs, so docs/a.txt has no folder to go to. b.txt must
             // still come out, which shows that the run goes on.
             test::writeFile(pathIn(l.dest, "docs"), "a file where a folder must go");
             test::writeFile(l.archive, archiveOf({fileEntry("docs/a.txt", "a"), fileEntry("b.txt", "b")}));
         },
         always, ResultCode::Ok, ResultCode::Skipped, {"b.txt", "docs"}},
        {"a damaged replacement of a file that is there",
         [](const Layout& l) {
             test::writeFile(pathIn(l.dest, "keep.txt"), "there before the run");
             // The stated checksum is not meant to fit the seven stored bytes. Although
             // overwriting is allowed, the old keep.txt must survive, so it may not be given up
             // before the new data has been checked.
             test::writeFile(l.archive, archiveOf({writer::rawEntry("keep.txt", 0, "damaged", 0x12345678, 7)}));
         },
         always, ResultCode::Ok, ResultCode::CrcError, {"keep.txt"}},
        {"a hard link to the archive in the destination",
         [](const Layout& l) {
             test::writeFile(l.archive, archiveOf({fileEntry("arc.zip", "would truncate"), fileEntry("b.txt", "b")}));
             // The archive must exist before it can be linked. Both names then mean one file, and
             // writing to dest/arc.zip would destroy the archive being read.
             fs::create_hard_link(l.archive, pathIn(l.dest, "arc.zip"));
         },
         always, ResultCode::Ok, ResultCode::Skipped, {"arc.zip", "b.txt"}},
#ifndef _WIN32
        {"a dangling link where a new file goes",
         [](const Layout& l) {
             // The link's target does not exist, so a check that follows links finds the name
             // free, and creating g would make created.txt outside.
             fs::create_symlink(pathIn(l.outside, "created.txt"), pathIn(l.dest, "g"));
             test::writeFile(l.archive, archiveOf({fileEntry("g", "through the link")}));
         },
         never, ResultCode::Ok, ResultCode::Skipped, {"g"}},
        {"a link to a file outside, replaced",
         [](const Layout& l) {
             fs::create_symlink(pathIn(l.outside, "victim.txt"), pathIn(l.dest, "f"));
             test::writeFile(l.archive, archiveOf({fileEntry("f", "through the link")}));
         },
         always, ResultCode::Ok, ResultCode::Skipped, {"f"}},
        {"a linked folder that leads outside",
         [](const Layout& l) {
             fs::create_directory_symlink(l.outside, pathIn(l.dest, "d"));
             test::writeFile(l.archive, archiveOf({fileEntry("d/x.txt", "through the folder")}));
         },
         always, ResultCode::Ok, ResultCode::Skipped, {"d"}},
        {"a linked folder that leads outside, with folders still to make in it",
         [](const Layout& l) {
             fs::create_directory_symlink(l.outside, pathIn(l.dest, "d"));
             // Making deeper or made would already change the outside folder, before any file is
             // written; b.txt shows that the run continues.
             test::writeFile(l.archive, archiveOf({fileEntry("d/deeper/x.txt", "through the folder"),
                                                   writer::folderEntry("d/made/"), fileEntry("b.txt", "b")}));
         },
         always, ResultCode::Ok, ResultCode::Skipped, {"b.txt", "d"}},
        {"a linked folder that stays inside",
         [](const Layout& l) {
             // The counterpart of the rows above: a link is refused for where it leads, not for
             // being a link. The file lands in real/deeper.
             fs::create_directories(pathIn(l.dest, "real"));
             fs::create_directory_symlink(pathIn(l.dest, "real"), pathIn(l.dest, "d"));
             test::writeFile(l.archive, archiveOf({fileEntry("d/deeper/x.txt", "inside")}));
         },
         always, ResultCode::Ok, ResultCode::Ok, {"d", "real"}},
        {"the archive through a linked destination",
         [](const Layout& l) {
             // The empty dest gives up its name to a link to root, so dest/arc.zip is the archive
             // itself. The list of names is not compared for a linked dest; the archive's bytes
             // are.
             fs::remove(l.dest);
             fs::create_directory_symlink(l.root, l.dest);
             test::writeFile(l.archive, archiveOf({fileEntry("arc.zip", "would truncate")}));
         },
         always, ResultCode::Ok, ResultCode::Skipped, {}},
#endif
    };
    return r;
}

// What a folder holds, links shown as links and not followed: "a b/ c->".
std::string listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // Errors go to ec and end the walk, so a folder that cannot be read gives "-" or what was
    // gathered so far instead of an exception.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = test::printableName(it->path().lexically_relative(dir).generic_string());
        // Asked first because is_directory follows links and would show a linked folder as a plain
        // one.
        if (it->is_symlink(ec)) name += "->";
        else if (it->is_directory(ec)) name += "/";
        names.push_back(name);
    }
    // Directory iteration has no fixed order; sorting keeps the printed rows comparable.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "-" : out;
}

TEST(HostileSetups, EachEndsSafely) {
    test::FigureTable figures;
    figures.title = "Hostile set-ups";
    figures.headings = {"set-up", "opening", "result", "message", "outside before", "outside after", "dest before",
                        "dest after"};
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Layout l = makeLayout();
        row.setUp(l);
        test::TreeSnapshot outsideBefore = test::snapshotTree(l.outside);
        std::string outsideListed = listing(l.outside), destListed = listing(l.dest);
        test::TreeSnapshot destBefore = test::snapshotTree(l.dest);
        std::string archiveBefore = test::readFile(l.archive);
        ResultCode openResult = catalogueOpen(&opened, l.archive.c_str());
        EXPECT_EQ(openResult, row.opening) << resultName(openResult);
        ResultCode rc = ResultCode::Ok;
        if (openResult == ResultCode::Ok) {
            rc = test::extract(opened, l.dest.c_str(), nullptr, row.flags, nullptr);
            EXPECT_EQ(rc, row.want) << resultName(rc);
        }
        ignore(catalogueClose(&opened, true));
        test::TreeSnapshot outsideAfter = test::snapshotTree(l.outside);
        EXPECT_TRUE(outsideAfter == outsideBefore) << listing(l.outside);
        EXPECT_EQ(test::readFile(l.archive), archiveBefore);
        // What was in the destination before is still there, unchanged.
        test::TreeSnapshot destAfter = test::snapshotTree(l.dest);
        for (const auto& [path, bytes] : destBefore) {
            auto found = destAfter.find(path);
            EXPECT_TRUE(found != destAfter.end() && found->second == bytes) << path;
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(l.dest)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        if (openResult == ResultCode::Ok && fs::is_directory(l.dest) && !fs::is_symlink(l.dest)) {
            EXPECT_EQ(names, row.extracted);
        }
        figures.add({row.name, resultName(openResult), openResult == ResultCode::Ok ? resultName(rc) : "-",
                     test::shownMessage(openResult == ResultCode::Ok ? rc : openResult), outsideListed, listing(l.outside),
                     destListed, listing(l.dest)});
    }
    figures.print();
}

}  // namespace
}  // namespace ombrex

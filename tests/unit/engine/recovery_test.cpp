// Recovery from local headers: the archives of today's writers
// (tests/data/writers), plain and behind a stub, cut at every kind of place
// and with their central directory zeroed. The entries wholly before the cut
// come out byte-exact, the one cut short is named, and nothing else appears.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/local_walk.h"
#include "engine/extract_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/pe_image.h"
#include "tests/support/run_result.h"
#include "tests/support/tree_snapshot.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

namespace fs = std::filesystem;

const std::string writersDir = std::string(OMBREX_SOURCE_DIR) + "/tests/data/writers";

using test::systemPath;

// Where one entry lies in the intact archive.
struct Span {
    std::string name;    // as a tree snapshot names it: '/' between folders, no closing '/'
    bool folder;
    uint64_t start;      // its local header
    uint64_t data;       // its data
    uint64_t dataEnd;
    uint64_t end;        // the next local header, or the central directory
};

struct Layout {
    std::vector<Span> entries;  // in file order
    uint64_t central = 0;       // the first central record
    uint64_t endRecord = 0;
};

// The layout of an intact archive, from its central directory.
Layout layoutOf(const std::string& path, const std::string& bytes) {
    Layout layout;
    Archive archive;
    EXPECT_EQ(catalogueOpen(&archive, path.c_str()), ResultCode::Ok);
    std::vector<uint8_t> scratch(localCheckScratchSize);
    layout.central = bytes.size();
    for (EntryRecord* e = archive.head; e; e = e->next) {
        Span s{e->name, e->isFolder(), e->localHeaderOffset, 0, 0, 0};
        std::replace(s.name.begin(), s.name.end(), '\\', '/');
        if (!s.name.empty() && s.name.back() == '/') s.name.pop_back();
        // bsdtar names its entries from "./" on.
        while (s.name.rfind("./", 0) == 0) s.name.erase(0, 2);
        if (s.name == ".") s.name.clear();
        EntryProblem problem = EntryProblem::None;
        EXPECT_EQ(catalogueLocalHeader(archive, e, scratch.data(), &s.data, &problem), ResultCode::Ok);
        s.dataEnd = s.data + e->compressedSize;
        layout.central = std::min(layout.central, e->centralOffset);
        layout.entries.push_back(s);
    }
    ignore(catalogueClose(&archive, true));
    std::sort(layout.entries.begin(), layout.entries.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    for (size_t i = 0; i < layout.entries.size(); ++i)
        layout.entries[i].end = i + 1 < layout.entries.size() ? layout.entries[i + 1].start : layout.central;
    layout.endRecord = bytes.rfind(std::string("PK\5\6", 4));
    return layout;
}

// The tree every archive holds, with the empty folder that git does not keep.
test::TreeSnapshot fullTree() {
    test::TreeSnapshot tree = test::snapshotTree(writersDir + "/tree");
    std::string probe = test::scratchDir("recovery-empty");
    fs::create_directories(probe + "/empty folder");
    tree["empty folder"] = test::snapshotTree(probe).at("empty folder");
    return tree;
}

// What extracting the whole entries gives: their files, their folders and
// the folders of their files.
test::TreeSnapshot expectedTree(const test::TreeSnapshot& full, const std::vector<Span>& whole) {
    test::TreeSnapshot want;
    for (const Span& s : whole) {
        if (s.name.empty()) continue;
        EXPECT_TRUE(full.count(s.name)) << s.name;
        if (!full.count(s.name)) continue;
        for (size_t cut = s.name.find('/'); cut != std::string::npos; cut = s.name.find('/', cut + 1))
            want[s.name.substr(0, cut)] = full.at(s.name.substr(0, cut));
        want[s.name] = full.at(s.name);
    }
    return want;
}

// One kind of damage: the file's new bytes, and what a recovery finds.
struct Damage {
    std::string kind;
    std::string bytes;
    size_t whole;          // entries wholly before the damage
    int cutEntry;          // the entry cut short, or -1
    bool nameThere;        // ... with all of its name in the file
    std::vector<ResultCode> codes;  // the ordinary opening's code: one of these
    WalkStop stop;
};

// The damages that an archive's layout allows: cuts inside a local header, its
// name, its data and its data descriptor, at an entry's start, inside the
// central directory and the end record; and its central records zeroed.
std::vector<Damage> damagesOf(const std::string& bytes, const Layout& l) {
    std::vector<Damage> out;
    const std::vector<Span>& e = l.entries;
    auto wholeBefore = [&](uint64_t at) {
        size_t n = 0;
        while (n < e.size() && e[n].end <= at) ++n;
        return n;
    };
    auto cut = [&](const std::string& kind, uint64_t at, bool nameThere, WalkStop stop) {
        size_t whole = wholeBefore(at);
        int inside = whole < e.size() && e[whole].start < at ? int(whole) : -1;
        // An end record cut short is no end record; a walk that reaches it
        // finds the archive corrupt.
        std::vector<ResultCode> codes{ResultCode::EndOfFile};
        if (at > l.endRecord) codes.push_back(ResultCode::ArchiveCorrupt);
        out.push_back({kind, bytes.substr(0, at), whole, inside, nameThere, codes, stop});
    };
    size_t mid = e.size() / 2;
    cut("inside a local header", e[mid].start + 10, false, WalkStop::FileEnds);
    if (e[mid].data - e[mid].start > 32) cut("inside a name", e[mid].start + 31, false, WalkStop::FileEnds);
    cut("at an entry's start", e[mid].start, false, WalkStop::FileEnds);
    for (size_t i = mid; i < e.size(); ++i)
        if (e[i].dataEnd - e[i].data >= 4) {
            cut("inside data", e[i].data + (e[i].dataEnd - e[i].data) / 2, true, WalkStop::FileEnds);
            break;
        }
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].end - e[i].dataEnd >= 12) {
            cut("inside a data descriptor", e[i].dataEnd + 6, true, WalkStop::FileEnds);
            break;
        }
    cut("inside the central directory", l.central + 20, false, WalkStop::Directory);
    cut("inside the end record", l.endRecord + 10, false, WalkStop::Directory);
    std::string zeroed = bytes;
    std::fill(zeroed.begin() + long(l.central), zeroed.begin() + long(l.endRecord), '\0');
    out.push_back({"central directory zeroed", zeroed, e.size(), -1, false, {ResultCode::ArchiveCorrupt},
                   WalkStop::NoHeader});
    return out;
}

// The tree as our writer packs it, deflated.
std::string oursOfTree(const std::string& stub) {
    std::vector<writer::WriterEntry> entries;
    std::vector<fs::path> paths;
    for (const auto& p : fs::recursive_directory_iterator(test::utf8Path(writersDir + "/tree"))) paths.push_back(p.path());
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
        std::string name = fs::relative(p, test::utf8Path(writersDir + "/tree")).generic_u8string();
        if (fs::is_directory(p)) {
            entries.push_back(writer::folderEntry(name + "/"));
        } else {
            entries.push_back(writer::fileEntry(name, test::readFile(p.u8string()), writer::Mode::Deflate));
        }
        entries.back().utf8Name = true;
    }
    entries.push_back(writer::folderEntry("empty folder/"));
    writer::ArchiveOptions options;
    options.stub = stub;
    std::string out, error;
    EXPECT_TRUE(writer::buildArchive(entries, options, &out, &error)) << error;
    return out;
}

TEST(Recovery, CutAndZeroedArchivesOfEveryWriter) {
    const std::string stub = test::buildPeImage(test::plainLayout(), 0x600);
    // The archives of every writer; ours, and two of the others behind a stub
    // as well: self-extracting files cut short.
    std::vector<std::pair<std::string, std::string>> archives;
    for (const auto& f : fs::directory_iterator(writersDir)) {
        std::string ext = f.path().extension().string();
        std::string name = f.path().filename().string();
        if (ext != ".zip" && ext != ".jar") continue;
        std::string bytes = test::readFile(f.path().string());
        archives.push_back({name, bytes});
        if (name == "infozip.zip" || name == "python-streamed.zip") archives.push_back({name + " behind a stub", stub + bytes});
    }
    ASSERT_GE(archives.size(), 19u);
    archives.push_back({"ours", oursOfTree("")});
    archives.push_back({"ours, self-extracting", oursOfTree(stub)});
    std::sort(archives.begin(), archives.end());
    const test::TreeSnapshot full = fullTree();
    std::string dir = test::scratchDir("recovery");
    test::FigureTable figures;
    figures.title = "Recovery of cut and damaged archives";
    figures.headings = {"archive", "damages", "entries found", "result"};
    for (const auto& [label, intact] : archives) {
        {
            SCOPED_TRACE(label);
            std::string path = dir + "/intact.zip";
            test::writeFile(path, intact);
            Layout layout = layoutOf(systemPath(path), intact);
            ASSERT_FALSE(layout.entries.empty());
            size_t found = 0;
            std::vector<Damage> damages = damagesOf(intact, layout);
            for (const Damage& d : damages) {
                SCOPED_TRACE(d.kind);
                std::string damaged = dir + "/damaged.zip";
                test::writeFile(damaged, d.bytes);
                RecoveryReport report{};
                Archive archive;
                ASSERT_EQ(catalogueRecover(&archive, systemPath(damaged).c_str(), &report), ResultCode::Ok);
                EXPECT_NE(std::find(d.codes.begin(), d.codes.end(), report.damage), d.codes.end())
                    << int(report.damage);
                EXPECT_EQ(report.found, d.whole);
                EXPECT_EQ(report.stop, d.stop);
                EXPECT_EQ(report.cut != CutPart::None, d.cutEntry >= 0);
                if (d.cutEntry >= 0 && d.nameThere) {
                    std::string cutName(reinterpret_cast<const char*>(report.cutName), report.cutNameLength);
                    EXPECT_NE(cutName.find(layout.entries[size_t(d.cutEntry)].name), std::string::npos) << cutName;
                }
                found += report.found;
                std::string out = test::scratchDir("recovery-out");
                ResultCode rc =
                    test::extract(archive, systemPath(out).c_str(), "Key42", test::Options().stored().replace());
                ignore(catalogueClose(&archive, true));
                EXPECT_EQ(rc, ResultCode::Ok);
                std::vector<Span> whole(layout.entries.begin(), layout.entries.begin() + long(d.whole));
                EXPECT_TRUE(test::snapshotTree(out) == expectedTree(full, whole));
            }
            figures.add({label, std::to_string(damages.size()), std::to_string(found),
                         ::testing::Test::HasFailure() ? "FAILED" : "byte-exact"});
        }
    }
    figures.print();
}

// An archive that is not one: nothing to recover, the ordinary code stands;
// a whole archive opens as it always does.
TEST(Recovery, NothingToRecoverAndNothingDamaged) {
    std::string dir = test::scratchDir("recovery-none");
    std::string text = dir + "/text.zip";
    test::writeFile(text, "just some text, no archive at all\n");
    RecoveryReport report{};
    Archive archive;
    EXPECT_EQ(catalogueRecover(&archive, systemPath(text).c_str(), &report), ResultCode::ArchiveCorrupt);
    EXPECT_EQ(archive.count, 0u);

    std::string whole = systemPath(writersDir + "/go.zip");
    ASSERT_EQ(catalogueRecover(&archive, whole.c_str(), &report), ResultCode::Ok);
    EXPECT_EQ(report.damage, ResultCode::Ok);
    EXPECT_TRUE(archive.fromDirectory);
    ignore(catalogueClose(&archive, true));
}

}  // namespace
}  // namespace ombrex

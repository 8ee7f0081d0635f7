// Symbolic-link entries through the driver: links made where their target
// stays inside the destination, skipped with their reason where it leads out
// or cannot be a target, never a file that holds the target text, and no
// later entry written through a link of the same run; the existing-file
// rules at a link's name, and test runs that make nothing.
#include "engine/link_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "common/zip_records.h"
#include "engine/decode_ahead.h"
#include "engine/extract_driver.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "tests/support/sha256.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

Archive opened;

namespace fs = std::filesystem;
using test::pathIn;
using writer::WriterEntry;

WriterEntry link(const std::string& name, const std::string& target) {
    WriterEntry e = writer::fileEntry(name, target);
    e.versionMadeBy = uint16_t(hostSystem::unixHost << 8 | 30);
    e.hostAttributes = uint32_t(unixModeBits::symlink | 0777) << 16;
    return e;
}

WriterEntry file(const std::string& name, const std::string& data) { return writer::fileEntry(name, data); }

// A few words for an outcome: "ok", or the reason of a skip.
std::string word(const EntryOutcome& o) {
    switch (o.kind) {
        case OutcomeKind::Done: return "ok";
        case OutcomeKind::ChecksumMismatch: return "crc";
        case OutcomeKind::DamagedData: return "damaged";
        case OutcomeKind::BadPassword: return "password";
        case OutcomeKind::Skipped: break;
    }
    switch (o.reason) {
        case SkipReason::LinkLeadsOut: return "out";
        case SkipReason::LinkInTheWay: return "link-in-the-way";
        case SkipReason::LinkTargetEmpty: return "empty";
        case SkipReason::LinkTargetNul: return "nul";
        case SkipReason::LinkTargetTooLong: return "long";
        case SkipReason::LinkNotMade: return "not-made:" + std::to_string(o.systemError);
        case SkipReason::KeptExisting: return "kept";
        case SkipReason::ExistingFileRules: return "rules";
        case SkipReason::FolderInTheWay: return "folder";
        case SkipReason::UnsupportedMethod: return "method";
        default: return "skip" + std::to_string(int(o.reason));
    }
}

// Records each entry's outcome as "name=word", and answers the question
// about an existing file as told.
struct Outcomes final : ExtractObserver {
    std::string seen;
    OverwriteChoice answer = OverwriteChoice::Keep;
    OverwriteChoice existingFile(const EntryRecord&) override { return answer; }
    Reply entryEnd(const EntryRecord& entry, const EntryOutcome& outcome) override {
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '\\', '/');
        seen += (seen.empty() ? "" : " ") + name + "=" + word(outcome);
        return Reply::GoOn;
    }
};

// What a folder holds, links not followed: "a b/ c->target", files with
// their bytes when they are short: "f=bytes".
std::string listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().lexically_relative(dir).generic_string();
        if (it->is_symlink(ec)) {
            name += "->" + fs::read_symlink(it->path(), ec).generic_string();
        } else if (it->is_directory(ec)) {
            name += "/";
        } else {
            std::string bytes = test::readFile(it->path().string());
            if (bytes.size() <= 12) name += "=" + bytes;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out.empty() ? "-" : out;
}

std::string archiveAt(const std::string& dir, const std::vector<WriterEntry>& entries) {
    std::string bytes, error;
    EXPECT_TRUE(writer::buildArchive(entries, {}, &bytes, &error)) << error;
    std::string path = pathIn(dir, "links.zip");
    test::writeFile(path, bytes);
    return path;
}

// Whether this system makes links for this user (Wine answers success and
// makes none: the layer says so).
bool systemMakesLinks() {
    static const bool makes = [] {
        std::string dir = test::scratchDir("links-probe");
        return platform::makeLink("x", pathIn(dir, "probe").c_str(), false) == 0;
    }();
    return makes;
}

struct Row {
    const char* name;
    std::vector<WriterEntry> entries;
    std::string outcomes;  // each entry's, in order
    std::string tree;      // the destination afterwards
    bool needsLinks;       // only where the system makes links
    std::function<void(const std::string& dest)> setUp = nullptr;
    test::Options options = test::Options().stored();
};

void runRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.needsLinks && !systemMakesLinks()) {
            std::printf("[ skipped  ] %s: this system makes no links\n", row.name);
            continue;
        }
        std::string dir = test::scratchDir("links");
        std::string dest = pathIn(dir, "dest");
        fs::create_directories(dest);
        test::writeFile(pathIn(dir, "outside.txt"), "outside");
        if (row.setUp) row.setUp(dest);
        std::string archive = archiveAt(dir, row.entries);
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
        Outcomes seen;
        ignore(test::extract(opened, dest.c_str(), nullptr, row.options, &seen));
        ignore(catalogueClose(&opened, true));
        EXPECT_EQ(seen.seen, row.outcomes);
        EXPECT_EQ(listing(dest), row.tree);
        EXPECT_EQ(test::readFile(pathIn(dir, "outside.txt")), "outside");
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(dir)) beside.push_back(e.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"dest", "links.zip", "outside.txt"}));
    }
}

TEST(LinkEntries, InsideMadeOutsideSkipped) {
    WriterEntry damaged = link("bad", "t.txt");
    damaged.mode = writer::Mode::Raw;
    damaged.crc32 = 0x12345678;
    damaged.uncompressedSize = 5;
    std::string nul("sub", 3);
    nul += '\0';
    nul += "x";
    runRows({
        {"relative, into a sub-folder, to a folder, from a sub-folder, before its target",
         {file("sub/t.txt", "hi"), link("rel", "sub/t.txt"), link("dirl", "sub"), link("sub/back", "../rel"),
          link("early", "late.txt"), file("late.txt", "late"), link("dot", "."), link("self/./x", "./../sub/")},
         "sub/t.txt=ok rel=ok dirl=ok sub/back=ok early=ok late.txt=ok dot=ok self/./x=ok",
         "dirl->sub dot->. early->late.txt late.txt=late rel->sub/t.txt self/ self/x->./../sub/ sub/ "
         "sub/back->../rel sub/t.txt=hi",
         true},
        {"a link chain, made in either order",
         {link("lib.so", "lib.so.1"), link("lib.so.1", "lib.so.1.2"), file("lib.so.1.2", "code"),
          link("again", "lib.so")},
         "lib.so=ok lib.so.1=ok lib.so.1.2=ok again=ok",
         "again->lib.so lib.so->lib.so.1 lib.so.1->lib.so.1.2 lib.so.1.2=code", true},
        {"targets that lead out, and targets that cannot be",
         {link("abs", "/etc/passwd"), link("back", "..\\outside.txt"), link("up", "../outside.txt"),
          link("d/up", "../../outside.txt"), link("drive", "C:/x"), link("stream", "t:x"),
          link("climb", "sub/../../outside.txt"), link("after", "sub/../t"), link("empty", ""), link("zero", nul),
          link("long", std::string(5000, 'a')), damaged, link("device", "CON")},
         "abs=out back=out up=out d/up=out drive=out stream=out climb=out after=out empty=empty zero=nul "
         "long=long bad=crc device=out",
         "d/", false},
        {"stored folders off: the link goes in the destination itself",
         {link("dir/up", "../outside.txt"), link("dir/in", "t.txt"), file("dir/t.txt", "t")},
         "dir/up=out dir/in=ok dir/t.txt=ok", "in->t.txt t.txt=t", true, nullptr, test::Options().hidden()},
    });
}

TEST(LinkEntries, NothingIsWrittenThroughALinkOfTheRun) {
    // Decoded ahead or in turn, every entry's outcome is the same.
    for (uint32_t threads : {0u, 3u}) {
        setDecodeAhead(threads, 1);
        runRows({
            {"a -> . and a -> sub, then entries inside them",
             {file("sub/t.txt", "t"), link("a", "."), file("a/x", "x"), link("a/l", "t"), writer::folderEntry("a/f/"),
              link("b", "sub"), file("b/y", "y"), file("b", "over"), link("c", "a/sub/t.txt"), link("d", "b/t.txt")},
             "sub/t.txt=ok a=ok a/x=link-in-the-way a/l=link-in-the-way a/f/=link-in-the-way b=ok "
             "b/y=link-in-the-way b=link-in-the-way c=out d=out",
             "a->. b->sub sub/ sub/t.txt=t", true},
            {"a link entry at a link's name replaces the link itself",
             {file("t.txt", "t"), link("a", "t.txt"), link("a", "u.txt"), file("u.txt", "u")},
             "t.txt=ok a=ok a=ok u.txt=ok", "a->u.txt t.txt=t u.txt=u", true, nullptr,
             test::Options().stored().replace()},
        });
    }
    setDecodeAhead(0);
}

TEST(LinkEntries, ExistingFileRules) {
    // Both from before any entry's date.
    auto plant = [](const std::string& dest) {
        test::writeFile(pathIn(dest, "f"), "there");
        fs::create_directories(pathIn(dest, "dir"));
        const auto old = fs::last_write_time(dest) - std::chrono::hours(24 * 365 * 30);
        fs::last_write_time(pathIn(dest, "f"), old);
        fs::last_write_time(pathIn(dest, "dir"), old);
    };
    std::vector<WriterEntry> entries = {link("f", "t"), link("dir", "t"), link("new", "t")};
    runRows({
        {"asked, and kept", entries, "f=kept dir=kept new=ok", "dir/ f=there new->t", true, plant},
        {"replaced", entries, "f=ok dir=folder new=ok", "dir/ f->t new->t", true, plant,
         test::Options().stored().replace()},
        {"freshened: nothing new is made", entries, "f=ok dir=folder new=rules", "dir/ f->t", true, plant,
         test::Options().stored().freshen()},
    });
#ifndef _WIN32
    // A link that was there is replaced as a file is, and never followed.
    runRows({{"a link there before the run",
              {link("l", "t")},
              "l=ok",
              "l->t",
              true,
              [](const std::string& dest) { fs::create_symlink("../outside.txt", pathIn(dest, "l")); },
              test::Options().stored().replace()}});
#endif
}

#ifndef _WIN32
// Links the destination held before the run: followed where they stay
// inside, refused where they lead out or cannot be resolved.
TEST(LinkEntries, LinksThatWereThereBefore) {
    runRows({
        {"through links that were there",
         {link("via-out", "out/x"), link("via-dead", "dead"), link("via-in", "real/t"), link("d/up", "../t")},
         "via-out=out via-dead=out via-in=ok d/up=out",
         "d->. dead->nowhere out->.. real/ via-in->real/t", false,
         [](const std::string& dest) {
             fs::create_directory_symlink("..", pathIn(dest, "out"));
             fs::create_symlink("nowhere", pathIn(dest, "dead"));
             fs::create_directories(pathIn(dest, "real"));
             fs::create_directory_symlink(".", pathIn(dest, "d"));
         }},
    });
}
#endif

// A test run decodes and checks a link's data as any entry's and makes
// nothing, whatever its target.
TEST(LinkEntries, TestRunsMakeNothing) {
    std::string dir = test::scratchDir("links-test");
    WriterEntry damaged = link("bad", "t.txt");
    damaged.mode = writer::Mode::Raw;
    damaged.crc32 = 0x12345678;
    damaged.uncompressedSize = 5;
    std::string archive = archiveAt(dir, {link("in", "t.txt"), link("out", "/etc/passwd"), link("empty", ""),
                                          damaged});
    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    Outcomes seen;
    EXPECT_EQ(test::extract(opened, dir.c_str(), nullptr, test::Options().test(), &seen), ResultCode::CrcError);
    ignore(catalogueClose(&opened, true));
    EXPECT_EQ(seen.seen, "in=ok out=ok empty=ok bad=crc");
    EXPECT_EQ(listing(dir), "links.zip");
}

// The symbolic links of the shared peer suite: each made with the target
// its row records, or refused where that target leads out (insecure.link,
// dotdot, traildot) or its method has no routine (bad_symlink); never a
// file in a link's place. The other entries of those archives are written
// byte-exact.
TEST(LinkEntries, PeerSuiteLinks) {
    const std::string fixtures = test::fixturesDir();
    if (fixtures.empty()) GTEST_SKIP() << "../shared is absent";
    const std::string suite = fixtures + "/../peer-suite";
    struct Row {
        std::string name, sha256, password, kind;
    };
    std::map<std::string, std::vector<Row>> byArchive;
    std::ifstream in(suite + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) f.push_back(field);
        if (f.size() >= 9) byArchive[f[0]].push_back({f[1], f[5], f[6], f[7]});
    }
    const std::vector<std::string> refused = {"insecure.link", "dotdot", "traildot", "bad_symlink"};
    size_t links = 0;
    for (const auto& [archive, rows] : byArchive) {
        if (std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.kind == "symlink"; })) continue;
        SCOPED_TRACE(archive);
        const std::string dest = test::scratchDir("links-peers");
        const std::string path = suite + "/" + archive;
        ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
        std::string key;
        for (const Row& r : rows)
            if (r.password != "-") key = r.password;
        ignore(test::extract(opened, dest.c_str(), key.empty() ? nullptr : key.c_str(),
                             test::Options().stored().replace(), nullptr));
        ignore(catalogueClose(&opened, true));
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            const fs::path at = fs::path(dest) / fs::u8path(r.name);
            std::error_code ec;
            const bool isLink = fs::is_symlink(at, ec);
            if (r.kind == "file" && r.sha256 != "-") {
                EXPECT_EQ(test::sha256Hex(test::readFile(dest + "/" + r.name)), r.sha256);
            } else if (r.kind == "symlink") {
                bool made = systemMakesLinks() &&
                            std::find(refused.begin(), refused.end(), r.name) == refused.end();
                EXPECT_EQ(isLink, made);
                if (made) {
                    EXPECT_EQ(test::sha256Hex(fs::read_symlink(at, ec).generic_string()), r.sha256);
                } else {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(at, ec)));
                }
                links += made;
            }
        }
    }
    if (systemMakesLinks()) {
        EXPECT_EQ(links, 15u);
    }
}

#ifdef _WIN32
// Where Windows lets the user make links they are made, folder links with
// their flag; where it does not (Wine answers success and makes none), a link
// entry is skipped with the system's error, no file holds its target, and
// the entries after it go where they would without it.
TEST(LinkEntries, WindowsMakesThemWhereItLets) {
    if (systemMakesLinks()) {
        runRows({{"made", {file("sub/t.txt", "t"), link("l", "sub/t.txt"), link("d", "sub"), link("e", "later/"),
                           file("d/x", "x")},
                  "sub/t.txt=ok l=ok d=ok e=ok d/x=link-in-the-way", "d->sub e->later/ l->sub/t.txt sub/ sub/t.txt=t",
                  true}});
        return;
    }
    std::string dir = test::scratchDir("links-none");
    std::string archive = archiveAt(dir, {link("l", "t.txt"), file("t.txt", "t"), link("d", "sub"), file("d/x", "x")});
    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    Outcomes seen;
    std::string dest = pathIn(dir, "dest");
    EXPECT_EQ(test::extract(opened, dest.c_str(), nullptr, test::Options().stored(), &seen), ResultCode::Skipped);
    ignore(catalogueClose(&opened, true));
    EXPECT_EQ(seen.seen, "l=not-made:50 t.txt=ok d=not-made:50 d/x=ok");
    EXPECT_EQ(listing(dest), "d/ d/x=x t.txt=t");
}
#endif

}  // namespace
}  // namespace ombrex

// Decoding ahead, and files finished on workers, against decoding and
// finishing in turn: the same events (every percent event included),
// results, skip reasons and files with their times, whether the run goes to
// its end or is stopped at any of its events, for entries of every method.
#include "engine/decode_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <malloc.h>
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#include <sanitizer/allocator_interface.h>
#define OMBREX_SANITIZER_HEAP 1
#endif
#endif

#include "catalogue/catalogue.h"
#include "engine/extract_driver.h"
#include "engine/output_finisher.h"
#include "methods/methods.h"
#include "methods/method_refusal.h"
#include "tests/support/byte_codec_oracle.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_result.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/tree_snapshot.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

namespace fs = std::filesystem;

using test::DataShape;
using writer::Mode;
using writer::WriterEntry;

// Builds one archive of many kinds of entry, extracts it with decoding in turn and with decoding
// ahead, and requires both to look the same from outside. The helpers up to mixedEntries make the
// entries, the fixture writes and opens the archive once per test, and its run method turns one
// extraction into an Outcome that expectSame compares. A thread count of 0 is the reference run.
// The catalogue, the event recorder and the decode-ahead setting are shared by the whole process,
// so each run sets up the recorder and the setting anew and TearDown puts them back.
WriterEntry entry(const std::string& name, Mode mode, DataShape shape, size_t size, uint32_t seed) {
    WriterEntry e = writer::fileEntry(name, test::makeData(shape, size, seed));
    e.mode = mode;
    e.level = mode == Mode::BZip2 ? 1 : 6;  // BZip2: blocks of 100 kB, several an entry
    return e;
}

// The entry's compressed bytes as another writer would store them, for
// entries made wrong on purpose.
WriterEntry rawOf(const WriterEntry& source, uint16_t method, uint32_t crc, void (*damage)(std::string&)) {
    std::string bytes;
    std::string error;
    // The project's own writer compresses the entry into an archive of one, and the data is then
    // cut out of that file.
    const std::string path = test::scratchDir("ahead-raw") + "/one.zip";
    EXPECT_TRUE(writer::writeArchiveFile(path, {source}, {}, &error)) << error;
    bytes = test::readFile(path);
    // The local header starts at byte 0 and its numbers are little-endian. The casts to uint8_t
    // matter because a plain char may be signed and would smear its sign over the higher bits.
    const uint32_t nameLength = uint32_t(uint8_t(bytes[26]) | (uint8_t(bytes[27]) << 8));
    const uint32_t extraLength = uint32_t(uint8_t(bytes[28]) | (uint8_t(bytes[29]) << 8));
    const uint32_t size = uint32_t(uint8_t(bytes[18]) | (uint8_t(bytes[19]) << 8) |
                                   (uint8_t(bytes[20]) << 16) | (uint32_t(uint8_t(bytes[21])) << 24));
    WriterEntry e;
    e.name = source.name;
    e.mode = Mode::Raw;
    e.method = method;
    // The data follows the 30 fixed bytes, the name and the extra field: for damaged.bz2, 11
    // characters, it would start at 41 if there were no extra field.
    e.data = bytes.substr(30 + nameLength + extraLength, size);
    // In a ZIP file, flag bit 1 of an LZMA entry says that the stream closes with an end marker.
    e.flags = source.mode == Mode::Lzma ? 2 : 0;
    e.crc32 = crc;
    // The size comes from the intact source, so it stays the same even when damage shortens the
    // data.
    e.uncompressedSize = source.data.size();
    damage(e.data);
    return e;
}

uint32_t crcOf(const std::string& data) { return test::zlibCrc32(data); }

// An entry of a committed archive of tests/data/methods as a raw entry under
// another name, damaged as given: for the trees whose writer has no BZip2 or
// LZMA, and for PPMd in every tree.
WriterEntry committed(const std::string& name, const char* archive, const char* entryName,
                      void (*damage)(std::string&) = [](std::string&) {}) {
    std::string dir = std::string(OMBREX_SOURCE_DIR) + "/tests/data/methods/";
#ifdef _WIN32
    if (dir[0] == '/') dir = "Z:" + dir;
#endif
    const test::CommittedEntry c = test::committedEntry(dir + archive, entryName);
    EXPECT_FALSE(c.payload.empty()) << archive << " " << entryName;
    WriterEntry e = writer::rawEntry(name, c.method, c.payload, c.crc, c.size);
    e.flags = c.flags & 2;
    damage(e.data);
    return e;
}

// A raw entry of a legacy method made by a test encoder.
WriterEntry legacy(const std::string& name, uint16_t method, const std::string& packed, const std::string& data,
                   uint16_t flags = 0) {
    WriterEntry e = writer::rawEntry(name, method, packed, crcOf(data), data.size());
    e.flags = flags;
    return e;
}

// Entries of every method, most of which go ahead in the tests, between
// entries decoded in turn, with every outcome a routine or the driver can give.
std::vector<WriterEntry> mixedEntries() {
    // BZip2 and LZMA from the writer where it has them, else from committed archives.
    const bool own = writer::modeAvailable(Mode::BZip2) && writer::modeAvailable(Mode::Lzma);
    void (*cutToAThird)(std::string&) = [](std::string& d) { d.resize(d.size() / 3); };
    void (*halfway)(std::string&) = [](std::string& d) { d[d.size() / 2] ^= 0x40; };
    void (*unknownVersion)(std::string&) = [](std::string& d) { d[2] = 6; };
    std::vector<WriterEntry> list;
    list.push_back(writer::fileEntry("small.txt", "decoded in turn"));
    list.push_back(entry("text.deflate", Mode::Deflate, DataShape::Text, 700000, 1));
    list.push_back(writer::folderEntry("dir/"));
    list.push_back(own ? entry("dir/records.bz2", Mode::BZip2, DataShape::Records, 450000, 2)
                       : committed("dir/records.bz2", "7z-bzip2.zip", "docs/notes.txt"));
    list.push_back(own ? entry("mixed.lzma", Mode::Lzma, DataShape::Mixed, 600000, 3)
                       : committed("mixed.lzma", "7z-lzma.zip", "docs/notes.txt"));
    list.push_back(entry("far.deflate64", Mode::Deflate64, DataShape::FarRepeat, 500000, 4));
    list.push_back(entry("stored.bin", Mode::Stored, DataShape::Random, 400000, 5));
    WriterEntry text = entry("wrong-crc.deflate", Mode::Deflate, DataShape::Text, 300000, 6);
    list.push_back(rawOf(text, 8, crcOf(text.data) ^ 1, [](std::string&) {}));
    if (own) {
        WriterEntry blocks = entry("damaged.bz2", Mode::BZip2, DataShape::Text, 400000, 7);
        list.push_back(rawOf(blocks, 12, crcOf(blocks.data), halfway));
        WriterEntry unknown = entry("unknown-header.lzma", Mode::Lzma, DataShape::Text, 300000, 8);
        list.push_back(rawOf(unknown, 14, crcOf(unknown.data), unknownVersion));
        WriterEntry cut = entry("cut.lzma", Mode::Lzma, DataShape::Runs, 500000, 9);
        list.push_back(rawOf(cut, 14, crcOf(cut.data), cutToAThird));
    } else {
        list.push_back(committed("damaged.bz2", "7z-bzip2.zip", "docs/notes.txt", halfway));
        list.push_back(committed("unknown-header.lzma", "7z-lzma.zip", "runs.bin", unknownVersion));
        list.push_back(committed("cut.lzma", "python-lzma.zip", "docs/notes.txt", cutToAThird));
    }
    WriterEntry locked = entry("locked.deflate", Mode::Deflate, DataShape::Text, 300000, 10);
    locked.password = "key";
    list.push_back(locked);
    list.push_back(entry("there.deflate", Mode::Deflate, DataShape::Records, 300000, 11));
    list.push_back(own ? entry("last.bz2", Mode::BZip2, DataShape::Runs, 350000, 12)
                       : committed("last.bz2", "python-bzip2.zip", "runs.bin"));
    if (writer::modeAvailable(Mode::Xz)) {
        list.push_back(entry("mixed.xz", Mode::Xz, DataShape::Mixed, 500000, 14));
        WriterEntry broken = entry("damaged.xz", Mode::Xz, DataShape::Records, 400000, 15);
        list.push_back(rawOf(broken, 95, crcOf(broken.data), [](std::string& d) { d[d.size() / 2] ^= 0x08; }));
    } else {
        list.push_back(committed("mixed.xz", "7z-xz.zip", "docs/notes.txt"));
        list.push_back(committed("damaged.xz", "7z-xz.zip", "runs.bin", halfway));
    }
#ifndef _WIN32
    const std::string code = test::makeData(DataShape::Records, 300000, 16);
    const std::string filtered = test::xzCompress(code, "--powerpc --lzma2");
    if (!filtered.empty()) {
        WriterEntry e;
        e.name = "powerpc.xz";
        e.mode = Mode::Raw;
        e.method = 95;
        e.data = filtered;
        e.crc32 = crcOf(code);
        e.uncompressedSize = code.size();
        list.push_back(e);
    }
#endif
    list.push_back(committed("text.ppmd", "7z-ppmd.zip", "docs/notes.txt"));
    list.push_back(committed("damaged.ppmd", "7z-ppmd-x9.zip", "docs/notes.txt", halfway));
    // The legacy methods, whole and damaged.
    const std::string prose = test::makeData(DataShape::Text, 200000, 13);
    list.push_back(legacy("text.shrunk", 1, test::shrinkEncode(prose), prose));
    for (int factor = 1; factor <= 4; ++factor) {
        test::ReduceSettings settings;
        settings.factor = factor;
        list.push_back(legacy("text.reduced" + std::to_string(factor), uint16_t(factor + 1),
                              test::reduceEncode(prose, settings), prose));
    }
#ifndef _WIN32
    // Zstandard: zstd's stream whole and damaged, and a frame that needs a dictionary.
    const std::string records = test::makeData(DataShape::Records, 500000, 14);
    const std::string frames = test::zstdStream(records, "-3");
    auto zstdEntry = [&](const char* name, const std::string& data) {
        WriterEntry e;
        e.name = name;
        e.mode = Mode::Raw;
        e.method = 93;
        e.data = data;
        e.crc32 = crcOf(records);
        e.uncompressedSize = records.size();
        return e;
    };
    if (!frames.empty()) {
        list.push_back(zstdEntry("records.zst", frames));
        std::string damaged = frames;
        damaged[damaged.size() / 2] ^= 0x10;
        list.push_back(zstdEntry("damaged.zst", damaged));
        list.push_back(zstdEntry("dictionary.zst", std::string("\x28\xb5\x2f\xfd\x01\x58\x2a", 7)));
    }
#endif
    const test::ImplodeSettings imploding{true, true};
    std::string imploded = test::implodeEncode(prose, imploding);
    list.push_back(legacy("text.imploded", 6, imploded, prose, imploding.flags()));
    halfway(imploded);
    list.push_back(legacy("damaged.imploded", 6, imploded, prose, imploding.flags()));
    return list;
}

// The last-write time of every file under root, by its path there.
std::map<std::string, int64_t> fileTimes(const std::string& root) {
    std::map<std::string, int64_t> times;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) times[it->path().string()] = it->last_write_time().time_since_epoch().count();
    return times;
}

struct Outcome {
    ResultCode result;
    std::string events;
    std::string reasons;  // the method refusal of each skipped entry
    test::TreeSnapshot files;
    std::map<std::string, int64_t> times;
};

// Threads decoding ahead and finishing files; {0, 0} does everything in turn.
struct Threads {
    uint32_t ahead;
    uint32_t finishers;
    // The size from which entries go ahead; 0: the method table's, so that
    // the small Deflate entries go ahead as small jobs when extracting.
    uint64_t least = 1;
};
const Threads allInTurn{0, 0};

struct DecodeAhead : testing::Test {
    // The two paths below are built from dir, so it must stay declared before them.
    std::string dir = test::scratchDir("ahead");
    std::string archive = dir + "/mixed.zip";
    std::string out = dir + "/out";

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(writer::writeArchiveFile(archive, mixedEntries(), {}, &error)) << error;
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    }
    void TearDown() override {
        ignore(catalogueClose(&opened, true));
        test::recorder().reset();
        setDecodeAhead(0);
        setOutputFinishers(0);
    }

    // One run; a file already at the destination is asked about and kept.
    Outcome run(Threads threads, const test::Options& flags, int stopAt) {
        setDecodeAhead(threads.ahead, threads.least);
        setOutputFinishers(threads.finishers);
        fs::remove_all(out);
        fs::create_directories(out);
        test::writeFile(out + "/there.deflate", "kept");
        // A time of its own, the same in every run: the archive's.
        fs::last_write_time(out + "/there.deflate", fs::last_write_time(archive));
        auto& r = test::recorder();
        r.reset();
        r.stopAt(stopAt);
        std::string reasons;
        r.hook = [&reasons](const test::RecordedEvent& e) {
            if (e.kind == test::EventKind::Skipped)
                reasons += e.name + "=" + std::to_string(int(e.outcome.refusal.why)) + " ";
            return test::Answer::GoOn;
        };
        Outcome o;
        o.result = test::extract(opened, out.c_str(), "key", flags, &test::recorder());
        o.events = r.render(true);
        o.reasons = reasons;
        o.files = test::snapshotTree(out);
        o.times = fileTimes(out);
        return o;
    }
};

std::string label(const test::Options& flags) { return flags.testOnly ? "testing" : "extracting"; }

void expectSame(const Outcome& inTurn, const Outcome& ahead, const std::string& label) {
    EXPECT_EQ(ahead.result, inTurn.result) << label;
    EXPECT_EQ(ahead.events, inTurn.events) << label;
    EXPECT_EQ(ahead.reasons, inTurn.reasons) << label;
    EXPECT_TRUE(ahead.files == inTurn.files) << label;
    EXPECT_EQ(ahead.times.size(), inTurn.times.size()) << label;
    for (const auto& [name, time] : inTurn.times) {
        auto other = ahead.times.find(name);
        EXPECT_TRUE(other != ahead.times.end() && other->second == time) << label << ": the time of " << name;
    }
}

std::string label(const test::Options& flags, Threads t) {
    return label(flags) + ", " + std::to_string(t.ahead) + " ahead, " + std::to_string(t.finishers) + " finishing" +
           (t.least ? "" : ", the table's sizes");
}

TEST_F(DecodeAhead, SameEventsResultsAndFilesAsDecodingInTurn) {
    for (test::Options flags : {test::Options().shellStored(), test::Options().shellStored().test()}) {
        const Outcome inTurn = run(allInTurn, flags, 0);
        ASSERT_EQ(inTurn.result, ResultCode::CrcError);
        for (Threads threads : {Threads{1, 0}, Threads{3, 0}, Threads{0, 2}, Threads{3, 3}, Threads{1, 1, 0},
                                Threads{3, 3, 0}}) {
            const Outcome ahead = run(threads, flags, 0);
            // Most files that are not encrypted or stored, when extracting; the
            // BZip2, LZMA and PPMd ones when testing (how many depends on how
            // fast the driver catches up with the jobs).
            if (threads.ahead == 3 && threads.least) {
                EXPECT_GE(aheadReplayCount(), flags.testOnly ? 6u : 10u);
            }
            // The small Deflate files, when extracting, as small jobs.
            if (!threads.least && !flags.testOnly) {
                EXPECT_GE(aheadReplayCount(), 1u);
            }
            expectSame(inTurn, ahead, label(flags, threads));
        }
    }
    // What the run makes of them, so that the comparison is no comparison of nothing.
    const Outcome full = run(Threads{3, 3}, test::Options().shellStored(), 0);
    EXPECT_NE(full.events.find("damaged.bz2: begin"), std::string::npos);
    EXPECT_NE(full.events.find("crc"), std::string::npos);
    EXPECT_NE(full.reasons.find("unknown-header.lzma="), std::string::npos);
    EXPECT_EQ(full.files.at("text.deflate"), test::makeData(DataShape::Text, 700000, 1));
    EXPECT_EQ(full.files.at("there.deflate"), "kept");
    EXPECT_EQ(full.files.count("damaged.bz2"), 0u);
}

TEST_F(DecodeAhead, AStopAtAnyEventEndsTheRunAsInTurn) {
    for (test::Options flags : {test::Options().shellStored(), test::Options().shellStored().test()}) {
        const size_t total = [&] {
            run(allInTurn, flags, 0);
            return test::recorder().events.size();
        }();
        ASSERT_GT(total, 100u);
        // Every EntryBegin and the event after it, every one of a stretch in
        // the middle, a spread over the rest and the last.
        std::vector<int> stops;
        const auto& events = test::recorder().events;
        for (size_t n = 0; n < total; ++n)
            if (events[n].kind == test::EventKind::Begin) {
                stops.push_back(int(n) + 1);
                stops.push_back(int(n) + 2);
            }
        for (int n = int(total / 2); n < int(total / 2) + 12; ++n) stops.push_back(n);
        for (size_t n = 7; n < total; n += total / 17) stops.push_back(int(n));
        stops.push_back(int(total));
        for (int stop : stops) {
            const Outcome inTurn = run(allInTurn, flags, stop);
            const Outcome ahead = run(Threads{3, 2}, flags, stop);
            expectSame(inTurn, ahead, label(flags) + " stop at " + std::to_string(stop));
            if (flags.testOnly) continue;
            const Outcome small = run(Threads{3, 2, 0}, flags, stop);
            expectSame(inTurn, small, label(flags) + ", the table's sizes, stop at " + std::to_string(stop));
        }
    }
}

// The output that waits for its file counts in the budget of decoding
// ahead: with most of the budget held elsewhere, the files are written as
// they are decoded, and every byte a run takes is given back by its end,
// whether its files are finished or removed.
TEST(DecodeAheadMemory, OutputWaitingForItsFileCountsInTheOneBudget) {
    const std::string dir = test::scratchDir("finisher-budget");
    const std::string archive = dir + "/large.zip";
    std::vector<WriterEntry> entries;
    for (int i = 0; i < 24; ++i)
        entries.push_back(entry("f" + std::to_string(i), i % 2 ? Mode::Deflate : Mode::Stored, DataShape::Records,
                                size_t(300000 + 20000 * i), uint32_t(i)));
    WriterEntry damaged = entry("damaged", Mode::Deflate, DataShape::Text, 300000, 99);
    entries.push_back(rawOf(damaged, 8, crcOf(damaged.data) ^ 1, [](std::string&) {}));
    std::string error;
    ASSERT_TRUE(writer::writeArchiveFile(archive, entries, {}, &error)) << error;
    ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    const uint64_t budget = 2 << 20;
    for (const uint64_t heldElsewhere : {uint64_t(0), budget - 400000, budget}) {
        SCOPED_TRACE("held elsewhere " + std::to_string(heldElsewhere));
        setDecodeAhead(2, 1, budget);
        setOutputFinishers(2);
        ASSERT_TRUE(aheadMemoryTake(heldElsewhere));
        const std::string out = dir + "/out";
        fs::remove_all(out);
        const ResultCode result = test::extract(opened, out.c_str(), nullptr, test::Options().shellStored());
        EXPECT_EQ(result, ResultCode::CrcError);
        for (size_t i = 0; i + 1 < entries.size(); ++i) EXPECT_EQ(test::readFile(out + "/" + entries[i].name), entries[i].data);
        EXPECT_FALSE(test::fileExists(out + "/damaged"));
        aheadMemoryGive(heldElsewhere);
        // All of it free again.
        EXPECT_TRUE(aheadMemoryTake(budget));
        aheadMemoryGive(budget);
    }
    setOutputFinishers(0);
    setDecodeAhead(0);
    ignore(catalogueClose(&opened, true));
}

#ifndef _WIN32

// The bytes the process holds from its heap now.
uint64_t heapInUse() {
#ifdef OMBREX_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// Entries whose first stream asks for little memory and whose second asks
// for much more: BZip2 blocks of 100 kB, then of 900 kB in blocks enough to
// fill every slot; an XZ dictionary of 4 KiB, then of 64 MiB; a Zstandard
// frame whose window is its 1000 bytes, then one of 3.6 MB. Counted by
// their first header, three jobs would go ahead within a budget that holds
// one.
TEST(DecodeAheadMemory, APeakWithinTheBudgetWhenALaterStreamAsksMore) {
    const std::string dir = test::scratchDir("ahead-budget");
    const std::string head = test::makeData(DataShape::Text, 1000, 1);
    const std::string body = test::makeData(DataShape::Text, 4 * 900000, 2);
    struct Case {
        const char* name;
        uint16_t method;
        std::string first, later;
    };
    const std::vector<Case> cases = {
        {"bzip2", 12, test::bzip2Compress(head, 1), test::bzip2Compress(body, 9)},
        {"xz", 95, test::xzCompress(head, "--lzma2=preset=0,dict=4KiB"),
         test::xzCompress(body, "--lzma2=preset=0,dict=64MiB")},
        {"zstd", 93, test::zstdStream(head, "-1"), test::zstdStream(body, "-1 --zstd=wlog=22")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.first.empty() || c.later.empty()) {
            ADD_FAILURE() << "no streams made for " << c.name;
            continue;
        }
        const std::string streams = c.first + c.later;
        const std::string archive = dir + "/" + c.name + ".zip";
        std::vector<WriterEntry> entries;
        for (int i = 0; i < 5; ++i)
            entries.push_back(writer::rawEntry("s" + std::to_string(i), c.method, streams, crcOf(head + body),
                                               head.size() + body.size()));
        std::string error;
        ASSERT_TRUE(writer::writeArchiveFile(archive, entries, {}, &error)) << error;
        // What one decoder of such an entry takes: what the later stream asks for.
        const uint8_t* later = reinterpret_cast<const uint8_t*>(c.later.data());
        const uint32_t got = uint32_t(c.later.size() < 64 ? c.later.size() : 64);
        const uint64_t size = head.size() + body.size();
        const uint64_t decoder = c.method == 12   ? bunzip2Memory(later, got, size)
                                 : c.method == 95 ? unxzMemory(later, got, size)
                                                  : unzstdMemory(later, got, size);
        const uint64_t budget = decoder + decoder / 2;

        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
        setDecodeAhead(3, 1, budget);
        std::atomic<bool> done{false};
        std::atomic<uint64_t> peak{0};
        const uint64_t baseline = heapInUse();
        std::thread sampler([&] {
            while (!done.load()) {
                const uint64_t now = heapInUse();
                if (now > peak.load()) peak.store(now);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        const ResultCode result = test::extract(opened, dir.c_str(), nullptr, test::Options().shellStored().test());
        done.store(true);
        sampler.join();
        const uint32_t replays = aheadReplayCount();
        setDecodeAhead(0);
        ignore(catalogueClose(&opened, true));
        EXPECT_EQ(result, ResultCode::Ok);
        EXPECT_GE(replays, 1u);
        // The jobs within the budget; beside them the driver's own entry, and
        // the run's few blocks.
        const uint64_t above = peak.load() > baseline ? peak.load() - baseline : 0;
        EXPECT_LE(above, budget + decoder + (2u << 20)) << "budget " << budget << ", one decoder " << decoder;
    }
}

#endif

}  // namespace
}  // namespace ombrex

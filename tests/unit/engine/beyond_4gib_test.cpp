// Entries of every method whose data lies beyond 4 GiB in the file: behind a
// stored first entry of zeros past 4 GiB in a ZIP64 archive, and in a small
// archive with 5 GiB put before it and its offsets left as they were. The
// gigabytes are holes of sparse files, so each archive takes seconds and a few
// MiB of disk; every small entry must test as it does in the small archive
// alone. Where the file system has no sparse files the tests skip.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "catalogue/catalogue.h"
#include "files/file_io.h"
#include "common/crc32.h"
#include "common/little_endian.h"
#include "engine/extract_driver.h"
#include "tests/support/deflate_oracle.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/implode_encoder.h"
#include "tests/support/random_bytes.h"
#include "tests/support/reduce_encoder.h"
#include "tests/support/run_result.h"
#include "tests/support/shrink_encoder.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace fs = std::filesystem;

namespace ombrex {
namespace {

constexpr uint64_t fiveGiB = uint64_t(5) << 30;
// The stored first entry: past 4 GiB by a little more than a read block.
constexpr uint64_t bigEntrySize = (uint64_t(4) << 30) + (uint64_t(1) << 20) + 12345;
constexpr const char* key = "secret";

uint32_t at16(const std::string& s, size_t i) { return get16(reinterpret_cast<const uint8_t*>(s.data()) + i); }
uint32_t at32(const std::string& s, size_t i) { return get32(reinterpret_cast<const uint8_t*>(s.data()) + i); }

// Writes pieces at their offsets into a new file; what lies between them is a hole.
bool writeSparse(const std::string& path, const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    FileHandle h = noFile;
    if (fileCreate(&h, path.c_str(), 0x20) != ResultCode::Ok) return false;
    bool ok = true;
    for (const auto& [at, bytes] : pieces) {
        ok = ok && fileSeekTo(h, at) == ResultCode::Ok &&
             fileWrite(h, bytes.data(), uint32_t(bytes.size()), nullptr) == ResultCode::Ok;
    }
    return fileClose(h) == ResultCode::Ok && ok;
}

// Whether a file with a hole of 256 MiB takes less than half of it on disk.
bool sparseFilesHere(const std::string& dir) {
    const std::string probe = test::pathIn(dir, "probe.bin");
#ifdef _WIN32
    std::error_code ec;
    const auto before = fs::space(dir, ec).available;
    bool ok = !ec && writeSparse(probe, {{uint64_t(256) << 20, "x"}});
    const auto after = fs::space(dir, ec).available;
    ok = ok && !ec && before - after < (uint64_t(128) << 20);
#else
    struct stat st {};
    bool ok = writeSparse(probe, {{uint64_t(256) << 20, "x"}}) && stat(probe.c_str(), &st) == 0 &&
              uint64_t(st.st_blocks) * 512 < (uint64_t(128) << 20);
#endif
    std::error_code ignored;
    fs::remove(probe, ignored);
    return ok;
}

// The CRC-32 of n zero bytes.
uint32_t zerosCrc(uint64_t n) {
    static const std::string zeros(1 << 20, '\0');
    uint32_t crc = 0xFFFFFFFF;
    for (; n > 0;) {
        const uint64_t k = n < zeros.size() ? n : zeros.size();
        crc = crc32UpdateLong(reinterpret_cast<const uint8_t*>(zeros.data()), k, crc);
        n -= k;
    }
    return crc ^ 0xFFFFFFFF;
}

// The small archive behind a ZIP64 first entry "big.bin" of bigEntrySize zeros,
// stored: its local records as they are, moved past 4 GiB, its central
// records with the moved offsets in ZIP64 fields, then the ZIP64 end records.
std::vector<std::pair<uint64_t, std::string>> behindBigEntry(const std::string& small) {
    const size_t end = small.size() - 22;
    const uint32_t count = at16(small, end + 10);
    const uint32_t centralSize = at32(small, end + 12);
    const uint32_t centralOffset = at32(small, end + 16);
    static const uint32_t bigCrc = zerosCrc(bigEntrySize);
    const test::Zip64Entry big{"big.bin", 0, 0, bigCrc, bigEntrySize, bigEntrySize, 0};
    const std::string local = test::zip64LocalHeader(big);
    const uint64_t shift = local.size() + bigEntrySize;
    std::string central = test::zip64CentralHeader(big);
    for (size_t at = centralOffset; at < size_t(centralOffset) + centralSize;) {
        const uint32_t nameLength = at16(small, at + 28), extraLength = at16(small, at + 30),
                       commentLength = at16(small, at + 32);
        std::string record = small.substr(at, 46 + nameLength + extraLength);
        const uint64_t offset = at32(small, at + 42) + shift;
        record[42] = record[43] = record[44] = record[45] = char(0xFF);
        record[30] = char((extraLength + 12) & 0xFF);
        record[31] = char((extraLength + 12) >> 8);
        test::add16(record, 1);
        test::add16(record, 8);
        test::add64(record, offset);
        record += small.substr(at + 46 + nameLength + extraLength, commentLength);
        central += record;
        at += 46 + nameLength + extraLength + commentLength;
    }
    const uint64_t centralAt = shift + centralOffset;
    const std::string tail = test::zip64EndRecords(count + 1, central.size(), centralAt);
    return {{0, local}, {shift, small.substr(0, centralOffset)}, {centralAt, central + tail}};
}

struct Outcome {
    ResultCode result;
    std::string events;
};

// Tests the archive at path: every entry but big.bin.
Outcome testArchive(const std::string& path) {
    Archive archive;
    Outcome o{catalogueOpen(&archive, path.c_str()), ""};
    if (o.result != ResultCode::Ok) return o;
    for (EntryRecord* e = archive.head; e; e = e->next) e->selected = std::strcmp(e->name, "big.bin") != 0;
    test::recorder().reset();
    o.result = test::extract(archive, nullptr, key, test::Options().test(), &test::recorder());
    o.events = test::recorder().render(true);
    ignore(catalogueClose(&archive, true));
    return o;
}

// A small archive of our own: every method the writer or a test encoder makes.
std::string ownArchive() {
    const std::string text = test::makeData(test::DataShape::Mixed, 200000, 3);
    const std::string shortText = text.substr(0, 20000);
    std::vector<writer::WriterEntry> entries = {
        writer::fileEntry("stored.bin", text),
        writer::fileEntry("deflated.txt", text, writer::Mode::Deflate),
        writer::fileEntry("deflate64.txt", text, writer::Mode::Deflate64),
        writer::rawEntry("shrunk.txt", 1, test::shrinkEncode(shortText), test::crcOf(shortText), shortText.size()),
        writer::rawEntry("imploded.txt", 6, test::implodeEncode(shortText, test::ImplodeSettings{true, true}),
                         test::crcOf(shortText), shortText.size()),
    };
    entries.back().flags = 6;
    for (uint32_t factor = 1; factor <= 4; ++factor) {
        test::ReduceSettings settings;
        settings.factor = factor;
        entries.push_back(writer::rawEntry("reduced" + std::to_string(factor) + ".txt", uint16_t(factor + 1),
                                           test::reduceEncode(shortText, settings), test::crcOf(shortText),
                                           shortText.size()));
    }
    writer::WriterEntry aes = writer::fileEntry("aes.txt", text, writer::Mode::Deflate);
    aes.password = key;
    aes.encryption = writer::Encryption::Aes;
    entries.push_back(aes);
    writer::WriterEntry zipCrypto = writer::fileEntry("zipcrypto.txt", text, writer::Mode::Deflate);
    zipCrypto.password = key;
    entries.push_back(zipCrypto);
    std::string out, error;
    EXPECT_TRUE(writer::buildArchive(entries, {}, &out, &error)) << error;
    return out;
}

class BeyondFourGiB : public testing::Test {
protected:
    void SetUp() override {
        dir = test::scratchDir("beyond4g");
        if (!sparseFilesHere(dir)) GTEST_SKIP() << "no sparse files beside " << dir;
    }
    void TearDown() override {
        std::error_code ignored;
        if (!dir.empty()) fs::remove_all(dir, ignored);
    }

    // The small archive alone, then in both layouts beyond 4 GiB: the same
    // result and the same events.
    void expectSameBeyond(const std::string& label, const std::string& small) {
        SCOPED_TRACE(label);
        ASSERT_GT(small.size(), 22u);
        ASSERT_EQ(at32(small, small.size() - 22), 0x06054B50u) << "the end record ends the file";
        const std::string path = test::pathIn(dir, "archive.zip");
        ASSERT_TRUE(writeSparse(path, {{0, small}}));
        const Outcome alone = testArchive(path);
        ASSERT_EQ(alone.result, ResultCode::Ok) << alone.events;
        EXPECT_EQ(alone.events.find("crc"), std::string::npos) << alone.events;
        EXPECT_EQ(alone.events.find("skipped"), std::string::npos) << alone.events;

        ASSERT_TRUE(writeSparse(path, behindBigEntry(small)));
        Outcome got = testArchive(path);
        EXPECT_EQ(got.result, alone.result) << "behind a ZIP64 entry past 4 GiB";
        EXPECT_EQ(got.events, alone.events) << "behind a ZIP64 entry past 4 GiB";

        ASSERT_TRUE(writeSparse(path, {{fiveGiB, small}}));
        got = testArchive(path);
        EXPECT_EQ(got.result, alone.result) << "after 5 GiB";
        EXPECT_EQ(got.events, alone.events) << "after 5 GiB";
    }

    std::string dir;
};

TEST_F(BeyondFourGiB, OurOwnMethodsDecodeAsInASmallArchive) { expectSameBeyond("own", ownArchive()); }

TEST_F(BeyondFourGiB, PeerMethodsDecodeAsInASmallArchive) {
    std::string methods = std::string(OMBREX_SOURCE_DIR) + "/tests/data/methods/";
#ifdef _WIN32
    if (methods[0] == '/') methods = "Z:" + methods;
#endif
    for (const char* name : {"7z-bzip2.zip", "7z-lzma.zip", "7z-lzma-encrypted.zip", "7z-ppmd.zip", "7z-deflate64.zip",
                             "7z-xz.zip", "../zstd/go-zstd.zip"})
        expectSameBeyond(name, test::readFile(methods + name));
}

}  // namespace
}  // namespace ombrex

// WinZip AES through the driver: entries the writer encrypts at every key
// size and AE version, damaged ones, and archives made by 7-Zip.
#include "methods/winzip_aes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "common/little_endian.h"
#include "common/zip_records.h"
#include "engine/extract_driver.h"
#include "tests/support/event_recorder.h"
#include "tests/support/fixtures.h"
#include "tests/support/random_bytes.h"
#include "tests/support/run_result.h"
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

const test::Options storedFolders = test::Options().shellStored().replace();

WriterEntry aesEntry(const std::string& name, const std::string& data, uint8_t strength, uint16_t version,
                     writer::Mode mode = writer::Mode::Deflate) {
    WriterEntry e = writer::fileEntry(name, data, mode);
    e.password = "correct horse";
    e.encryption = writer::Encryption::Aes;
    e.aesStrength = strength;
    e.aesVersion = version;
    return e;
}

// Where the parts of the first entry's data stand in a writer's archive.
struct AesLayout {
    size_t salt, verifier, data, code, end;
};
AesLayout layoutOf(const std::string& zip, uint8_t strength) {
    size_t start = localHdr::size + get16(reinterpret_cast<const uint8_t*>(zip.data()) + localHdr::nameLength) +
                   get16(reinterpret_cast<const uint8_t*>(zip.data()) + localHdr::extraLength);
    size_t end = start + get32(reinterpret_cast<const uint8_t*>(zip.data()) + localHdr::compressedSize);
    size_t verifier = start + aesSaltSize(strength);
    return {start, verifier, verifier + aesVerifierSize, end - aesCodeSize, end};
}

struct WinZipAes : testing::Test {
    std::string dir, archive, out;

    void SetUp() override {
        dir = test::scratchDir("aes");
        archive = pathIn(dir, "arc.zip");
        out = pathIn(dir, "out");
        recorder().reset();
    }
    void TearDown() override {
        ignore(catalogueClose(&opened, true));
        recorder().reset();
    }
    std::string build(const std::vector<WriterEntry>& entries) {
        std::string bytes, error;
        EXPECT_TRUE(writer::buildArchive(entries, {}, &bytes, &error)) << error;
        return bytes;
    }
    void openBytes(const std::string& bytes) {
        ignore(catalogueClose(&opened, true));
        test::writeFile(archive, bytes);
        ASSERT_EQ(catalogueOpen(&opened, archive.c_str()), ResultCode::Ok);
    }
    ResultCode run(const char* password, const test::Options& flags = storedFolders) {
        recorder().reset();
        return test::extract(opened, out.c_str(), password, flags, &test::recorder());
    }
    // The events, with the second 100 percent that the stored copy of a
    // large entry sends folded into one.
    static std::string events() {
        std::string r = recorder().render();
        for (size_t at; (at = r.find("100% 100%")) != std::string::npos;) r.erase(at, 5);
        return r;
    }
    std::string content(const std::string& relative) const { return test::readFile(pathIn(out, relative)); }
    bool nothingWritten() const {
        std::error_code ec;
        return !fs::exists(out, ec) || fs::is_empty(out, ec);
    }
};

TEST_F(WinZipAes, EveryKeySizeAndVersionRoundTrips) {
    const std::string big = test::randomBytes(50000, 7) + std::string(30000, 'a');
    struct Case {
        uint8_t strength;
        uint16_t version;
        writer::Mode mode;
        std::string data;
    } cases[] = {
        {1, 1, writer::Mode::Deflate, big},   {1, 2, writer::Mode::Stored, big},
        {2, 1, writer::Mode::Stored, "x"},    {2, 2, writer::Mode::Deflate, big},
        {3, 1, writer::Mode::Deflate, big},   {3, 2, writer::Mode::Stored, ""},
        {3, 2, writer::Mode::Deflate, "short text"},
        {3, 1, writer::Mode::BZip2, big},     {1, 2, writer::Mode::Lzma, big},
    };
    for (const Case& c : cases) {
        if (!writer::modeAvailable(c.mode)) continue;  // no such encoder in this build's writer
        SCOPED_TRACE(testing::Message() << "strength " << int(c.strength) << " AE-" << c.version << " size "
                                        << c.data.size());
        std::string zip = build({aesEntry("f.bin", c.data, c.strength, c.version, c.mode),
                                 writer::fileEntry("plain.txt", "plain")});
        // The method and the CRC-32 as the headers keep them.
        auto* central = reinterpret_cast<const uint8_t*>(zip.data()) + zip.find("PK\x01\x02");
        EXPECT_EQ(get16(central + hdr::method), aesMethod);
        EXPECT_EQ(get32(central + hdr::crc32), c.version == 2 ? 0 : test::crcOf(c.data));
        openBytes(zip);
        ASSERT_EQ(run("correct horse"), ResultCode::Ok);
        EXPECT_EQ(content("f.bin"), c.data);
        EXPECT_EQ(content("plain.txt"), "plain");
        EXPECT_EQ(events(), "f.bin: begin 100% done; plain.txt: begin 100% done");
        EXPECT_EQ(run("correct horse", test::Options(storedFolders).test()), ResultCode::Ok);
    }
}

TEST_F(WinZipAes, WriterChoosesAe2ForSmallEntriesOnly) {
    EXPECT_EQ(writer::chosenAesVersion(0), 2);
    EXPECT_EQ(writer::chosenAesVersion(writer::aesSmallEntry - 1), 2);
    EXPECT_EQ(writer::chosenAesVersion(writer::aesSmallEntry), 1);
    // Two entries of the same data never share a salt.
    std::string zip = build({aesEntry("a", "same", 3, 0), aesEntry("b", "same", 3, 0)});
    size_t second = zip.find("PK\x03\x04", 4);
    AesLayout a = layoutOf(zip, 3), b = layoutOf(zip.substr(second), 3);
    EXPECT_NE(zip.substr(a.salt, 16), zip.substr(second + b.salt, 16));
}

// A wrong key and a byte changed anywhere in an entry's AES parts: refused,
// nothing left on disk, the plain entry after it extracted all the same.
TEST_F(WinZipAes, WrongKeysAndDamageAreRefusedWithNothingLeft) {
    const std::string data = test::randomBytes(20000, 3);
    for (uint16_t version : {1, 2}) {
        std::string zip = build({aesEntry("dir/f.bin", data, 3, version, writer::Mode::Stored),
                                 writer::fileEntry("after.txt", "after")});
        AesLayout at = layoutOf(zip, 3);
        struct Case {
            const char* name;
            size_t flip;  // 0: the archive as written
            const char* password;
            ResultCode want;
            const char* events;
        } cases[] = {
            {"wrong key", 0, "correct horsf", ResultCode::BadPassword, "dir\\f.bin: begin password"},
            {"empty key", 0, "", ResultCode::BadPassword, "dir\\f.bin: begin password"},
            {"salt", at.salt + 3, "correct horse", ResultCode::BadPassword, "dir\\f.bin: begin password"},
            {"verifier", at.verifier + 1, "correct horse", ResultCode::BadPassword, "dir\\f.bin: begin password"},
            {"first data byte", at.data, "correct horse", ResultCode::CrcError, "dir\\f.bin: begin 100% crc"},
            {"last data byte", at.code - 1, "correct horse", ResultCode::CrcError, "dir\\f.bin: begin 100% crc"},
            {"code", at.code + 9, "correct horse", ResultCode::CrcError, "dir\\f.bin: begin 100% crc"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", AE-" << version);
            std::string damaged = zip;
            if (c.flip) damaged[c.flip] = char(damaged[c.flip] ^ 0x20);
            openBytes(damaged);
            std::error_code ec;
            fs::remove_all(out, ec);
            ResultCode got = run(c.password);
            std::string events = WinZipAes::events();
            // The salts are random: about one wrong key in 65536 passes the
            // verifier, and then its authentication code refuses it.
            if (c.want == ResultCode::BadPassword && got == ResultCode::CrcError) {
                EXPECT_EQ(events, "dir\\f.bin: begin 100% crc; after.txt: begin 100% done");
            } else {
                EXPECT_EQ(got, c.want);
                EXPECT_EQ(events, std::string(c.events) + "; after.txt: begin 100% done");
            }
            EXPECT_FALSE(test::fileExists(pathIn(out, "dir/f.bin")));
            EXPECT_EQ(content("after.txt"), "after");
            // A wrong key stops the entry before its folder is made.
            if (c.want == ResultCode::BadPassword) {
                EXPECT_FALSE(fs::exists(pathIn(out, "dir"), ec));
            }
        }
    }
}

// Sizes that cannot hold the AES parts, and fields that are not WinZip's.
TEST_F(WinZipAes, EntriesWithoutAValidFieldAreSkipped) {
    std::string good = build({aesEntry("f.bin", "some data here", 1, 2)});
    size_t field = good.find("\x01\x99\x07\x00");
    ASSERT_NE(field, std::string::npos);
    struct Case {
        const char* name;
        size_t at;  // within the field
        char value;
    } cases[] = {
        {"version", 4, 3},
        {"strength", 8, 4},
        {"tag", 0, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same change in the local header's field and the central record's.
        std::string bad = good;
        for (size_t at = field; at != std::string::npos; at = bad.find("\x01\x99\x07\x00", at + 1))
            bad[at + c.at] = c.value;
        openBytes(bad);
        EXPECT_EQ(run("correct horse"), ResultCode::Skipped);
        EXPECT_EQ(recorder().render(), "f.bin: begin skipped");
        EXPECT_TRUE(nothingWritten());
    }
    // A compressed size too small for salt, verifier and code.
    test::RawEntry tiny;
    tiny.name = "t.bin";
    tiny.data = std::string(19, 'z');
    tiny.flags = 1;
    tiny.extra = good.substr(field, 11);
    std::string raw = test::buildRawZip({tiny}).bytes;
    // buildRawZip writes method 0: make it 99 in both headers.
    for (size_t at = raw.find("PK\x03\x04"); at != std::string::npos; at = raw.find("PK\x01\x02", at + 4)) {
        size_t method = at + (raw.compare(at, 4, "PK\x03\x04") == 0 ? localHdr::method : hdr::method);
        raw[method] = char(aesMethod);
    }
    openBytes(raw);
    EXPECT_EQ(run("correct horse"), ResultCode::Skipped);
    EXPECT_TRUE(nothingWritten());
}

// Archives made by 7-Zip (AES-128 deflated, AES-256 stored and BZip2, AES-192
// LZMA; AE-2, as 7-Zip writes it) and bsdtar (AE-1 and AE-2, sizes after the
// data) from tests/data/aes/content.
TEST_F(WinZipAes, PeersArchivesExtractByteExact) {
    const std::string data = std::string(OMBREX_SOURCE_DIR) + "/tests/data/aes";
    for (const char* name :
         {"7z-aes128-deflate.zip", "7z-aes256-store.zip", "7z-aes256-bzip2.zip", "7z-aes192-lzma.zip",
          "bsdtar-aes256-deflate.zip", "bsdtar-aes128-store.zip"}) {
        SCOPED_TRACE(name);
        ignore(catalogueClose(&opened, true));
        ASSERT_EQ(catalogueOpen(&opened, (data + "/" + name).c_str()), ResultCode::Ok);
        std::error_code ec;
        fs::remove_all(out, ec);
        ASSERT_EQ(run("ombrex-aes"), ResultCode::Ok);
        for (const char* file : {"docs/notes.txt", "docs/table.csv", "bin/noise.bin", "empty.txt", "hi.txt"})
            EXPECT_EQ(content(file), test::readFile(data + "/content/" + file)) << file;
        EXPECT_EQ(run("ombrex-aez"), ResultCode::BadPassword);
    }
}

}  // namespace
}  // namespace ombrex

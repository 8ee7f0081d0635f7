// The traditional decryption, against the writer and an archive made by
// another tool.
#include "methods/zip_crypto.h"

#include "common/crc32.h"

#include <gtest/gtest.h>

#include "common/little_endian.h"
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "catalogue/catalogue.h"
#include "methods/stream_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/random_bytes.h"
#include "tests/support/zip_records.h"
#include "writer/zip_writer.h"

namespace ombrex {
namespace {

// The archive the tests open.
Archive opened;

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Decryption, KeySchedule) {
    // The initial keys, untouched by an empty password.
    initKeys("");
    EXPECT_EQ(key0, 0x12345678u);
    EXPECT_EQ(key1, 0x23456789u);
    EXPECT_EQ(key2, 0x34567890u);
    // One step by hand: key0 is a CRC step, key1 a linear step over key0's low
    // byte, key2 a CRC step with key1's high byte.
    updateKeys('a');
    uint32_t k0 = crcTableEntry(uint8_t(0x78 ^ 'a')) ^ (0x12345678u >> 8);
    uint32_t k1 = (0x23456789u + (k0 & 0xFF)) * 134775813u + 1;
    uint32_t k2 = crcTableEntry(uint8_t(0x34567890u ^ (k1 >> 24))) ^ (0x34567890u >> 8);
    EXPECT_EQ(key0, k0);
    EXPECT_EQ(key1, k1);
    EXPECT_EQ(key2, k2);
    uint32_t t = (k2 & 0xFFFF) | 2;
    EXPECT_EQ(decryptByte(), uint8_t((t * (t ^ 1)) >> 8));
    // Bytes outside plain ASCII are used as they are.
    initKeys("\xE9t\xE9");
    uint32_t a0 = key0;
    initKeys("");
    updateKeys(0xE9);
    updateKeys('t');
    updateKeys(0xE9);
    EXPECT_EQ(key0, a0);
}

// Positions streamState.archiveFile at the encryption header of the catalogue's
// first encrypted entry and sets crc to its CRC-32; returns the entry.
EntryRecord* atEncryptionHeader() {
    EntryRecord* e = nullptr;
    e = opened.head;
    while (e && !(e->flags & 1)) e = e->next;
    if (!e) return nullptr;
    FileHandle f = opened.file;
    uint8_t local[30];
    uint32_t got = 0;
    if (fileSeek(f, int32_t(e->localHeaderOffset), FILE_BEGIN_ORIGIN, nullptr) != ResultCode::Ok ||
        fileRead(f, local, 30, &got) != ResultCode::Ok || got != 30 ||
        fileSeek(f, get16(local + 26) + get16(local + 28), FILE_CURRENT_ORIGIN, nullptr) !=
            ResultCode::Ok)
        return nullptr;
    streamState.archiveFile = f;
    streamState.crc = e->crc32;
    return e;
}

std::string readRest(uint32_t n) {
    std::string out(n, '\0');
    uint32_t got = 0;
    EXPECT_EQ(fileRead(streamState.archiveFile, &out[0], n, &got), ResultCode::Ok);
    out.resize(got);
    return out;
}

TEST(Decryption, CheckPasswordOnAnEntryOfTheWriter) {
    std::string plain = test::randomBytes(5000, 2);
    writer::WriterEntry entry;
    entry.name = "secret.bin";
    entry.data = plain;
    entry.password = "correct horse";
    std::string path = test::pathIn(test::scratchDir("crypt"), "enc.zip");
    std::string error;
    ASSERT_TRUE(writer::writeArchiveFile(path, {entry}, {}, &error)) << error;
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);

    struct Case {
        const char* key;
        ResultCode want;
    };
    const Case cases[] = {
        {"correct horse", ResultCode::Ok},
        {"correct hors", ResultCode::BadPassword},
        {"", ResultCode::BadPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EntryRecord* e = atEncryptionHeader();
        ASSERT_NE(e, nullptr);
        std::strcpy(passwordText, c.key);
        EXPECT_EQ(checkPassword(), c.want);
        if (c.want != ResultCode::Ok) continue;
        // The keys are ready for the data, which follows the 12 header bytes.
        std::string data = readRest(e->compressedSize - 12);
        ASSERT_EQ(data.size(), plain.size());
        decryptBuffer(reinterpret_cast<uint8_t*>(&data[0]), uint16_t(data.size()));
        EXPECT_EQ(data, plain);
    }
    ignore(catalogueClose(&opened, true));
}

TEST(Decryption, CheckPasswordOnAnArchiveOfAnotherTool) {
    std::string dir = test::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/fixtures is absent";
    std::string path = dir + "/real/lib-deflate-encrypted.zip";
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    EntryRecord* e = atEncryptionHeader();
    ASSERT_NE(e, nullptr);
    std::strcpy(passwordText, "12345678");
    ASSERT_EQ(checkPassword(), ResultCode::Ok);
    // Decrypted, the data inflates (zlib) to the entry's CRC-32.
    std::string data = readRest(e->compressedSize - 12);
    decryptBuffer(reinterpret_cast<uint8_t*>(&data[0]), uint16_t(data.size()));
    std::string out(e->uncompressedSize, '\0');
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(&data[0]);
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    EXPECT_EQ(uint32_t(crc32(0, bytesOf(out), uInt(out.size()))), e->crc32);

    atEncryptionHeader();
    std::strcpy(passwordText, "1234567");
    EXPECT_EQ(checkPassword(), ResultCode::BadPassword);
    ignore(catalogueClose(&opened, true));
}

TEST(Decryption, AHeaderCutShortIsTheEndOfTheFile) {
    std::string path = test::pathIn(test::scratchDir("crypt"), "short.bin");
    test::writeFile(path, std::string(7, 'x'));
    ASSERT_EQ(fileOpenRead(&streamState.archiveFile, path.c_str()), ResultCode::Ok);
    passwordText[0] = 0;
    EXPECT_EQ(checkPassword(), ResultCode::EndOfFile);
    EXPECT_EQ(checkPassword(), ResultCode::EndOfFile);  // at the end: nothing at all
    ignore(fileClose(streamState.archiveFile));
    streamState.archiveFile = noFile;
}

}  // namespace
}  // namespace ombrex

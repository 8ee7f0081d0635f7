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
#include "methods/decode_context.h"
#include "tests/support/bit_writer.h"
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
    ZipKeys k{};
    initKeys(k, "");
    EXPECT_EQ(k.key0, 0x12345678u);
    EXPECT_EQ(k.key1, 0x23456789u);
    EXPECT_EQ(k.key2, 0x34567890u);
    // One step by hand: key0 is a CRC step, key1 a linear step over key0's low
    // byte, key2 a CRC step with key1's high byte.
    updateKeys(k, 'a');
    uint32_t k0 = crcTableEntry(uint8_t(0x78 ^ 'a')) ^ (0x12345678u >> 8);
    uint32_t k1 = (0x23456789u + (k0 & 0xFF)) * 134775813u + 1;
    uint32_t k2 = crcTableEntry(uint8_t(0x34567890u ^ (k1 >> 24))) ^ (0x34567890u >> 8);
    EXPECT_EQ(k.key0, k0);
    EXPECT_EQ(k.key1, k1);
    EXPECT_EQ(k.key2, k2);
    uint32_t t = (k2 & 0xFFFF) | 2;
    EXPECT_EQ(decryptByte(k), uint8_t((t * (t ^ 1)) >> 8));
    // Bytes outside plain ASCII are used as they are.
    initKeys(k, "\xE9t\xE9");
    uint32_t a0 = k.key0;
    initKeys(k, "");
    updateKeys(k, 0xE9);
    updateKeys(k, 't');
    updateKeys(k, 0xE9);
    EXPECT_EQ(k.key0, a0);
    // Two key sets are apart: advancing one leaves the other.
    ZipKeys other{};
    initKeys(other, "");
    updateKeys(k, 'x');
    EXPECT_EQ(other.key0, 0x12345678u);
}

// Puts c's source at the encryption header of the catalogue's first encrypted
// entry and sets crc to its CRC-32; returns the entry.
EntryRecord* atEncryptionHeader(DecodeContext& c) {
    EntryRecord* e = nullptr;
    e = opened.head;
    while (e && !(e->flags & 1)) e = e->next;
    if (!e) return nullptr;
    FileHandle f = opened.file;
    uint8_t local[30];
    uint32_t got = 0;
    if (fileReadAt(f, e->localHeaderOffset, local, 30, &got) != ResultCode::Ok || got != 30) return nullptr;
    prepareDecode(c, f, e->localHeaderOffset + 30 + get16(local + 26) + get16(local + 28), e->flags,
                  e->compressedSize, e->uncompressedSize);
    c.stream.crc = e->crc32;
    return e;
}

std::string readRest(DecodeContext& c, uint32_t n) {
    std::string out(n, '\0');
    uint32_t got = 0;
    EXPECT_EQ(sourceRead(c.source, &out[0], n, &got), ResultCode::Ok);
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
    test::OwnContext own;
    DecodeContext& ctx = *own;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EntryRecord* e = atEncryptionHeader(ctx);
        ASSERT_NE(e, nullptr);
        ctx.password = c.key;
        EXPECT_EQ(checkPassword(ctx), c.want);
        if (c.want != ResultCode::Ok) continue;
        // The keys are ready for the data, which follows the 12 header bytes.
        std::string data = readRest(ctx, e->compressedSize - 12);
        ASSERT_EQ(data.size(), plain.size());
        decryptBuffer(ctx.keys, reinterpret_cast<uint8_t*>(&data[0]), uint16_t(data.size()));
        EXPECT_EQ(data, plain);
    }
    ignore(catalogueClose(&opened, true));
}

TEST(Decryption, CheckPasswordOnAnArchiveOfAnotherTool) {
    std::string dir = test::fixturesDir();
    if (dir.empty()) GTEST_SKIP() << "../shared/fixtures is absent";
    std::string path = dir + "/real/lib-deflate-encrypted.zip";
    ASSERT_EQ(catalogueOpen(&opened, path.c_str()), ResultCode::Ok);
    test::OwnContext own;
    DecodeContext& ctx = *own;
    EntryRecord* e = atEncryptionHeader(ctx);
    ASSERT_NE(e, nullptr);
    ctx.password = "12345678";
    ASSERT_EQ(checkPassword(ctx), ResultCode::Ok);
    // Decrypted, the data inflates (zlib) to the entry's CRC-32.
    std::string data = readRest(ctx, e->compressedSize - 12);
    decryptBuffer(ctx.keys, reinterpret_cast<uint8_t*>(&data[0]), uint16_t(data.size()));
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

    atEncryptionHeader(ctx);
    ctx.password = "1234567";
    EXPECT_EQ(checkPassword(ctx), ResultCode::BadPassword);
    ignore(catalogueClose(&opened, true));
}

TEST(Decryption, AHeaderCutShortIsTheEndOfTheFile) {
    std::string path = test::pathIn(test::scratchDir("crypt"), "short.bin");
    test::writeFile(path, std::string(7, 'x'));
    test::OwnContext own;
    DecodeContext& ctx = *own;
    ASSERT_EQ(fileOpenRead(&ctx.source.file, path.c_str()), ResultCode::Ok);
    ctx.password = "";
    EXPECT_EQ(checkPassword(ctx), ResultCode::EndOfFile);
    EXPECT_EQ(checkPassword(ctx), ResultCode::EndOfFile);  // at the end: nothing at all
    ignore(fileClose(ctx.source.file));
    ctx.source.file = noFile;
}

}  // namespace
}  // namespace ombrex

/*
 * Implements the traditional ZIP cipher, whose keys depend on the password and every plain byte so
 * far, so data must be decrypted in order and once. After checkPassword succeeds, the keys have
 * advanced past the header and suit the first data byte.
 */
#include "methods/zip_crypto.h"

#include "common/crc32.h"
#include "methods/decode_context.h"

namespace ombrex {

void updateKeys(ZipKeys& k, uint8_t c) {
    k.key0 = crcStep(k.key0, c);
    k.key1 = (k.key1 + (k.key0 & 0xFF)) * 134775813u + 1;
    k.key2 = crcStep(k.key2, uint8_t(k.key1 >> 24));
}

uint8_t decryptByte(const ZipKeys& k) {
    uint32_t t = (k.key2 & 0xFFFF) | 2;
    return uint8_t((t * (t ^ 1)) >> 8);
}

void decryptBuffer(ZipKeys& k, uint8_t* bytes, uint32_t count) {
    for (uint8_t* end = bytes + count; bytes != end; ++bytes) {
        uint8_t plain = uint8_t(*bytes ^ decryptByte(k));
        *bytes = plain;
        // Takes the decrypted byte, not the encrypted one; otherwise every later byte would come
        // out wrong.
        updateKeys(k, plain);
    }
}

void initKeys(ZipKeys& k, const char* password) {
    k.key0 = 0x12345678;
    k.key1 = 0x23456789;
    k.key2 = 0x34567890;
    if (!password) return;
    for (const char* p = password; *p; ++p) updateKeys(k, uint8_t(*p));
}

ResultCode checkPassword(DecodeContext& c) {
    initKeys(c.keys, c.password);
    uint8_t header[12];
    uint32_t got = 0;
    ResultCode rc = sourceRead(c.source, header, sizeof header, &got);
    if (rc != ResultCode::Ok) return rc;
    // The end of the file inside the header: the check byte was never read.
    if (got != sizeof header) return ResultCode::EndOfFile;
    decryptBuffer(c.keys, header, sizeof header);
    // One byte is compared, so about one wrong password in 256 passes.
    if (header[11] != uint8_t(c.stream.crc >> 24)) return ResultCode::BadPassword;
    return ResultCode::Ok;
}

}  // namespace ombrex

/*
 * Decrypts traditional ZIP data in place, one byte at a time, from three global keys.
 * checkPassword seeds them through initKeys and runs the 12-byte header through decryptBuffer,
 * which leaves them ready for the entry's data. Each plain byte changes the keys for the next, so
 * an entry's blocks must be passed in order and only once.
 */
#include "methods/zip_crypto.h"

#include "common/crc32.h"
#include "methods/stream_state.h"

namespace ombrex {

uint32_t key0, key1, key2;
char passwordText[passwordSize];
char aesPasswordText[aesPasswordSize];

void updateKeys(uint8_t c) {
    key0 = crcStep(key0, c);
    key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
    key2 = crcStep(key2, uint8_t(key1 >> 24));
}

uint8_t decryptByte() {
    // With key2 at its starting value 0x34567890, t is 0x7892 and the keystream byte comes out as
    // 0xAB.
    uint32_t t = (key2 & 0xFFFF) | 2;
    return uint8_t((t * (t ^ 1)) >> 8);
}

void decryptBuffer(uint8_t* bytes, uint32_t count) {
    for (uint8_t* end = bytes + count; bytes != end; ++bytes) {
        uint8_t plain = uint8_t(*bytes ^ decryptByte());
        *bytes = plain;
        updateKeys(plain);
    }
}

void initKeys(const char* password) {
    key0 = 0x12345678;
    key1 = 0x23456789;
    key2 = 0x34567890;
    if (!password) return;
    for (const char* p = password; *p; ++p) updateKeys(uint8_t(*p));
}

ResultCode checkPassword() {
    initKeys(passwordText);
    uint8_t header[12];
    uint32_t got = 0;
    ResultCode rc = fileRead(streamState.archiveFile, header, sizeof header, &got);
    if (rc != ResultCode::Ok) return rc;
    // The end of the file inside the header: the check byte was never read.
    if (got != sizeof header) return ResultCode::EndOfFile;
    decryptBuffer(header, sizeof header);
    if (header[11] != uint8_t(streamState.crc >> 24)) return ResultCode::BadPassword;
    return ResultCode::Ok;
}

}  // namespace ombrex

// The traditional ZIP decryption: three keys advanced by every plain byte.
#pragma once
#include <cstdint>

#include "common/result_code.h"

namespace ombrex {

struct DecodeContext;

// The three keys of one encrypted entry, set from the password and advanced by
// every plain byte of it. Each reader and each writer keeps its own.
struct ZipKeys {
    uint32_t key0, key1, key2;
};

// Room of the engine's copy of the password: the whole key the shell accepts.
constexpr int passwordSize = 256;
// The key of WinZip AES entries: the password, unless the caller spelt the
// key otherwise for them (the Windows program takes a typed key in the ANSI
// code page, and its AES entries in UTF-8, the form their writers derive the
// key from). Three bytes a character of the longest key.
constexpr int aesPasswordSize = 3 * passwordSize;

void updateKeys(ZipKeys& keys, uint8_t c);
uint8_t decryptByte(const ZipKeys& keys);
void decryptBuffer(ZipKeys& keys, uint8_t* bytes, uint32_t count);
// Key schedule start from a password (none: the empty one).
void initKeys(ZipKeys& keys, const char* password);
// Sets the context's keys from its password, reads and decrypts the 12-byte
// encryption header from its source and compares its last byte with the high
// byte of its stream's crc. Ok, BadPassword, or the read's failure (a header
// cut short by the end of the file gives EndOfFile).
ResultCode checkPassword(DecodeContext& c);

}  // namespace ombrex

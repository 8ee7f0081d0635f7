// The traditional ZIP decryption: three keys advanced by every plain byte.
#pragma once
#include <cstdint>

#include "common/result_code.h"

namespace ombrex {

// The decryption keys: engine globals, set by checkPassword for each encrypted
// entry and advanced by every plain byte of it.
extern uint32_t key0, key1, key2;

// Room of the engine's copy of the password: the whole key the shell accepts.
constexpr int passwordSize = 256;
extern char passwordText[passwordSize];
// The key of WinZip AES entries: passwordText, unless the caller spelt the
// key otherwise for them (the Windows program takes a typed key in the ANSI
// code page, and its AES entries in UTF-8, the form their writers derive the
// key from). Three bytes a character of the longest key.
constexpr int aesPasswordSize = 3 * passwordSize;
extern char aesPasswordText[aesPasswordSize];

void updateKeys(uint8_t c);
uint8_t decryptByte();
void decryptBuffer(uint8_t* bytes, uint32_t count);
// Sets the keys from passwordText, reads and decrypts the 12-byte encryption
// header from streamState.archiveFile and compares its last byte with the high
// byte of streamState.crc. Ok, BadPassword, or the read's failure (a header cut
// short by the end of the file gives EndOfFile).
ResultCode checkPassword();
// Key schedule start from a password, for callers that encrypt (the writer).
void initKeys(const char* password);

}  // namespace ombrex

// The ZIP CRC-32 and the traditional ZIP decryption.
#pragma once
#include <cstdint>

#include "catalogue/result_code.h"

namespace ombrex {

// Entry i of the CRC table is (crcTableHigh[i] << 16) | crcTableLow[i].
extern const uint16_t crcTableLow[256];
extern const uint16_t crcTableHigh[256];

inline uint32_t crcTableEntry(uint8_t i) {
    return (uint32_t(crcTableHigh[i]) << 16) | crcTableLow[i];
}

// Folds count bytes into the running CRC (no inversion inside).
uint32_t crc32Update(const uint8_t* bytes, uint16_t count, uint32_t crc);
// The same fold for any length; for callers outside the 16-bit block world.
uint32_t crc32UpdateLong(const uint8_t* bytes, uint64_t count, uint32_t crc);

// The decryption keys: engine globals, set by checkPassword for each encrypted
// entry and advanced by every plain byte of it.
extern uint32_t key0, key1, key2;

// Room of the engine's copy of the password: the whole key the shell accepts.
constexpr int passwordSize = 256;
extern char passwordText[passwordSize];

void updateKeys(uint8_t c);
uint8_t decryptByte();
void decryptBuffer(uint8_t* bytes, uint16_t count);
// Sets the keys from passwordText, reads and decrypts the 12-byte encryption
// header from streamState.archiveFile and compares its last byte with the high
// byte of streamState.crc. Ok, BadPassword, or the read's failure (a header cut
// short by the end of the file gives EndOfFile).
ResultCode checkPassword();
// Key schedule start from a password, for callers that encrypt (the writer).
void initKeys(const char* password);

}  // namespace ombrex

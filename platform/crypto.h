// The system's cryptography: the AES block function, HMAC-SHA1, PBKDF2 over
// it, SHA-256 and random bytes. platform/win32 takes them from CNG (bcrypt.dll, loaded
// when first needed), platform/posix from OpenSSL's libcrypto. Modes built on
// the block function (the counter mode of WinZip's AES) live above this layer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ombrex::platform {

constexpr uint32_t aesBlockSize = 16;
constexpr uint32_t sha1Size = 20;
constexpr uint32_t sha256Size = 32;

// Whether the calls below can work here. False where the system lacks them
// (a Windows without CNG); every call then fails.
bool cryptoAvailable();

// An AES key that encrypts whole blocks, one by one (ECB).
struct AesKey {
    intptr_t handle = 0;      // the system's key object; 0 when none
    void* object = nullptr;   // memory the system keeps the key schedule in, or null
};
// A key of 16, 24 or 32 bytes.
bool aesOpen(AesKey* key, const uint8_t* secret, uint32_t length);
// Encrypts count blocks of aesBlockSize bytes in place.
bool aesEncryptBlocks(AesKey* key, uint8_t* blocks, uint32_t count);
// Releases the key; harmless on a key that is closed or never opened.
void aesClose(AesKey* key);

// A running HMAC-SHA1.
struct HmacSha1 {
    intptr_t handle = 0;
    void* object = nullptr;
};
bool hmacOpen(HmacSha1* mac, const uint8_t* key, uint32_t length);
bool hmacUpdate(HmacSha1* mac, const uint8_t* bytes, uint32_t count);
// Writes the sha1Size-byte code and closes the HMAC, also on failure.
bool hmacFinish(HmacSha1* mac, uint8_t* code);
void hmacClose(HmacSha1* mac);

// A running SHA-256.
struct Sha256 {
    intptr_t handle = 0;
    void* object = nullptr;
};
bool sha256Open(Sha256* hash);
bool sha256Update(Sha256* hash, const uint8_t* bytes, uint32_t count);
// Writes the sha256Size-byte digest and closes the hash, also on failure.
bool sha256Finish(Sha256* hash, uint8_t* digest);
void sha256Close(Sha256* hash);

// PBKDF2 with HMAC-SHA1 (RFC 8018): outLength bytes from password and salt.
bool pbkdf2Sha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                uint32_t saltLength, uint32_t iterations, uint8_t* out, uint32_t outLength);

// Bytes from the system's random source.
bool randomBytes(uint8_t* out, uint32_t count);

}  // namespace ombrex::platform

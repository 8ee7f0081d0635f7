/*
 * Decrypts and encrypts AES entries as a stream. For reading, aesCheckEntry derives the keys and
 * records where the encrypted data starts and how long it is, decryptInput passes each block
 * through aesDecrypt, and aesFinish checks the authentication code. For writing, aesBeginEncrypt,
 * aesEncrypt and aesEndEncrypt follow the same order. Both directions share the counter keystream
 * in AesCipher, so blocks must be passed in file order. Failed system calls while streaming set a
 * flag that stays set and spoils the final result.
 */
#include "methods/winzip_aes.h"

#include "common/little_endian.h"
#include "methods/decode_context.h"
#include "methods/zip_crypto.h"
#include "platform/crypto.h"

namespace ombrex {

namespace {

constexpr uint32_t iterations = 1000;
constexpr uint32_t maxKeySize = 32;

// The key is twice the salt: 8, 12 and 16 salt bytes give keys of 16, 24 and 32. An unknown
// strength gives 0, which beginKeys refuses.
uint32_t keySize(uint8_t strength) { return aesSaltSize(strength) * 2; }

// Derives the three keys (AES, HMAC, verifier) and opens the first two.
bool beginKeys(AesCipher& aes, const char* password, uint8_t strength, const uint8_t* salt, uint8_t* verifier) {
    aesEnd(aes);
    uint32_t n = keySize(strength);
    if (n == 0 || !platform::cryptoAvailable()) return false;
    uint32_t length = 0;
    while (password[length]) ++length;
    // Laid out as AES key, HMAC key, verifier. With strength 1, n is 16: bytes 0 to 15, 16 to 31,
    // then 32 and 33.
    uint8_t derived[2 * maxKeySize + aesVerifierSize];
    bool ok = platform::pbkdf2Sha1(reinterpret_cast<const uint8_t*>(password), length, salt, n / 2,
                                   iterations, derived, 2 * n + aesVerifierSize);
    if (ok) ok = platform::aesOpen(&aes.key, derived, n);
    if (ok && !platform::hmacOpen(&aes.mac, derived + n, n)) {
        platform::aesClose(&aes.key);
        ok = false;
    }
    if (ok) {
        verifier[0] = derived[2 * n];
        verifier[1] = derived[2 * n + 1];
    }
    for (uint8_t& b : derived) b = 0;
    if (!ok) return false;
    aes.active = true;
    aes.failed = false;
    aes.blocks = 0;
    // Marks the keystream as used up, so the first byte processed triggers a refill.
    aes.keystreamPos = aesKeystreamSize;
    aes.seen = 0;
    return true;
}

// The next keystream run: the counter blocks, little-endian from 1, encrypted.
void refillKeystream(AesCipher& aes) {
    uint8_t* p = aes.keystream;
    for (uint32_t i = 0; i < aesKeystreamBlocks; ++i, p += platform::aesBlockSize) {
        uint64_t number = ++aes.blocks;
        for (uint32_t k = 0; k < platform::aesBlockSize; ++k) {
            // Only the low 8 bytes carry the number: block 256 starts 00 01, and the other 14
            // bytes are zero.
            p[k] = k < 8 ? uint8_t(number >> (8 * k)) : 0;
        }
    }
    if (!platform::aesEncryptBlocks(&aes.key, aes.keystream, aesKeystreamBlocks)) aes.failed = true;
    aes.keystreamPos = 0;
}

void applyKeystream(AesCipher& aes, uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        // The position survives between calls, so the sizes in which a caller splits the data do
        // not change the result. From a fresh start, 1500 bytes take one run of 1024 and 476 bytes
        // of the next.
        if (aes.keystreamPos == aesKeystreamSize) refillKeystream(aes);
        uint32_t n = aesKeystreamSize - aes.keystreamPos;
        if (n > count) n = count;
        const uint8_t* k = aes.keystream + aes.keystreamPos;
        for (uint32_t i = 0; i < n; ++i) bytes[i] ^= k[i];
        aes.keystreamPos += n;
        bytes += n;
        count -= n;
    }
}

// Reads exactly count bytes; a read cut short by the end of the file is EndOfFile.
ResultCode readFully(EntrySource& source, uint8_t* to, uint32_t count) {
    uint32_t got = 0;
    ResultCode rc = sourceRead(source, to, count, &got);
    if (rc != ResultCode::Ok) return rc;
    return got < count ? ResultCode::EndOfFile : ResultCode::Ok;
}

}  // namespace

uint32_t aesSaltSize(uint8_t strength) {
    switch (strength) {
        case 1: return 8;
        case 2: return 12;
        case 3: return 16;
        default: return 0;
    }
}

bool isAesEntry(const EntryRecord& entry) {
    return entry.method == aesMethod && (entry.flags & zipFlag::encrypted) &&
           (entry.aesVersion == 1 || entry.aesVersion == 2) && aesSaltSize(entry.aesStrength) != 0;
}

uint16_t entryDataMethod(const EntryRecord& entry) {
    return isAesEntry(entry) ? entry.aesMethod : entry.method;
}

ResultCode aesCheckEntry(DecodeContext& c, uint8_t strength) {
    AesCipher& aes = c.aes;
    aesEnd(aes);
    uint32_t saltSize = aesSaltSize(strength);
    uint64_t size = c.stream.compressedSize;
    // The size test also keeps the subtraction of the overhead below from wrapping.
    if (saltSize == 0 || size < aesOverhead(strength) || !platform::cryptoAvailable()) return ResultCode::Skipped;
    uint8_t head[16 + aesVerifierSize];
    ResultCode rc = readFully(c.source, head, saltSize + aesVerifierSize);
    if (rc != ResultCode::Ok) return rc;
    uint8_t verifier[aesVerifierSize];
    if (!beginKeys(aes, c.aesPassword ? c.aesPassword : "", strength, head, verifier)) return ResultCode::Skipped;
    if (verifier[0] != head[saltSize] || verifier[1] != head[saltSize + 1]) {
        aesEnd(aes);
        return ResultCode::BadPassword;
    }
    aes.dataStart = c.source.position;
    aes.dataLength = size - aesOverhead(strength);
    // From here the stream's size excludes the overhead: at strength 3, 100 bytes become 100 - 28
    // = 72. A repeated call would subtract it again unless the size is restored first.
    c.stream.compressedSize = aes.dataLength;
    return ResultCode::Ok;
}

void aesDecrypt(AesCipher& aes, uint8_t* bytes, uint32_t count) {
    uint32_t inData = count;
    // seen never exceeds dataLength here, so the difference cannot wrap. With 100 bytes of data,
    // 90 seen and a count of 16, only 10 are authenticated and the entry is marked failed.
    if (inData > aes.dataLength - aes.seen) {
        inData = uint32_t(aes.dataLength - aes.seen);
        aes.failed = true;  // the authentication code and what follows are no data
    }
    // Must come before the keystream is applied, which overwrites the encrypted bytes in place.
    if (!platform::hmacUpdate(&aes.mac, bytes, inData)) aes.failed = true;
    aes.seen += inData;
    applyKeystream(aes, bytes, count);
}

ResultCode aesFinish(DecodeContext& c) {
    AesCipher& aes = c.aes;
    if (!aes.active) return ResultCode::Ok;
    // The routine may have stopped early or read ahead: the rest of the data
    // is authenticated from where the authenticated part ends.
    EntrySource& source = c.source;
    // Rewinds over bytes that were read ahead but never passed to aesDecrypt. Once the loop ends
    // without error, the source stands at the stored code.
    source.position = aes.dataStart + aes.seen;
    ResultCode rc = ResultCode::Ok;
    uint8_t buffer[512];
    while (rc == ResultCode::Ok && aes.seen < aes.dataLength) {
        uint64_t rest = aes.dataLength - aes.seen;
        uint32_t n = rest < sizeof buffer ? uint32_t(rest) : uint32_t(sizeof buffer);
        rc = readFully(source, buffer, n);
        if (rc == ResultCode::Ok && !platform::hmacUpdate(&aes.mac, buffer, n)) aes.failed = true;
        aes.seen += n;
    }
    uint8_t stored[aesCodeSize];
    if (rc == ResultCode::Ok) rc = readFully(source, stored, aesCodeSize);
    uint8_t code[platform::sha1Size];
    // hmacFinish comes first in the condition so that it runs even when the entry has already
    // failed.
    bool ok = platform::hmacFinish(&aes.mac, code) && !aes.failed;
    // Just the first 10 of the 20 HMAC bytes are stored in the entry and compared.
    for (uint32_t i = 0; i < aesCodeSize; ++i) ok = ok && code[i] == stored[i];
    aesEnd(aes);
    if (rc != ResultCode::Ok) return rc;
    return ok ? ResultCode::Ok : ResultCode::CrcError;
}

void aesEnd(AesCipher& aes) {
    platform::aesClose(&aes.key);
    platform::hmacClose(&aes.mac);
    for (uint8_t& b : aes.keystream) b = 0;
    aes.active = false;
}

void decryptInput(DecodeContext& c, uint8_t* bytes, uint32_t count) {
    if (c.aes.active) {
        aesDecrypt(c.aes, bytes, count);
        return;
    }
    decryptBuffer(c.keys, bytes, count);
}

bool aesBeginEncrypt(AesCipher& aes, const char* password, uint8_t strength, const uint8_t* salt, uint8_t* verifier) {
    return beginKeys(aes, password, strength, salt, verifier);
}

bool aesEncrypt(AesCipher& aes, uint8_t* bytes, uint32_t count) {
    // The reverse of aesDecrypt's order: encryption comes first, because the code covers the
    // encrypted bytes.
    applyKeystream(aes, bytes, count);
    if (!platform::hmacUpdate(&aes.mac, bytes, count)) aes.failed = true;
    return aes.active && !aes.failed;
}

bool aesEndEncrypt(AesCipher& aes, uint8_t* code) {
    uint8_t full[platform::sha1Size];
    bool ok = aes.active && platform::hmacFinish(&aes.mac, full) && !aes.failed;
    for (uint32_t i = 0; i < aesCodeSize; ++i) code[i] = full[i];
    aesEnd(aes);
    return ok;
}

}  // namespace ombrex

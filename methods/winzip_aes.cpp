#include "methods/winzip_aes.h"

#include "common/little_endian.h"
#include "files/file_io.h"
#include "methods/stream_state.h"
#include "methods/zip_crypto.h"
#include "platform/crypto.h"

namespace ombrex {

namespace {

constexpr uint32_t iterations = 1000;
constexpr uint32_t maxKeySize = 32;
constexpr uint32_t keystreamBlocks = 64;
constexpr uint32_t keystreamSize = keystreamBlocks * platform::aesBlockSize;

// The one AES entry being read or written. Module-level, like the
// traditional keys: one entry at a time.
struct AesState {
    bool active;              // keys held: between a key accepted and finish/end
    bool failed;              // a system call failed, or data ran past dataLength
    platform::AesKey key;
    platform::HmacSha1 mac;
    uint64_t blocks;          // counter blocks made so far; block k is numbered k + 1
    uint8_t keystream[keystreamSize];
    uint32_t keystreamPos;    // next unused keystream byte; keystreamSize when none is left
    uint64_t dataLength;      // encrypted bytes of the entry (reading)
    uint64_t seen;            // encrypted bytes authenticated so far (reading)
    uint64_t dataStart;       // archive position of the first encrypted byte (reading)
};
AesState aes;

uint32_t keySize(uint8_t strength) { return aesSaltSize(strength) * 2; }

// Derives the three keys (AES, HMAC, verifier) and opens the first two.
bool beginKeys(const char* password, uint8_t strength, const uint8_t* salt, uint8_t* verifier) {
    aesEnd();
    uint32_t n = keySize(strength);
    if (n == 0 || !platform::cryptoAvailable()) return false;
    uint32_t length = 0;
    while (password[length]) ++length;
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
    aes.keystreamPos = keystreamSize;
    aes.seen = 0;
    return true;
}

// The next keystream run: the counter blocks, little-endian from 1, encrypted.
void refillKeystream() {
    uint8_t* p = aes.keystream;
    for (uint32_t i = 0; i < keystreamBlocks; ++i, p += platform::aesBlockSize) {
        uint64_t number = ++aes.blocks;
        for (uint32_t k = 0; k < platform::aesBlockSize; ++k) {
            p[k] = k < 8 ? uint8_t(number >> (8 * k)) : 0;
        }
    }
    if (!platform::aesEncryptBlocks(&aes.key, aes.keystream, keystreamBlocks)) aes.failed = true;
    aes.keystreamPos = 0;
}

void applyKeystream(uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        if (aes.keystreamPos == keystreamSize) refillKeystream();
        uint32_t n = keystreamSize - aes.keystreamPos;
        if (n > count) n = count;
        const uint8_t* k = aes.keystream + aes.keystreamPos;
        for (uint32_t i = 0; i < n; ++i) bytes[i] ^= k[i];
        aes.keystreamPos += n;
        bytes += n;
        count -= n;
    }
}

// Reads exactly count bytes; a read cut short by the end of the file is EndOfFile.
ResultCode readFully(FileHandle file, uint8_t* to, uint32_t count) {
    uint32_t got = 0;
    ResultCode rc = fileRead(file, to, count, &got);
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

ResultCode aesCheckEntry(uint8_t strength, uint64_t dataOffset) {
    aesEnd();
    uint32_t saltSize = aesSaltSize(strength);
    uint64_t size = streamState.compressedSize;
    if (saltSize == 0 || size < aesOverhead(strength) || !platform::cryptoAvailable()) return ResultCode::Skipped;
    uint8_t head[16 + aesVerifierSize];
    ResultCode rc = readFully(streamState.archiveFile, head, saltSize + aesVerifierSize);
    if (rc != ResultCode::Ok) return rc;
    uint8_t verifier[aesVerifierSize];
    if (!beginKeys(aesPasswordText, strength, head, verifier)) return ResultCode::Skipped;
    if (verifier[0] != head[saltSize] || verifier[1] != head[saltSize + 1]) {
        aesEnd();
        return ResultCode::BadPassword;
    }
    aes.dataStart = dataOffset + saltSize + aesVerifierSize;
    aes.dataLength = size - aesOverhead(strength);
    streamState.compressedSize = aes.dataLength;
    return ResultCode::Ok;
}

void aesDecrypt(uint8_t* bytes, uint32_t count) {
    uint32_t inData = count;
    if (inData > aes.dataLength - aes.seen) {
        inData = uint32_t(aes.dataLength - aes.seen);
        aes.failed = true;  // the authentication code and what follows are no data
    }
    if (!platform::hmacUpdate(&aes.mac, bytes, inData)) aes.failed = true;
    aes.seen += inData;
    applyKeystream(bytes, count);
}

ResultCode aesFinish() {
    if (!aes.active) return ResultCode::Ok;
    FileHandle archive = streamState.archiveFile;
    // The routine may have stopped early or given unread bytes back: the rest
    // of the data is authenticated from where the authenticated part ends.
    ResultCode rc = fileSeekTo(archive, aes.dataStart + aes.seen);
    uint8_t buffer[512];
    while (rc == ResultCode::Ok && aes.seen < aes.dataLength) {
        uint64_t rest = aes.dataLength - aes.seen;
        uint32_t n = rest < sizeof buffer ? uint32_t(rest) : uint32_t(sizeof buffer);
        rc = readFully(archive, buffer, n);
        if (rc == ResultCode::Ok && !platform::hmacUpdate(&aes.mac, buffer, n)) aes.failed = true;
        aes.seen += n;
    }
    uint8_t stored[aesCodeSize];
    if (rc == ResultCode::Ok) rc = readFully(archive, stored, aesCodeSize);
    uint8_t code[platform::sha1Size];
    bool ok = platform::hmacFinish(&aes.mac, code) && !aes.failed;
    for (uint32_t i = 0; i < aesCodeSize; ++i) ok = ok && code[i] == stored[i];
    aesEnd();
    if (rc != ResultCode::Ok) return rc;
    return ok ? ResultCode::Ok : ResultCode::CrcError;
}

void aesEnd() {
    platform::aesClose(&aes.key);
    platform::hmacClose(&aes.mac);
    for (uint8_t& b : aes.keystream) b = 0;
    aes.active = false;
}

bool aesActive() { return aes.active; }

void decryptInput(uint8_t* bytes, uint32_t count) {
    if (aes.active) {
        aesDecrypt(bytes, count);
        return;
    }
    decryptBuffer(bytes, count);
}

bool aesBeginEncrypt(const char* password, uint8_t strength, const uint8_t* salt, uint8_t* verifier) {
    return beginKeys(password, strength, salt, verifier);
}

bool aesEncrypt(uint8_t* bytes, uint32_t count) {
    applyKeystream(bytes, count);
    if (!platform::hmacUpdate(&aes.mac, bytes, count)) aes.failed = true;
    return aes.active && !aes.failed;
}

bool aesEndEncrypt(uint8_t* code) {
    uint8_t full[platform::sha1Size];
    bool ok = aes.active && platform::hmacFinish(&aes.mac, full) && !aes.failed;
    for (uint32_t i = 0; i < aesCodeSize; ++i) code[i] = full[i];
    aesEnd();
    return ok;
}

}  // namespace ombrex

// The cryptography of platform/crypto.h over CNG. bcrypt.dll is loaded from
// the system folder when first needed, never by a search that could find a
// file of the same name beside the program; where it or one of its calls is
// missing, cryptoAvailable() is false and every call fails. A CNG without
// BCryptDeriveKeyPBKDF2 (Windows Vista) gets PBKDF2 over its HMAC.
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include "platform/pbkdf2_hmac.h"
#include "platform/platform.h"

namespace ombrex::platform {

namespace {

// The loaded calls and the algorithm objects, opened once for the process.
// Plain data: it starts zeroed without any constructor.
struct Cng {
    // Set before the first load attempt, so a failure is remembered and not repeated; ready turns
    // true only after every required call and algorithm is in place.
    bool tried;
    bool ready;
    // decltype takes only the signature from bcrypt.h, so these members create no link-time import
    // of bcrypt.dll.
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithm;
    decltype(&BCryptGetProperty) getProperty;
    decltype(&BCryptSetProperty) setProperty;
    decltype(&BCryptGenerateSymmetricKey) generateKey;
    decltype(&BCryptEncrypt) encrypt;
    decltype(&BCryptDestroyKey) destroyKey;
    decltype(&BCryptCreateHash) createHash;
    decltype(&BCryptHashData) hashData;
    decltype(&BCryptFinishHash) finishHash;
    decltype(&BCryptDestroyHash) destroyHash;
    decltype(&BCryptGenRandom) genRandom;
    decltype(&BCryptDeriveKeyPBKDF2) derivePbkdf2;  // null before Windows 7
    BCRYPT_ALG_HANDLE aes;   // AES, ECB
    BCRYPT_ALG_HANDLE hmac;  // SHA-1 with the HMAC flag
    BCRYPT_ALG_HANDLE rng;
    BCRYPT_ALG_HANDLE sha256;
    // Bytes of working memory that CNG asks for per key or hash object, read once from each
    // algorithm and allocated by aesOpen and hashOpen.
    ULONG aesObjectSize;
    ULONG hmacObjectSize;
    ULONG sha256ObjectSize;
};
Cng cng;

// Stores the address in *f even when it is null, which is how an optional call is left marked as
// absent.
template <typename F>
bool resolve(HMODULE dll, const char* name, F* f) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
    return *f != nullptr;
}

// Also fails when CNG reports a property of another width, since the value sizes later
// allocations.
bool objectSize(BCRYPT_ALG_HANDLE algorithm, ULONG* size) {
    ULONG got = 0;
    return BCRYPT_SUCCESS(cng.getProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(size),
                                          sizeof *size, &got, 0)) &&
           got == sizeof *size;
}

// Runs the whole setup once and afterwards only repeats its result. The library and the algorithm
// handles stay open, because the pointers in cng refer into the loaded library.
bool loadCng() {
    if (cng.tried) return cng.ready;
    cng.tried = true;
    HMODULE dll = static_cast<HMODULE>(loadSystemLibrary("bcrypt.dll"));
    if (!dll) return false;
    if (!resolve(dll, "BCryptOpenAlgorithmProvider", &cng.openAlgorithm) ||
        !resolve(dll, "BCryptGetProperty", &cng.getProperty) ||
        !resolve(dll, "BCryptSetProperty", &cng.setProperty) ||
        !resolve(dll, "BCryptGenerateSymmetricKey", &cng.generateKey) ||
        !resolve(dll, "BCryptEncrypt", &cng.encrypt) || !resolve(dll, "BCryptDestroyKey", &cng.destroyKey) ||
        !resolve(dll, "BCryptCreateHash", &cng.createHash) ||
        !resolve(dll, "BCryptHashData", &cng.hashData) ||
        !resolve(dll, "BCryptFinishHash", &cng.finishHash) ||
        !resolve(dll, "BCryptDestroyHash", &cng.destroyHash) ||
        !resolve(dll, "BCryptGenRandom", &cng.genRandom))
        return false;
    // The result is ignored on purpose: a null pointer here sends pbkdf2Sha1 to its fallback
    // instead of failing the load.
    resolve(dll, "BCryptDeriveKeyPBKDF2", &cng.derivePbkdf2);
    // The chaining mode is set on the algorithm before any key is made, and keys generated from it
    // inherit the mode. The size counts bytes with the terminator: 15 letters and a zero make 32.
    if (!BCRYPT_SUCCESS(cng.openAlgorithm(&cng.aes, BCRYPT_AES_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(cng.setProperty(cng.aes, BCRYPT_CHAINING_MODE,
                                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                                        sizeof BCRYPT_CHAIN_MODE_ECB, 0)) ||
        !objectSize(cng.aes, &cng.aesObjectSize))
        return false;
    // The flag makes each hash created from this handle a keyed one; the same handle serves as the
    // pseudorandom function of BCryptDeriveKeyPBKDF2.
    if (!BCRYPT_SUCCESS(cng.openAlgorithm(&cng.hmac, BCRYPT_SHA1_ALGORITHM, nullptr,
                                          BCRYPT_ALG_HANDLE_HMAC_FLAG)) ||
        !objectSize(cng.hmac, &cng.hmacObjectSize))
        return false;
    if (!BCRYPT_SUCCESS(cng.openAlgorithm(&cng.rng, BCRYPT_RNG_ALGORITHM, nullptr, 0))) return false;
    if (!BCRYPT_SUCCESS(cng.openAlgorithm(&cng.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !objectSize(cng.sha256, &cng.sha256ObjectSize))
        return false;
    cng.ready = true;
    return true;
}

// CNG reads secrets through non-const pointers without writing them.
PUCHAR bytesIn(const uint8_t* p) { return const_cast<PUCHAR>(p); }

}  // namespace

bool cryptoAvailable() { return loadCng(); }

// Both fields are cleared first, so aesClose may follow any failure. Lengths are in bytes, for
// AES-128, AES-192 and AES-256.
bool aesOpen(AesKey* key, const uint8_t* secret, uint32_t length) {
    key->handle = 0;
    key->object = nullptr;
    if (!loadCng() || (length != 16 && length != 24 && length != 32)) return false;
    // CNG keeps the key's state in this block, so it must outlive the handle.
    key->object = allocZeroed(cng.aesObjectSize);
    if (!key->object) return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(cng.generateKey(cng.aes, &handle, static_cast<PUCHAR>(key->object), cng.aesObjectSize,
                                        bytesIn(secret), length, 0))) {
        // The handle field is still zero here, so this only frees the block.
        aesClose(key);
        return false;
    }
    key->handle = reinterpret_cast<intptr_t>(handle);
    return true;
}

// Encrypts in place, each block independently, with no IV and no padding, so output length must
// equal input length. If a later piece fails, the earlier ones are already encrypted.
bool aesEncryptBlocks(AesKey* key, uint8_t* blocks, uint32_t count) {
    if (!key->handle) return false;
    auto handle = reinterpret_cast<BCRYPT_KEY_HANDLE>(key->handle);
    // BCryptEncrypt counts bytes in a ULONG: large runs go in pieces.
    constexpr uint32_t most = 0x08000000;
    while (count > 0) {
        uint32_t n = count < most ? count : most;
        // A full piece is 0x08000000 blocks of 16 bytes, 0x80000000 bytes, which fits; 0x10000000
        // blocks would wrap to 0. A count of 0x08000001 goes as one full piece and then 16 bytes.
        ULONG length = n * aesBlockSize, written = 0;
        if (!BCRYPT_SUCCESS(cng.encrypt(handle, blocks, length, nullptr, nullptr, 0, blocks, length, &written, 0)) ||
            written != length)
            return false;
        blocks += length;
        count -= n;
    }
    return true;
}

// The key is destroyed before its memory is freed, because the handle refers into that block.
// Zeroing the fields makes a second call harmless.
void aesClose(AesKey* key) {
    if (key->handle) cng.destroyKey(reinterpret_cast<BCRYPT_KEY_HANDLE>(key->handle));
    if (key->object) freeMemory(key->object);
    key->handle = 0;
    key->object = nullptr;
}

namespace {

// A hash object of `algorithm` (keyed where key is given) in memory of its own.
bool hashOpen(BCRYPT_ALG_HANDLE algorithm, ULONG size, const uint8_t* key, uint32_t length, intptr_t* handle,
              void** object) {
    *handle = 0;
    *object = allocZeroed(size);
    if (!*object) return false;
    BCRYPT_HASH_HANDLE h = nullptr;
    // SHA-256 passes a null key of length 0. On failure the block stays in *object for the caller
    // to release through hashClose.
    if (!BCRYPT_SUCCESS(cng.createHash(algorithm, &h, static_cast<PUCHAR>(*object), size, bytesIn(key), length, 0)))
        return false;
    *handle = reinterpret_cast<intptr_t>(h);
    return true;
}

// An empty update succeeds without reaching CNG, so bytes may then be null, but the hash must
// still be open.
bool hashUpdate(intptr_t handle, const uint8_t* bytes, uint32_t count) {
    if (!handle) return false;
    return count == 0 ||
           BCRYPT_SUCCESS(cng.hashData(reinterpret_cast<BCRYPT_HASH_HANDLE>(handle), bytesIn(bytes), count, 0));
}

// CNG wants size to be exactly the digest length of the algorithm, not merely enough room.
bool hashFinish(intptr_t handle, uint8_t* out, ULONG size) {
    return handle && BCRYPT_SUCCESS(cng.finishHash(reinterpret_cast<BCRYPT_HASH_HANDLE>(handle), out, size, 0));
}

// Same order as aesClose: the hash object goes first, then the memory it lives in.
void hashClose(intptr_t* handle, void** object) {
    if (*handle) cng.destroyHash(reinterpret_cast<BCRYPT_HASH_HANDLE>(*handle));
    if (*object) freeMemory(*object);
    *handle = 0;
    *object = nullptr;
}

}  // namespace

bool hmacOpen(HmacSha1* mac, const uint8_t* key, uint32_t length) {
    if (loadCng() && hashOpen(cng.hmac, cng.hmacObjectSize, key, length, &mac->handle, &mac->object)) return true;
    hmacClose(mac);
    return false;
}

bool hmacUpdate(HmacSha1* mac, const uint8_t* bytes, uint32_t count) { return hashUpdate(mac->handle, bytes, count); }

// Closes the object whether or not finishing worked, so a second finish returns false and a new
// code needs hmacOpen again.
bool hmacFinish(HmacSha1* mac, uint8_t* code) {
    bool ok = hashFinish(mac->handle, code, sha1Size);
    hmacClose(mac);
    return ok;
}

void hmacClose(HmacSha1* mac) { hashClose(&mac->handle, &mac->object); }

bool sha256Open(Sha256* hash) {
    if (loadCng() && hashOpen(cng.sha256, cng.sha256ObjectSize, nullptr, 0, &hash->handle, &hash->object))
        return true;
    sha256Close(hash);
    return false;
}

bool sha256Update(Sha256* hash, const uint8_t* bytes, uint32_t count) {
    return hashUpdate(hash->handle, bytes, count);
}

// Ends the hash in the same way as hmacFinish; the digest is meaningful only when this returns
// true.
bool sha256Finish(Sha256* hash, uint8_t* digest) {
    bool ok = hashFinish(hash->handle, digest, sha256Size);
    sha256Close(hash);
    return ok;
}

void sha256Close(Sha256* hash) { hashClose(&hash->handle, &hash->object); }

bool pbkdf2Sha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                uint32_t saltLength, uint32_t iterations, uint8_t* out, uint32_t outLength) {
    if (!loadCng()) return false;
    if (!cng.derivePbkdf2)
        return pbkdf2OverHmac(password, passwordLength, salt, saltLength, iterations, out, outLength);
    // The HMAC handle makes this PBKDF2 with HMAC-SHA-1. Output comes in 20-byte blocks with the
    // last one cut: 32 bytes take two blocks, each costing the full iteration count.
    return BCRYPT_SUCCESS(cng.derivePbkdf2(cng.hmac, bytesIn(password), passwordLength, bytesIn(salt), saltLength,
                                           iterations, out, outLength, 0));
}

// On false the contents of out must not be used as random data.
bool randomBytes(uint8_t* out, uint32_t count) {
    return loadCng() && BCRYPT_SUCCESS(cng.genRandom(cng.rng, out, count, 0));
}

}  // namespace ombrex::platform

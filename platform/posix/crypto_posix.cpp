// The cryptography of platform/crypto.h over OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>

namespace ombrex::platform {

namespace {

EVP_CIPHER_CTX* cipherOf(const AesKey* key) { return reinterpret_cast<EVP_CIPHER_CTX*>(key->handle); }
EVP_MAC_CTX* macOf(const HmacSha1* mac) { return reinterpret_cast<EVP_MAC_CTX*>(mac->handle); }

}  // namespace

bool cryptoAvailable() { return true; }

bool aesOpen(AesKey* key, const uint8_t* secret, uint32_t length) {
    key->handle = 0;
    const EVP_CIPHER* cipher = length == 16   ? EVP_aes_128_ecb()
                               : length == 24 ? EVP_aes_192_ecb()
                               : length == 32 ? EVP_aes_256_ecb()
                                              : nullptr;
    if (!cipher) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    if (EVP_EncryptInit_ex(ctx, cipher, nullptr, secret, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    key->handle = reinterpret_cast<intptr_t>(ctx);
    return true;
}

bool aesEncryptBlocks(AesKey* key, uint8_t* blocks, uint32_t count) {
    EVP_CIPHER_CTX* ctx = cipherOf(key);
    if (!ctx) return false;
    // EVP_EncryptUpdate counts in int: large runs go in pieces.
    constexpr uint32_t most = (INT_MAX / aesBlockSize) & ~uint32_t(0xFFF);
    while (count > 0) {
        uint32_t n = count < most ? count : most;
        int length = int(n * aesBlockSize), written = 0;
        if (EVP_EncryptUpdate(ctx, blocks, &written, blocks, length) != 1 || written != length)
            return false;
        blocks += length;
        count -= n;
    }
    return true;
}

void aesClose(AesKey* key) {
    EVP_CIPHER_CTX_free(cipherOf(key));
    key->handle = 0;
}

bool hmacOpen(HmacSha1* mac, const uint8_t* key, uint32_t length) {
    mac->handle = 0;
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (!hmac) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
    EVP_MAC_free(hmac);  // the context keeps its own reference
    if (!ctx) return false;
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is a valid HMAC key; libcrypto wants a pointer all the same.
    static const uint8_t none = 0;
    if (EVP_MAC_init(ctx, length ? key : &none, length, params) != 1) {
        EVP_MAC_CTX_free(ctx);
        return false;
    }
    mac->handle = reinterpret_cast<intptr_t>(ctx);
    return true;
}

bool hmacUpdate(HmacSha1* mac, const uint8_t* bytes, uint32_t count) {
    EVP_MAC_CTX* ctx = macOf(mac);
    return ctx && (count == 0 || EVP_MAC_update(ctx, bytes, count) == 1);
}

bool hmacFinish(HmacSha1* mac, uint8_t* code) {
    EVP_MAC_CTX* ctx = macOf(mac);
    size_t written = 0;
    bool ok = ctx && EVP_MAC_final(ctx, code, &written, sha1Size) == 1 && written == sha1Size;
    hmacClose(mac);
    return ok;
}

void hmacClose(HmacSha1* mac) {
    EVP_MAC_CTX_free(macOf(mac));
    mac->handle = 0;
}

bool pbkdf2Sha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                uint32_t saltLength, uint32_t iterations, uint8_t* out, uint32_t outLength) {
    if (passwordLength > INT_MAX || saltLength > INT_MAX || iterations > INT_MAX || outLength > INT_MAX)
        return false;
    static const uint8_t none = 0;
    return PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passwordLength ? password : &none),
                                  int(passwordLength), saltLength ? salt : &none, int(saltLength),
                                  int(iterations), int(outLength), out) == 1;
}

bool randomBytes(uint8_t* out, uint32_t count) {
    return count <= INT_MAX && RAND_bytes(out, int(count)) == 1;
}

}  // namespace ombrex::platform

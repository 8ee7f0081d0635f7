// The cryptography of platform/crypto.h over OpenSSL's libcrypto, loaded the
// first time an AES entry needs it: a run without one never maps the library
// (about 1.6 MiB of resident memory). Random bytes come from the kernel.
#include "platform/crypto.h"

#include <dlfcn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>

namespace ombrex::platform {

namespace {

// The libcrypto calls used here, looked up by name in the loaded library.
struct Libcrypto {
    // The :: inside decltype names the global function from the OpenSSL headers, not the member of
    // the same spelling. Since decltype evaluates nothing, the table takes the exact signatures
    // without making the program link against libcrypto.
    decltype(&::EVP_aes_128_ecb) EVP_aes_128_ecb;
    decltype(&::EVP_aes_192_ecb) EVP_aes_192_ecb;
    decltype(&::EVP_aes_256_ecb) EVP_aes_256_ecb;
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free;
    decltype(&::EVP_CIPHER_CTX_set_padding) EVP_CIPHER_CTX_set_padding;
    decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex;
    decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate;
    decltype(&::EVP_MAC_fetch) EVP_MAC_fetch;
    decltype(&::EVP_MAC_free) EVP_MAC_free;
    decltype(&::EVP_MAC_CTX_new) EVP_MAC_CTX_new;
    decltype(&::EVP_MAC_CTX_free) EVP_MAC_CTX_free;
    decltype(&::EVP_MAC_init) EVP_MAC_init;
    decltype(&::EVP_MAC_update) EVP_MAC_update;
    decltype(&::EVP_MAC_final) EVP_MAC_final;
    decltype(&::OSSL_PARAM_construct_utf8_string) OSSL_PARAM_construct_utf8_string;
    decltype(&::OSSL_PARAM_construct_end) OSSL_PARAM_construct_end;
    decltype(&::PKCS5_PBKDF2_HMAC_SHA1) PKCS5_PBKDF2_HMAC_SHA1;
    decltype(&::EVP_sha256) EVP_sha256;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
    decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
    decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
    decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;
};

// F is deduced from the slot, so the untyped address from dlsym gets the type that the header
// declares. A missing symbol leaves null in the slot and returns false.
template <typename F>
bool find(void* library, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(dlsym(library, name));
    return *slot != nullptr;
}

// The library's calls, or null when libcrypto 3 cannot be loaded.
const Libcrypto* libcrypto() {
    static Libcrypto calls;
    // A static local is initialised once, even when several threads arrive together, and the
    // others wait for the result. A failed load is remembered as well: later calls return null
    // without trying again.
    static const bool loaded = [] {
        // The library is not closed after a successful load, because the pointers in the table
        // must stay valid for the rest of the process.
        void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!library) return false;
        Libcrypto& c = calls;
        // The chain stops at the first name not found. The table may then be partly filled, but
        // loaded is false and no caller receives it.
        return find(library, "EVP_aes_128_ecb", &c.EVP_aes_128_ecb) &&
               find(library, "EVP_aes_192_ecb", &c.EVP_aes_192_ecb) &&
               find(library, "EVP_aes_256_ecb", &c.EVP_aes_256_ecb) &&
               find(library, "EVP_CIPHER_CTX_new", &c.EVP_CIPHER_CTX_new) &&
               find(library, "EVP_CIPHER_CTX_free", &c.EVP_CIPHER_CTX_free) &&
               find(library, "EVP_CIPHER_CTX_set_padding", &c.EVP_CIPHER_CTX_set_padding) &&
               find(library, "EVP_EncryptInit_ex", &c.EVP_EncryptInit_ex) &&
               find(library, "EVP_EncryptUpdate", &c.EVP_EncryptUpdate) &&
               find(library, "EVP_MAC_fetch", &c.EVP_MAC_fetch) && find(library, "EVP_MAC_free", &c.EVP_MAC_free) &&
               find(library, "EVP_MAC_CTX_new", &c.EVP_MAC_CTX_new) &&
               find(library, "EVP_MAC_CTX_free", &c.EVP_MAC_CTX_free) &&
               find(library, "EVP_MAC_init", &c.EVP_MAC_init) && find(library, "EVP_MAC_update", &c.EVP_MAC_update) &&
               find(library, "EVP_MAC_final", &c.EVP_MAC_final) &&
               find(library, "OSSL_PARAM_construct_utf8_string", &c.OSSL_PARAM_construct_utf8_string) &&
               find(library, "OSSL_PARAM_construct_end", &c.OSSL_PARAM_construct_end) &&
               find(library, "PKCS5_PBKDF2_HMAC_SHA1", &c.PKCS5_PBKDF2_HMAC_SHA1) &&
               find(library, "EVP_sha256", &c.EVP_sha256) && find(library, "EVP_MD_CTX_new", &c.EVP_MD_CTX_new) &&
               find(library, "EVP_MD_CTX_free", &c.EVP_MD_CTX_free) &&
               find(library, "EVP_DigestInit_ex", &c.EVP_DigestInit_ex) &&
               find(library, "EVP_DigestUpdate", &c.EVP_DigestUpdate) &&
               find(library, "EVP_DigestFinal_ex", &c.EVP_DigestFinal_ex);
    }();
    return loaded ? &calls : nullptr;
}

// The handle fields hold context pointers as integers. A handle of 0 turns back into a null
// pointer, which the callers test as "not open".
EVP_CIPHER_CTX* cipherOf(const AesKey* key) { return reinterpret_cast<EVP_CIPHER_CTX*>(key->handle); }
EVP_MAC_CTX* macOf(const HmacSha1* mac) { return reinterpret_cast<EVP_MAC_CTX*>(mac->handle); }
EVP_MD_CTX* digestOf(const Sha256* hash) { return reinterpret_cast<EVP_MD_CTX*>(hash->handle); }

}  // namespace

// Asking is enough to load the library, if no earlier call has done so.
bool cryptoAvailable() { return libcrypto() != nullptr; }

// The handle is cleared before anything can fail, so aesClose may follow a failed open. On success
// the key owns the context until aesClose.
bool aesOpen(AesKey* key, const uint8_t* secret, uint32_t length) {
    key->handle = 0;
    const Libcrypto* c = libcrypto();
    if (!c) return false;
    // The length is in bytes: 16 selects AES-128, 24 AES-192 and 32 AES-256. Any other length,
    // such as 20, ends as null and is refused.
    const EVP_CIPHER* cipher = length == 16   ? c->EVP_aes_128_ecb()
                               : length == 24 ? c->EVP_aes_192_ecb()
                               : length == 32 ? c->EVP_aes_256_ecb()
                                              : nullptr;
    if (!cipher) return false;
    EVP_CIPHER_CTX* ctx = c->EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    // ECB takes no initialisation vector, hence the last null. With padding off and only whole
    // blocks passed in, the output is as long as the input and aesEncryptBlocks needs no final
    // call.
    if (c->EVP_EncryptInit_ex(ctx, cipher, nullptr, secret, nullptr) != 1 ||
        c->EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        c->EVP_CIPHER_CTX_free(ctx);
        return false;
    }
    key->handle = reinterpret_cast<intptr_t>(ctx);
    return true;
}

// Encrypts in place, with count in blocks, not bytes. When a later piece fails, the earlier pieces
// have already been overwritten with ciphertext.
bool aesEncryptBlocks(AesKey* key, uint8_t* blocks, uint32_t count) {
    EVP_CIPHER_CTX* ctx = cipherOf(key);
    if (!ctx) return false;
    const Libcrypto* c = libcrypto();
    // EVP_EncryptUpdate counts in int: large runs go in pieces.
    constexpr uint32_t most = (INT_MAX / aesBlockSize) & ~uint32_t(0xFFF);
    while (count > 0) {
        // With 16-byte blocks, most is 134213632, or 2147418112 bytes, which still fits an int. A
        // run of 300000000 blocks goes as two pieces of that size and one of 31572736.
        uint32_t n = count < most ? count : most;
        int length = int(n * aesBlockSize), written = 0;
        if (c->EVP_EncryptUpdate(ctx, blocks, &written, blocks, length) != 1 || written != length)
            return false;
        blocks += length;
        count -= n;
    }
    return true;
}

void aesClose(AesKey* key) {
    // A nonzero handle exists only after a successful open, so libcrypto() cannot be null here.
    if (key->handle) libcrypto()->EVP_CIPHER_CTX_free(cipherOf(key));
    key->handle = 0;
}

bool hmacOpen(HmacSha1* mac, const uint8_t* key, uint32_t length) {
    mac->handle = 0;
    const Libcrypto* c = libcrypto();
    if (!c) return false;
    EVP_MAC* hmac = c->EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (!hmac) return false;
    EVP_MAC_CTX* ctx = c->EVP_MAC_CTX_new(hmac);
    c->EVP_MAC_free(hmac);  // the context keeps its own reference
    if (!ctx) return false;
    // The parameter stores a pointer to this text, not a copy, so the array must live until
    // EVP_MAC_init has read it. The size 0 given below makes libcrypto measure the string itself.
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {c->OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           c->OSSL_PARAM_construct_end()};
    // An empty key is a valid HMAC key; libcrypto wants a pointer all the same.
    static const uint8_t none = 0;
    if (c->EVP_MAC_init(ctx, length ? key : &none, length, params) != 1) {
        c->EVP_MAC_CTX_free(ctx);
        return false;
    }
    mac->handle = reinterpret_cast<intptr_t>(ctx);
    return true;
}

bool hmacUpdate(HmacSha1* mac, const uint8_t* bytes, uint32_t count) {
    EVP_MAC_CTX* ctx = macOf(mac);
    // Zero bytes succeed without a call, so bytes may then be null, but the mac must still be
    // open.
    return ctx && (count == 0 || libcrypto()->EVP_MAC_update(ctx, bytes, count) == 1);
}

// Ends the computation whether or not it succeeds: the context is freed and the handle cleared, so
// a further update or finish returns false. The code buffer must hold sha1Size bytes.
bool hmacFinish(HmacSha1* mac, uint8_t* code) {
    EVP_MAC_CTX* ctx = macOf(mac);
    size_t written = 0;
    bool ok = ctx && libcrypto()->EVP_MAC_final(ctx, code, &written, sha1Size) == 1 && written == sha1Size;
    hmacClose(mac);
    return ok;
}

void hmacClose(HmacSha1* mac) {
    if (mac->handle) libcrypto()->EVP_MAC_CTX_free(macOf(mac));
    mac->handle = 0;
}

bool sha256Open(Sha256* hash) {
    hash->handle = 0;
    const Libcrypto* c = libcrypto();
    if (!c) return false;
    EVP_MD_CTX* ctx = c->EVP_MD_CTX_new();
    if (!ctx) return false;
    if (c->EVP_DigestInit_ex(ctx, c->EVP_sha256(), nullptr) != 1) {
        c->EVP_MD_CTX_free(ctx);
        return false;
    }
    hash->handle = reinterpret_cast<intptr_t>(ctx);
    return true;
}

bool sha256Update(Sha256* hash, const uint8_t* bytes, uint32_t count) {
    EVP_MD_CTX* ctx = digestOf(hash);
    return ctx && (count == 0 || libcrypto()->EVP_DigestUpdate(ctx, bytes, count) == 1);
}

bool sha256Finish(Sha256* hash, uint8_t* digest) {
    EVP_MD_CTX* ctx = digestOf(hash);
    unsigned written = 0;
    // EVP_DigestFinal_ex is not told the size of the buffer, so the caller must provide sha256Size
    // bytes.
    bool ok = ctx && libcrypto()->EVP_DigestFinal_ex(ctx, digest, &written) == 1 && written == sha256Size;
    sha256Close(hash);
    return ok;
}

void sha256Close(Sha256* hash) {
    if (hash->handle) libcrypto()->EVP_MD_CTX_free(digestOf(hash));
    hash->handle = 0;
}

bool pbkdf2Sha1(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                uint32_t saltLength, uint32_t iterations, uint8_t* out, uint32_t outLength) {
    // libcrypto takes these as int; 2147483648 would turn negative in the casts below.
    if (passwordLength > INT_MAX || saltLength > INT_MAX || iterations > INT_MAX || outLength > INT_MAX)
        return false;
    const Libcrypto* c = libcrypto();
    if (!c) return false;
    static const uint8_t none = 0;
    return c->PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passwordLength ? password : &none),
                                  int(passwordLength), saltLength ? salt : &none, int(saltLength),
                                  int(iterations), int(outLength), out) == 1;
}

bool randomBytes(uint8_t* out, uint32_t count) {
    while (count > 0) {
        // The kernel may deliver fewer bytes than asked: if 400 of 1000 arrive, the loop asks for
        // the other 600.
        ssize_t got = getrandom(out, count, 0);
        // A signal that interrupts the call has delivered nothing, so the same request is
        // repeated.
        if (got < 0 && errno == EINTR) continue;
        // The buffer may be partly filled by now, so its contents count only when the function
        // returns true.
        if (got <= 0) return false;
        out += got;
        count -= uint32_t(got);
    }
    return true;
}

}  // namespace ombrex::platform

// The system's cryptography through our interface, against published vectors:
// AES (FIPS-197 appendix C), HMAC-SHA1 (RFC 2202), PBKDF2-HMAC-SHA1 (RFC 6070),
// SHA-256 (FIPS 180-2 appendix B).
// In the win32 tree the same cases run over CNG under Wine.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pbkdf2_hmac.h"

namespace ombrex::platform {
namespace {

// Consumes two digits per byte, so "69c4" becomes the bytes 0x69 and 0xC4. An odd last digit is
// dropped, because the loop needs i + 1 inside the string. The result is raw bytes that may
// include NUL, so its length is size() and not strlen.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The high half of each byte comes first, so 0x0B gives "0b". The digits are lower case because
// the tests compare the result as text with lower-case vectors.
std::string toHex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The pointer borrows the string's storage. A temporary passed here lives until the end of the
// full expression, which is long enough for the call it is an argument of, but the pointer must
// not be kept beyond that.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Crypto, IsAvailable) { ASSERT_TRUE(cryptoAvailable()); }

// The key's length alone selects the cipher: 16, 24 and 32 bytes give AES-128, AES-192 and
// AES-256.
TEST(Crypto, AesBlockVectors) {
    struct Case {
        const char* key;
        const char* want;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::string key = fromHex(c.key);
        // The same block three times: each block is encrypted by itself.
        std::string blocks = fromHex("00112233445566778899aabbccddeeff");
        // The right side is built before the append, so 16 bytes grow by 32 to 48, which is three
        // equal blocks.
        blocks += blocks + blocks;
        AesKey aes;
        ASSERT_TRUE(aesOpen(&aes, u8(key), uint32_t(key.size())));
        // Encryption is in place, and the last argument counts blocks of 16 bytes, not bytes.
        ASSERT_TRUE(aesEncryptBlocks(&aes, reinterpret_cast<uint8_t*>(&blocks[0]), 3));
        aesClose(&aes);
        EXPECT_EQ(toHex(u8(blocks), blocks.size()), std::string(c.want) + c.want + c.want);
    }
    AesKey bad;
    // AES has no 20-byte key, so opening must fail. The close that follows runs on a key that
    // never opened, and aesClose has to accept that.
    EXPECT_FALSE(aesOpen(&bad, u8(std::string(20, 'k')), 20));
    aesClose(&bad);
}

TEST(Crypto, HmacSha1Vectors) {
    struct Case {
        std::string key, data;
        const char* want;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // A key longer than SHA-1's block is hashed first.
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        uint8_t code[sha1Size];
        HmacSha1 mac;
        ASSERT_TRUE(hmacOpen(&mac, u8(c.key), uint32_t(c.key.size())));
        // Fed in two pieces: the running HMAC takes its data in any cut.
        size_t half = c.data.size() / 2;
        // For "Hi There" half is 4, so the three updates carry 4, 0 and 4 bytes.
        ASSERT_TRUE(hmacUpdate(&mac, u8(c.data), uint32_t(half)));
        // An empty update in mid-stream must succeed and leave the running code unchanged.
        ASSERT_TRUE(hmacUpdate(&mac, u8(c.data) + half, 0));
        ASSERT_TRUE(hmacUpdate(&mac, u8(c.data) + half, uint32_t(c.data.size() - half)));
        ASSERT_TRUE(hmacFinish(&mac, code));
        EXPECT_EQ(toHex(code, sizeof code), c.want);
    }
}

TEST(Crypto, Sha256Vectors) {
    struct Case {
        // The 56-byte text is the interesting length: with the padding byte and the 8-byte length
        // it needs 65 bytes, one more than a SHA-256 block, so finishing has to process an
        // additional block.
        std::string data;
        const char* want;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        uint8_t digest[sha256Size];
        Sha256 hash;
        ASSERT_TRUE(sha256Open(&hash));
        // The cut is uneven on purpose of coverage: 56 bytes split into 18 and 38, a million into
        // 333333 and 666667, and the empty message into two empty updates.
        size_t third = c.data.size() / 3;
        ASSERT_TRUE(sha256Update(&hash, u8(c.data), uint32_t(third)));
        ASSERT_TRUE(sha256Update(&hash, u8(c.data) + third, uint32_t(c.data.size() - third)));
        ASSERT_TRUE(sha256Finish(&hash, digest));
        EXPECT_EQ(toHex(digest, sizeof digest), c.want);
    }
    // A hash closed unfinished leaves nothing open.
    Sha256 dropped;
    ASSERT_TRUE(sha256Open(&dropped));
    sha256Close(&dropped);
    // The second close meets a hash that is already closed, so sha256Close must tolerate being
    // repeated.
    sha256Close(&dropped);
}

// The system's own PBKDF2 and the one over HMAC (the fallback where the
// system has none) give the RFC's results.
TEST(Crypto, Pbkdf2Sha1Vectors) {
    struct Case {
        // These are std::string and not char pointers because the last case has a NUL inside both
        // values; the explicit lengths 9 and 5 keep the bytes after it.
        std::string password, salt;
        uint32_t iterations;
        const char* want;
    } cases[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        std::string want = c.want;
        // The expected text decides how much to derive. Forty digits ask for 20 bytes, one SHA-1
        // output; the 50-digit case asks for 25 and so needs a second PBKDF2 block; the 32-digit
        // case takes only 16 bytes of the first.
        uint32_t n = uint32_t(want.size() / 2);
        uint8_t out[64];
        ASSERT_TRUE(pbkdf2Sha1(u8(c.password), uint32_t(c.password.size()), u8(c.salt), uint32_t(c.salt.size()),
                               c.iterations, out, n));
        EXPECT_EQ(toHex(out, n), want);
        ASSERT_TRUE(pbkdf2OverHmac(u8(c.password), uint32_t(c.password.size()), u8(c.salt),
                                   uint32_t(c.salt.size()), c.iterations, out, n));
        EXPECT_EQ(toHex(out, n), want);
    }
}

TEST(Crypto, RandomBytesDiffer) {
    // Both buffers start as zeros, so a call that reported success without writing would leave
    // them equal and fail the test. Two honest draws of 32 bytes coincide with a chance of 1 in
    // 2^256.
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(randomBytes(a, sizeof a));
    ASSERT_TRUE(randomBytes(b, sizeof b));
    EXPECT_NE(toHex(a, sizeof a), toHex(b, sizeof b));
}

}  // namespace
}  // namespace ombrex::platform

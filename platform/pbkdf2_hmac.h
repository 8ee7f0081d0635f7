// PBKDF2-HMAC-SHA1 written over the HMAC calls of platform/crypto.h, for a
// system that offers HMAC but no PBKDF2 of its own (CNG before Windows 7).
#pragma once
#include "platform/crypto.h"

namespace ombrex::platform {

// Block i of the output is U1 ^ U2 ^ ... ^ Uc, where U1 = HMAC(password,
// salt || i as 4 bytes big-endian) and each further U is the HMAC of the one
// before.
inline bool pbkdf2OverHmac(const uint8_t* password, uint32_t passwordLength, const uint8_t* salt,
                           uint32_t saltLength, uint32_t iterations, uint8_t* out,
                           uint32_t outLength) {
    for (uint32_t block = 1; outLength > 0; ++block) {
        const uint8_t index[4] = {uint8_t(block >> 24), uint8_t(block >> 16), uint8_t(block >> 8),
                                  uint8_t(block)};
        uint8_t u[sha1Size], sum[sha1Size];
        HmacSha1 mac;
        if (!hmacOpen(&mac, password, passwordLength)) return false;
        if (!hmacUpdate(&mac, salt, saltLength) || !hmacUpdate(&mac, index, sizeof index)) {
            hmacClose(&mac);
            return false;
        }
        if (!hmacFinish(&mac, u)) return false;
        for (uint32_t k = 0; k < sha1Size; ++k) sum[k] = u[k];
        for (uint32_t round = 1; round < iterations; ++round) {
            if (!hmacOpen(&mac, password, passwordLength)) return false;
            if (!hmacUpdate(&mac, u, sha1Size)) {
                hmacClose(&mac);
                return false;
            }
            if (!hmacFinish(&mac, u)) return false;
            for (uint32_t k = 0; k < sha1Size; ++k) sum[k] ^= u[k];
        }
        uint32_t n = outLength < sha1Size ? outLength : sha1Size;
        for (uint32_t k = 0; k < n; ++k) out[k] = sum[k];
        out += n;
        outLength -= n;
    }
    return true;
}

}  // namespace ombrex::platform

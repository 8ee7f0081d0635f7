// WinZip AES (AE-1 and AE-2): keys derived from the password and the entry's
// salt, a 2-byte password verifier, AES in counter mode over the entry's data
// and a 10-byte HMAC-SHA1 authentication code over the encrypted bytes.
//
// An AES entry's data is: salt (8, 12 or 16 bytes), verifier (2 bytes), the
// encrypted compressed data, authentication code (10 bytes). Its method is
// 99; the real method, the key size and the AE version come from its 0x9901
// extra field, which the catalogue reads into the entry.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "common/zip_records.h"
#include "platform/crypto.h"

namespace ombrex {

constexpr uint16_t aesMethod = 99;
constexpr uint16_t aesFieldTag = extraField::aes;
constexpr uint32_t aesVerifierSize = 2;
constexpr uint32_t aesCodeSize = 10;

// Salt bytes for a strength (8, 12 or 16); 0 for an unknown strength.
uint32_t aesSaltSize(uint8_t strength);
// Bytes of an entry's data that are not compressed data: salt, verifier, code.
inline uint32_t aesOverhead(uint8_t strength) { return aesSaltSize(strength) + aesVerifierSize + aesCodeSize; }

// An encrypted entry of method 99 whose 0x9901 field names AE-1 or AE-2 and a
// known key size.
bool isAesEntry(const EntryRecord& entry);
// The method an entry's data is compressed with: an AES entry's from its
// 0x9901 field, any other entry's own.
uint16_t entryDataMethod(const EntryRecord& entry);

constexpr uint32_t aesKeystreamBlocks = 64;
constexpr uint32_t aesKeystreamSize = aesKeystreamBlocks * platform::aesBlockSize;

// The keys and counter of one AES entry being read, or of one being written.
struct AesCipher {
    bool active;              // keys held: between a key accepted and finish/end
    bool failed;              // a system call failed, or data ran past dataLength
    platform::AesKey key;
    platform::HmacSha1 mac;
    uint64_t blocks;          // counter blocks made so far; block k is numbered k + 1
    uint8_t keystream[aesKeystreamSize];
    uint32_t keystreamPos;    // next unused keystream byte; aesKeystreamSize when none is left
    uint64_t dataLength;      // encrypted bytes of the entry (reading)
    uint64_t seen;            // encrypted bytes authenticated so far (reading)
    uint64_t dataStart;       // source position of the first encrypted byte (reading)
};

struct DecodeContext;

// The driver's step for an AES entry, with c's source at the start of the
// entry's data: reads salt and verifier, derives the keys from c's AES
// password and compares the verifier. Ok: the keys are ready, c's
// compressedSize is the length of the encrypted data alone and the source
// stands at its first byte. BadPassword for a wrong key (about one in 65536
// passes, and then fails its code), Skipped where the system has no AES or
// the data is too short for salt, verifier and code, or the read's failure
// (EndOfFile for salt and verifier cut short).
ResultCode aesCheckEntry(DecodeContext& c, uint8_t strength);
// Decrypts a block of the entry's data in place; the encrypted bytes count
// towards the authentication code first.
void aesDecrypt(AesCipher& aes, uint8_t* bytes, uint32_t count);
// After the entry's routine: authenticates whatever of the data it left
// unread, reads the code that follows the data and compares. Ok, CrcError for
// a code that does not match (or data read beyond its end), or the read's
// failure. The keys are released either way.
ResultCode aesFinish(DecodeContext& c);
// Releases the keys of an entry that ends before aesFinish.
void aesEnd(AesCipher& aes);
// Whether aesCheckEntry has accepted a key that aesFinish/aesEnd has not released.
inline bool aesActive(const AesCipher& aes) { return aes.active; }

// Decrypts a block of the current encrypted entry's input in place with the
// entry's cipher: AES while aesActive(), the traditional one otherwise.
void decryptInput(DecodeContext& c, uint8_t* bytes, uint32_t count);

// Encrypting, for the writer, with the same keys and counter: the caller
// supplies a random salt of aesSaltSize(strength) bytes; verifier receives
// the 2 bytes to write after it. False when the system has no AES.
bool aesBeginEncrypt(AesCipher& aes, const char* password, uint8_t strength, const uint8_t* salt, uint8_t* verifier);
// Encrypts a block in place and folds the encrypted bytes into the code.
bool aesEncrypt(AesCipher& aes, uint8_t* bytes, uint32_t count);
// The 10-byte code over everything encrypted since aesBeginEncrypt; releases the keys.
bool aesEndEncrypt(AesCipher& aes, uint8_t* code);

}  // namespace ombrex

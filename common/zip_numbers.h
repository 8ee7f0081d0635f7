// The numbers that ZIP records give compression methods, and the DOS
// attribute bits of an entry's external attributes.
#pragma once
#include <cstdint>

namespace ombrex {

namespace zipMethod {
constexpr uint16_t stored = 0;
constexpr uint16_t shrunk = 1;
constexpr uint16_t reduced1 = 2;  // reduced with compression factor 1; 3 to 5 for factors 2 to 4
constexpr uint16_t reduced4 = 5;
constexpr uint16_t imploded = 6;
constexpr uint16_t tokenized = 7;
constexpr uint16_t deflated = 8;
constexpr uint16_t deflate64 = 9;
constexpr uint16_t dclImploded = 10;
constexpr uint16_t bzip2 = 12;
constexpr uint16_t lzma = 14;
constexpr uint16_t terse = 18;
constexpr uint16_t lz77 = 19;
constexpr uint16_t zstdOld = 20;  // the number Zstandard had first
constexpr uint16_t zstd = 93;
constexpr uint16_t mp3 = 94;
constexpr uint16_t xz = 95;
constexpr uint16_t jpeg = 96;
constexpr uint16_t wavpack = 97;
constexpr uint16_t ppmd = 98;
constexpr uint16_t aes = 99;      // WinZip AES; the real method is in the 0x9901 field
}  // namespace zipMethod

namespace dosAttribute {
constexpr uint8_t readOnly = 0x01;
constexpr uint8_t hidden = 0x02;
constexpr uint8_t system = 0x04;
constexpr uint8_t volumeLabel = 0x08;
constexpr uint8_t folder = 0x10;
constexpr uint8_t archive = 0x20;
}  // namespace dosAttribute

}  // namespace ombrex

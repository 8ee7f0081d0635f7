// Code page 437, the OEM code page of stored ZIP names: bytes below 0x80 are
// ASCII, the upper half is given by a table.
#pragma once
#include <cstdint>

namespace ombrex {

// The character of a CP437 byte.
uint32_t cp437CodePoint(uint8_t byte);
// The CP437 byte of a character, or -1 when the code page has none.
int cp437ByteOf(uint32_t codePoint);

}  // namespace ombrex

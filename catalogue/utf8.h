// UTF-8 as names carry it: well formed means no overlong form, no surrogate,
// nothing above U+10FFFF and no sequence cut short.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ombrex {

bool isAscii(const uint8_t* text, size_t length);
bool isWellFormedUtf8(const uint8_t* text, size_t length);
// Decodes the character at text[*at] (length bytes in all) and moves *at past
// it. False, with *at unchanged, for a sequence that is not well formed.
bool nextUtf8(const uint8_t* text, size_t length, size_t* at, uint32_t* codePoint);
// Appends the UTF-8 form of codePoint at out; returns the bytes written (1 to 4).
size_t putUtf8(uint8_t* out, uint32_t codePoint);

}  // namespace ombrex

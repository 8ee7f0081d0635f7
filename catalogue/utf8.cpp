/*
 * Decodes, checks and writes UTF-8 one code point at a time. The validity rules sit in nextUtf8,
 * and isWellFormedUtf8 only repeats it to the end of the text.
 */
#include "catalogue/utf8.h"

namespace ombrex {

bool isAscii(const uint8_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text[i] >= 0x80) return false;
    return true;
}

// Needs *at below length, since the lead byte is read unchecked. On false, *at and *codePoint are
// unchanged.
bool nextUtf8(const uint8_t* text, size_t length, size_t* at, uint32_t* codePoint) {
    const uint8_t lead = text[*at];
    // 0xE2 >> 4 is 14, so two bytes follow; a stray continuation byte such as 0x80 gives -1.
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    if (extra < 0 || *at + size_t(extra) >= length) return false;
    uint32_t v = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (int i = 1; i <= extra; ++i) {
        uint8_t b = text[*at + size_t(i)];
        if ((b & 0xC0) != 0x80) return false;
        v = (v << 6) | (b & 0x3Fu);
    }
    static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms fail here: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
    if (v < smallest[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *at += size_t(extra) + 1;
    *codePoint = v;
    return true;
}

bool isWellFormedUtf8(const uint8_t* text, size_t length) {
    size_t at = 0;
    uint32_t c = 0;
    while (at < length)
        if (!nextUtf8(text, length, &at, &c)) return false;
    return true;
}

// Checks neither c nor the room in out, which may need four bytes. U+20AC becomes E2 82 AC.
size_t putUtf8(uint8_t* out, uint32_t c) {
    if (c < 0x80) {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | (c >> 18));
    out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace ombrex

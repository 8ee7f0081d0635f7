/*
 * Converts between UTF-8 and code page 437 and makes names fit to show on a terminal.
 * nextCodePoint is the strict decoder under both isUtf8 and utf8ToCp437, so the two agree on what
 * is well formed. In the other direction cp437ToUtf8 maps each byte to a code point and appendUtf8
 * encodes it.
 */
#include "cli/cli.h"

#include "common/cp437.h"

namespace ombrex::cli {
namespace {

// Writes at most three bytes, so c must be below 0x10000. For example, 0xE9 gives 0xC3 0xA9.
void appendUtf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        out->push_back(char(c));
    } else if (c < 0x800) {
        out->push_back(char(0xC0 | (c >> 6)));
        out->push_back(char(0x80 | (c & 0x3F)));
    } else {
        out->push_back(char(0xE0 | (c >> 12)));
        out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(char(0x80 | (c & 0x3F)));
    }
}

// Decodes the UTF-8 sequence at text[*at]; false when it is not well formed.
bool nextCodePoint(const std::string& text, size_t* at, uint32_t* c) {
    const uint8_t lead = uint8_t(text[*at]);
    int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    // *at must lie inside text; this check then keeps the loop below from reading past the end.
    if (extra < 0 || *at + size_t(extra) >= text.size()) return false;
    uint32_t v = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        uint8_t b = uint8_t(text[*at + i]);
        if ((b & 0xC0) != 0x80) return false;
        v = (v << 6) | (b & 0x3F);
    }
    // Rejects overlong forms: 0xC0 0x80 decodes to 0, which is below the 0x80 that two bytes must
    // reach.
    static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    if (v < smallest[extra] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
    *at += size_t(extra) + 1;
    *c = v;
    return true;
}

}  // namespace

bool isUtf8(const std::string& text) {
    size_t at = 0;
    uint32_t c;
    while (at < text.size())
        if (!nextCodePoint(text, &at, &c)) return false;
    return true;
}

bool utf8ToCp437(const std::string& utf8, std::string* out, std::string* bad) {
    out->clear();
    size_t at = 0;
    while (at < utf8.size()) {
        size_t start = at;
        uint32_t c;
        if (!nextCodePoint(utf8, &at, &c)) {
            if (bad) *bad = "a byte sequence that is not UTF-8";
            return false;
        }
        if (c < 0x80) {
            out->push_back(char(c));
            continue;
        }
        int found = cp437ByteOf(c);
        if (found < 0) {
            // at is already past the character, so start to at spans exactly its bytes.
            if (bad) *bad = "'" + utf8.substr(start, at - start) + "'";
            return false;
        }
        out->push_back(char(found));
    }
    return true;
}

std::string cp437ToUtf8(const std::string& oem) {
    std::string out;
    for (char ch : oem) {
        uint8_t b = uint8_t(ch);
        appendUtf8(&out, b < 0x20 || b == 0x7F ? '?' : cp437CodePoint(b));
    }
    return out;
}

std::string withoutControls(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string keptNameText(const char* kept) {
    // Kept names are UTF-8 text already; anything else shows as '?'.
    std::string name = kept;
    // One bad sequence turns every non-ASCII byte into '?', well-formed characters included.
    if (!isUtf8(name))
        for (char& c : name)
            if (uint8_t(c) >= 0x80) c = '?';
    return withoutControls(name);
}

std::string keptNameOf(const std::string& utf8) { return utf8; }

}  // namespace ombrex::cli

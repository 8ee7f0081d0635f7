#include "cli/cli.h"

namespace ombrex::cli {
namespace {

// The characters of bytes 0x80 to 0xFF of code page 437; bytes below 0x80 are
// ASCII.
const uint16_t highHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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
    if (extra < 0 || *at + size_t(extra) >= text.size()) return false;
    uint32_t v = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        uint8_t b = uint8_t(text[*at + i]);
        if ((b & 0xC0) != 0x80) return false;
        v = (v << 6) | (b & 0x3F);
    }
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
        int found = -1;
        for (int i = 0; i < 128 && found < 0; ++i)
            if (highHalf[i] == c) found = i;
        if (found < 0) {
            if (bad) *bad = "'" + utf8.substr(start, at - start) + "'";
            return false;
        }
        out->push_back(char(0x80 + found));
    }
    return true;
}

std::string cp437ToUtf8(const std::string& oem) {
    std::string out;
    for (char ch : oem) {
        uint8_t b = uint8_t(ch);
        appendUtf8(&out, b < 0x20 || b == 0x7F ? '?' : b < 0x80 ? b : highHalf[b - 0x80]);
    }
    return out;
}

std::string withoutControls(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

}  // namespace ombrex::cli

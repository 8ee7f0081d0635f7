#include "engine/output_names.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "catalogue/utf8.h"
#include "files/file_io.h"
#include "platform/crypto.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// The state of replacementName where the system gives no random bytes.
uint64_t fallbackState = 0;

bool isSeparatorChar(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether the n characters at text spell word, ignoring letter case.
bool spells(const char* text, size_t n, const char* word) {
    size_t i = 0;
    for (; i < n && word[i]; ++i)
        if (upper(text[i]) != word[i]) return false;
    return i == n && word[i] == 0;
}

// A name that Windows takes for a device wherever it stands: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the superscript digits
// one to three), with or without an extension, any letter case. The base
// name is what comes before the first '.', without trailing blanks.
bool deviceName(const char* component, size_t n) {
    size_t base = 0;
    while (base < n && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    if (spells(component, base, "CON") || spells(component, base, "PRN") ||
        spells(component, base, "AUX") || spells(component, base, "NUL") ||
        spells(component, base, "CONIN$") || spells(component, base, "CONOUT$"))
        return true;
    if (base < 4 || !(spells(component, 3, "COM") || spells(component, 3, "LPT"))) return false;
    char digit = component[3];
    if (base == 4) return digit >= '0' && digit <= '9';
    // The superscripts are two bytes of UTF-8.
    return base == 5 && digit == '\xC2' &&
           (component[4] == '\xB9' || component[4] == '\xB2' || component[4] == '\xB3');
}

// Whether one component of an output name is refused. Windows drops trailing
// dots and blanks ("a." and "a" are one file, "..." climbs like ".."), opens a
// device for a device name, and has no file with a wildcard, a quote, a pipe,
// an angle bracket or a control character in its name; every build refuses
// the same components, so that an archive extracts alike everywhere.
bool refusedComponent(const char* component, size_t n) {
    if (n == 1 && component[0] == '.') return false;  // this folder: harmless inside a path
    if (n == 0 || component[n - 1] == '.' || component[n - 1] == ' ') return true;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(component[i]);
        if (c < 0x20 || std::strchr("<>\"|?*:", c)) return true;
    }
    return deviceName(component, n);
}

// The name check of acceptableOutputName on one form of the name.
bool acceptableForm(const char* name, bool folder) {
    // A leading separator or a drive or stream ':' leaves the destination.
    if (isSeparatorChar(name[0]) || std::strchr(name, ':')) return false;
    size_t n = std::strlen(name);
    if (folder && n > 0 && isSeparatorChar(name[n - 1])) --n;  // the folder's closing '\'
    if (n == 0) return false;  // names nothing
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && !isSeparatorChar(name[i])) continue;
        const char* component = name + start;
        size_t length = i - start;
        bool last = i == n;
        if (length == 2 && component[0] == '.' && component[1] == '.') return false;
        // An empty component between two separators means nothing either way;
        // the last one must name the file or folder itself.
        if (length == 0 && !last) {
            start = i + 1;
            continue;
        }
        if (last && length == 1 && component[0] == '.') return false;
        if (refusedComponent(component, length)) return false;
        start = i + 1;
    }
    return true;
}

}  // namespace

bool acceptableOutputName(const char* name, bool useStoredFolders, bool folder) {
    if (folder && !useStoredFolders) return true;
    // Only well-formed UTF-8 is checked: its UTF-16 form, the one the file
    // system gets, then holds the same separators, dots and drive marks in
    // the same places, and none can hide in a longer form of a character.
    size_t n = std::strlen(name);
    return fitsPathLength(name, n) && isWellFormedUtf8(reinterpret_cast<const uint8_t*>(name), n) &&
           acceptableForm(name, folder);
}

void replacementName(char name[32]) {
    uint8_t random[6] = {};
    if (!platform::randomBytes(random, sizeof random)) {
        // No random source (a system without CNG): the clock, mixed, which a
        // name taken already moves on.
        if (fallbackState == 0) fallbackState = (uint64_t(platform::tickCount()) << 20) ^ uint64_t(reinterpret_cast<uintptr_t>(name));
        uint64_t z = (fallbackState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        std::memcpy(random, &z, sizeof random);
    }
    std::memcpy(name, "~ombrex-", 8);
    for (int i = 0; i < 6; ++i) {
        name[8 + 2 * i] = "0123456789abcdef"[random[i] >> 4];
        name[9 + 2 * i] = "0123456789abcdef"[random[i] & 15];
    }
    std::memcpy(name + 20, ".tmp", 5);
}

}  // namespace ombrex

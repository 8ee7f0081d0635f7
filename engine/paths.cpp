#include "engine/paths.h"

#include <cstring>

#include "catalogue/catalogue.h"
#include "engine/output_names.h"
#include "files/file_io.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// How splitPath and joinPath turn a character as they copy it.
enum class Turn { Nothing, SlashToBackslash, BlankToUnderscore };

// Copies the whole characters of the length bytes at text to out + at while
// the part keeps to splitPartChars characters (*chars counts them), turning
// them as told, and closes out. Returns where out now ends.
size_t copyIntoPart(char* out, size_t at, size_t* chars, const char* text, size_t length, Turn turn) {
    for (size_t i = 0; i < length;) {
        size_t n = 1;
        while (i + n < length && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        size_t units = static_cast<unsigned char>(text[i]) >= 0xF0 ? 2 : 1;
        if (*chars + units > size_t(splitPartChars) || at + n > size_t(splitPartSize - 1)) break;
        for (size_t k = 0; k < n; ++k, ++i) {
            char c = text[i];
            if (turn == Turn::SlashToBackslash && c == '/') c = '\\';
            if (turn == Turn::BlankToUnderscore && c == ' ') c = '_';
            out[at++] = c;
        }
        *chars += units;
    }
    out[at] = 0;
    return at;
}

bool isSeparator(char c) { return c == ':' || c == '/' || c == '\\'; }

// Creates the folder path (a copy the caller may change) and its missing
// parents: the folder itself first; when its parent is missing, the nearest
// parent that stands is found by going up, and the missing ones are made from
// there down. A root, a drive or an empty parent cannot be made.
int makeFoldersIn(char* path) {
    uint32_t error = platform::createDirectory(path);
    if (error == 0 || error == platform::errorAlreadyExists) return 1;
    // Any other error is left for the creation of the output file to meet.
    if (error != platform::errorPathNotFound) return 1;
    size_t length = std::strlen(path);
    // Up: each parent is path cut at the separator before its last
    // component (the first of a run of them), until one stands or is made.
    size_t cut = length;
    for (;;) {
        size_t at = cut;
        while (at > 0 && !isSeparator(path[at - 1])) --at;
        if (at == 0 || at == length) return 0;  // no parent, or no name (a closing separator)
        size_t sep = at - 1;
        while (sep > 0 && isSeparator(path[sep - 1])) --sep;
        // A root ("\", "C:\") or a drive ("C:") is not made.
        if (sep == 0 || path[sep - 1] == ':' || path[sep] == ':') return 0;
        path[sep] = 0;
        cut = sep;
        error = platform::createDirectory(path);
        // Any error but a missing parent: the way down meets it.
        if (error != platform::errorPathNotFound) break;
    }
    // Down again: every separator set to 0 is put back, making each folder.
    while (cut < length) {
        path[cut] = '\\';
        while (cut < length && path[cut]) ++cut;
        if (platform::createDirectory(path) != 0) return 0;
    }
    return 1;
}

// Drops "." components and empty ones and lets ".." take back the one before,
// so that two spellings of one path compare equal. The root ("C:\", "\" or
// "\\") stays.
void normalizeInPlace(char* path) {
    char* out = path;
    const char* in = path;
    if (in[0] && in[1] == ':') {
        *out++ = *in++;
        *out++ = *in++;
    }
    while (*in == '\\') *out++ = *in++;
    char* root = out;
    while (*in) {
        const char* end = in;
        while (*end && *end != '\\') ++end;
        size_t n = size_t(end - in);
        if (n == 2 && in[0] == '.' && in[1] == '.') {
            if (out > root) --out;  // the separator after the last component
            while (out > root && out[-1] != '\\') --out;
        } else if (n > 0 && !(n == 1 && in[0] == '.')) {
            std::memmove(out, in, n);
            out += n;
            if (*end) *out++ = '\\';
        }
        in = *end ? end + 1 : end;
    }
    if (out > root && out[-1] == '\\') --out;
    *out = 0;
}

}  // namespace

void splitPath(const char* path, char* folderOut, char* nameOut) {
    int length = int(std::strlen(path));
    int cut = length - 1;  // the last separator, or -1
    while (cut >= 0 && !isSeparator(path[cut])) --cut;

    if (nameOut) {
        size_t chars = 0;
        const char* name = path + cut + 1;
        copyIntoPart(nameOut, 0, &chars, name, std::strlen(name), Turn::BlankToUnderscore);
    }
    if (folderOut) {
        // The separator stays with the folder when it ends a drive, stands
        // first, or follows another separator: C:, \ and C:\ keep their meaning.
        int end = cut;
        if (cut >= 0 && (path[cut] == ':' || cut == 0 || isSeparator(path[cut - 1]))) end = cut + 1;
        size_t chars = 0;
        copyIntoPart(folderOut, 0, &chars, path, size_t(end > 0 ? end : 0), Turn::SlashToBackslash);
    }
}

char* joinPath(char* out, const char* folder, const char* name) {
    // The whole result stays within one part's room: a caller that must have
    // every character checks the lengths before.
    size_t chars = 0;
    size_t n = copyIntoPart(out, 0, &chars, folder, std::strlen(folder), Turn::SlashToBackslash);
    if (n > 0 && chars < size_t(splitPartChars) && out[n - 1] != ':' && out[n - 1] != '\\') {
        out[n++] = '\\';
        ++chars;
    }
    copyIntoPart(out, n, &chars, name, std::strlen(name), Turn::Nothing);
    return out;
}

int findFileTime(const char* path, uint16_t* date, uint16_t* time, uint32_t* attributes) {
    if (!fitsPathBuffer(path)) return 0;
    platform::FoundFile found;
    if (!platform::findFile(path, &found)) return 0;
    if (attributes) *attributes = found.attributes;
    if (found.hasDosTime) {
        if (date) *date = found.dosDate;
        if (time) *time = found.dosTime;
    }
    return 1;
}

int makeFolders(const char* path) {
    if (!fitsPathBuffer(path)) return 0;
    if (!path[0]) return 1;
    PathBuffer copy;
    if (!copy.text) return 0;
    std::memcpy(copy.text, path, std::strlen(path) + 1);
    return makeFoldersIn(copy.text);
}

bool prepareDestination(char* out, const char* destination) {
    out[0] = 0;
    if (!destination) return true;
    size_t n = std::strlen(destination);
    // The closing separator must fit too.
    if (!fitsPathLength(destination, n, "\\", 1)) return false;
    joinPath(out, destination, "");
    n = std::strlen(out);
    // A trailing ':' ends a drive on Win32 only: elsewhere it is part of the
    // folder's name, which the entries go into.
    if (!platform::drivesInPaths && n > 0 && out[n - 1] == ':') {
        out[n++] = '\\';
        out[n] = 0;
    }
    return true;
}


bool formOutputName(char* out, char* nameOut, const char* preparedDestination, const char* storedName,
              bool useStoredFolders) {
    if (useStoredFolders) {
        size_t n = std::strlen(storedName);
        if (!fitsPathLength(storedName, n)) return false;
        // "." components and doubled separators inside the name mean nothing,
        // and the file systems differ on folders made through them: they are
        // left out. A leading separator stays, for the name check to refuse.
        size_t o = 0;
        for (size_t i = 0; i < n;) {
            size_t end = i;
            while (end < n && !(storedName[end] == '\\' || storedName[end] == '/')) ++end;
            bool dot = end - i == 1 && storedName[i] == '.';
            bool empty = end == i && i > 0;
            if (!dot && !empty) {
                std::memcpy(nameOut + o, storedName + i, end - i);
                o += end - i;
                if (end < n) nameOut[o++] = '\\';
            }
            i = end < n ? end + 1 : end;
        }
        nameOut[o] = 0;
    } else {
        if (!fitsPathBuffer(storedName)) return false;
        splitPath(storedName, nullptr, nameOut);
    }
    size_t d = std::strlen(preparedDestination), n = std::strlen(nameOut);
    if (!fitsPathLength(preparedDestination, d, nameOut, n)) return false;
    std::memcpy(out, preparedDestination, d);
    std::memcpy(out + d, nameOut, n + 1);
    return true;
}


bool formOutputPath(char* out, const char* destination, const char* storedName,
                    bool useStoredFolders) {
    PathBuffer prepared, name;
    out[0] = 0;
    if (!prepared.text || !name.text || !prepareDestination(prepared.text, destination)) return false;
    if (!formOutputName(out, name.text, prepared.text, storedName, useStoredFolders)) return false;
    // A name that ends in a separator is a folder's; any other is taken as a
    // file's, as the driver takes it before it asks about or writes the file.
    size_t n = std::strlen(storedName);
    bool folder = n > 0 && (storedName[n - 1] == '\\' || storedName[n - 1] == '/');
    if (acceptableOutputName(name.text, useStoredFolders, folder)) return true;
    out[0] = 0;
    return false;
}


bool isTheArchive(const Archive& archive, const char* path, const platform::FileIdentity* identity) {
    platform::FileIdentity open{}, named{};
    if (identity) open = *identity;
    if (fitsPathBuffer(path) && (identity || platform::handleIdentity(archive.file, &open)) &&
        platform::nameIdentity(path, &named) && open == named)
        return true;
    // Names that differ in letter case are other files where names are
    // UTF-8; the spelling alone tells nothing more there.
    if (!platform::namesIgnoreCase) return false;
    PathBuffer full, kept;
    char *a = full.text, *b = kept.text;
    if (!a || !b || !fitsPathBuffer(path)) return false;
    fullPath(a, path);
    const char* archivePath = archive.path;
    if (!a[0] || !archivePath[0] || !fitsPathBuffer(archivePath)) return false;
    std::memcpy(b, archivePath, std::strlen(archivePath) + 1);
    normalizeInPlace(a);
    normalizeInPlace(b);
    for (const char *x = a, *y = b;; ++x, ++y) {
        char p = *x, q = *y;
        if (p >= 'a' && p <= 'z') p = char(p - 'a' + 'A');
        if (q >= 'a' && q <= 'z') q = char(q - 'a' + 'A');
        if (p != q) return false;
        if (p == 0) return true;
    }
}

bool isLinkPath(const char* path) {
    return fitsPathBuffer(path) && platform::isLink(path);
}

bool existingPartStaysInside(const char* folder, const char* root) {
    if (!fitsPathBuffer(folder)) return false;
    // Where no link can be resolved, nothing is found to lead out.
    if (!platform::resolvesLinks) return true;
    PathBuffer partBuffer, parentBuffer;
    char *part = partBuffer.text, *parent = parentBuffer.text;
    if (!part || !parent) return false;
    std::memcpy(part, folder, std::strlen(folder) + 1);
    size_t rootLength = std::strlen(root);
    while (std::strlen(part) > rootLength && !findFileTime(part, nullptr, nullptr, nullptr) && !isLinkPath(part)) {
        splitPath(part, parent, nullptr);
        if (std::strlen(parent) >= std::strlen(part)) break;
        std::memcpy(part, parent, std::strlen(parent) + 1);
    }
    // Nothing below root stands yet: nothing there can lead anywhere.
    return std::strlen(part) <= rootLength || staysInside(part, root);
}

bool staysInside(const char* folder, const char* root) {
    if (!fitsPathBuffer(folder) || !fitsPathBuffer(root)) return false;
    if (!platform::resolvesLinks) return true;
    PathBuffer folderBuffer, rootBuffer;
    char *resolvedFolder = folderBuffer.text, *resolvedRoot = rootBuffer.text;
    if (!resolvedFolder || !resolvedRoot) return false;
    const char* rootName = root[0] ? root : ".";
    if (!platform::resolvedName(folder, resolvedFolder, pathBufferSize) ||
        !platform::resolvedName(rootName, resolvedRoot, pathBufferSize))
        return true;
    size_t n = std::strlen(resolvedRoot);
    if (n > 0 && resolvedRoot[n - 1] == '\\') --n;
    return std::strncmp(resolvedFolder, resolvedRoot, n) == 0 &&
           (resolvedFolder[n] == 0 || resolvedFolder[n] == '\\');
}

}  // namespace ombrex

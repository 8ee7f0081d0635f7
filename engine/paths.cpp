#include "engine/paths.h"

#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/file_io.h"
#include "engine/output_names.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// Most characters that splitPath and joinPath copy into one part.
constexpr int partChars = splitPartSize - 1;

bool isSeparator(char c) { return c == ':' || c == '/' || c == '\\'; }

// Creates the OEM-coded folder path and its missing parents.
int makeFoldersOem(const char* path) {
    uint32_t error = platform::createDirectory(path);
    if (error == 0 || error == platform::errorAlreadyExists) return 1;
    // Any other error is left for the creation of the output file to meet.
    if (error != platform::errorPathNotFound) return 1;
    char parent[splitPartSize];
    char name[splitPartSize];
    splitPath(path, parent, name);
    if (!parent[0] || !name[0]) return 0;
    if (!makeFoldersOem(parent)) return 0;
    return platform::createDirectory(path) == 0 ? 1 : 0;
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
        const char* name = path + cut + 1;
        int n = 0;
        for (; n < partChars && name[n]; ++n) nameOut[n] = name[n] == ' ' ? '_' : name[n];
        nameOut[n] = 0;
    }
    if (folderOut) {
        // The separator stays with the folder when it ends a drive, stands
        // first, or follows another separator: C:, \ and C:\ keep their meaning.
        int end = cut;
        if (cut >= 0 && (path[cut] == ':' || cut == 0 || isSeparator(path[cut - 1]))) end = cut + 1;
        if (end > partChars) end = partChars;
        int n = 0;
        for (; n < end; ++n) folderOut[n] = path[n] == '/' ? '\\' : path[n];
        folderOut[n] = 0;
    }
}

char* joinPath(char* out, const char* folder, const char* name) {
    // The whole result stays within one part's room: a caller that must have
    // every character checks the lengths before.
    int n = 0;
    for (; n < partChars && folder[n]; ++n) out[n] = folder[n] == '/' ? '\\' : folder[n];
    if (n > 0 && n < partChars && out[n - 1] != ':' && out[n - 1] != '\\') out[n++] = '\\';
    for (int i = 0; n < partChars && name[i]; ++i) out[n++] = name[i];
    out[n] = 0;
    return out;
}

int findFileTime(const char* path, uint16_t* date, uint16_t* time, uint32_t* attributes) {
    if (!fitsPathBuffer(path)) return 0;
    char oem[pathBufferSize];
    toOem(oem, path);
    platform::FoundFile found;
    if (!platform::findFile(oem, &found)) return 0;
    if (attributes) *attributes = found.attributes;
    if (found.hasDosTime) {
        if (date) *date = found.dosDate;
        if (time) *time = found.dosTime;
    }
    return 1;
}

int makeFolders(const char* path) {
    if (!fitsPathBuffer(path)) return 0;
    char oem[pathBufferSize];
    toOem(oem, path);
    if (!oem[0]) return 1;
    return makeFoldersOem(oem);
}

bool prepareDestination(char* out, const char* destination) {
    out[0] = 0;
    if (!destination) return true;
    // One more than a buffer's room, so that a cut is seen.
    char joined[splitPartSize + 1];
    size_t length = std::strlen(destination);
    if (length > size_t(maxPathChars)) return false;
    joinPath(joined, destination, "");
    size_t n = std::strlen(joined);
    // A trailing ':' ends a drive on Win32 only: elsewhere it is part of the
    // folder's name, which the entries go into.
    if (platform::textIsUtf8 && n > 0 && joined[n - 1] == ':') {
        joined[n++] = '\\';
        joined[n] = 0;
    }
    if (n > size_t(maxPathChars)) return false;
    std::memcpy(out, joined, n + 1);
    return true;
}


bool formOutputName(char* out, char* nameOut, const char* preparedDestination, const char* storedName,
              bool useStoredFolders) {
    if (useStoredFolders) {
        size_t n = std::strlen(storedName);
        if (n > size_t(maxPathChars)) return false;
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
        char name[splitPartSize];
        splitPath(storedName, nullptr, name);
        size_t n = std::strlen(name);
        if (n > size_t(maxPathChars)) return false;
        std::memcpy(nameOut, name, n + 1);
    }
    size_t d = std::strlen(preparedDestination), n = std::strlen(nameOut);
    if (d + n > size_t(maxPathChars)) return false;
    std::memcpy(out, preparedDestination, d);
    std::memcpy(out + d, nameOut, n + 1);
    return true;
}


bool formOutputPath(char* out, const char* destination, const char* storedName,
                    bool useStoredFolders) {
    char prepared[pathBufferSize];
    char name[pathBufferSize];
    out[0] = 0;
    if (!prepareDestination(prepared, destination)) return false;
    if (!formOutputName(out, name, prepared, storedName, useStoredFolders)) return false;
    // A name that ends in a separator is a folder's; any other is taken as a
    // file's, as the driver takes it before it asks about or writes the file.
    size_t n = std::strlen(storedName);
    bool folder = n > 0 && (storedName[n - 1] == '\\' || storedName[n - 1] == '/');
    if (acceptableOutputName(name, useStoredFolders, folder)) return true;
    out[0] = 0;
    return false;
}


bool isTheArchive(const char* path) {
    char oem[pathBufferSize];
    platform::FileIdentity open{}, named{};
    if (fitsPathBuffer(path) && platform::handleIdentity(catalogueArchiveFile(), &open) &&
        platform::nameIdentity(toOem(oem, path), &named) && open == named)
        return true;
    // Names that differ in letter case are other files where names are
    // UTF-8; the spelling alone tells nothing more there.
    if (platform::textIsUtf8) return false;
    char a[pathBufferSize], b[pathBufferSize];
    fullPath(a, path);
    const char* archive = catalogueArchivePath();
    if (!a[0] || !archive[0] || std::strlen(archive) > size_t(maxPathChars)) return false;
    std::memcpy(b, archive, std::strlen(archive) + 1);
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
    char oem[pathBufferSize];
    return fitsPathBuffer(path) && platform::isLink(toOem(oem, path));
}

bool existingPartStaysInside(const char* folder, const char* root) {
    if (!fitsPathBuffer(folder)) return false;
    char part[splitPartSize];
    std::memcpy(part, folder, std::strlen(folder) + 1);
    size_t rootLength = std::strlen(root);
    while (std::strlen(part) > rootLength && !findFileTime(part, nullptr, nullptr, nullptr) && !isLinkPath(part)) {
        char parent[splitPartSize];
        splitPath(part, parent, nullptr);
        if (std::strlen(parent) >= std::strlen(part)) break;
        std::memcpy(part, parent, std::strlen(parent) + 1);
    }
    // Nothing below root stands yet: nothing there can lead anywhere.
    return std::strlen(part) <= rootLength || staysInside(part, root);
}

bool staysInside(const char* folder, const char* root) {
    char oem[pathBufferSize], resolvedFolder[pathBufferSize], resolvedRoot[pathBufferSize];
    if (!fitsPathBuffer(folder) || !fitsPathBuffer(root)) return false;
    const char* rootName = root[0] ? root : ".";
    if (!platform::resolvedName(toOem(oem, folder), resolvedFolder, sizeof resolvedFolder) ||
        !platform::resolvedName(toOem(oem, rootName), resolvedRoot, sizeof resolvedRoot))
        return true;
    size_t n = std::strlen(resolvedRoot);
    if (n > 0 && resolvedRoot[n - 1] == '\\') --n;
    return std::strncmp(resolvedFolder, resolvedRoot, n) == 0 &&
           (resolvedFolder[n] == 0 || resolvedFolder[n] == '\\');
}

}  // namespace ombrex

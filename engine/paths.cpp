#include "engine/paths.h"

#include <cstring>

#include "catalogue/file_io.h"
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

}  // namespace ombrex

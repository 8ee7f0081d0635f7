#include "files/path_forms.h"

#include <cstring>

#include "files/file_io.h"
#include "platform/platform.h"

namespace ombrex {

char* fullPath(char* dst, const char* path) {
    char result[pathBufferSize];
    dst[0] = 0;
    size_t length = std::strlen(path);
    bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
    if (drive || path[0] == '\\' || path[0] == '/') {
        if (!fitsPathLength(path, length)) return dst;
        std::memcpy(result, path, length + 1);
    } else {
        uint32_t n = platform::currentDirectory(result, sizeof result);
        if (n == 0) return dst;
        if (result[n - 1] != '\\') result[n++] = '\\';
        if (!fitsPathLength(result, n, path, length)) return dst;
        std::memcpy(result + n, path, length + 1);
    }
    // One separator kind, so that two forms of one path compare equal.
    for (char* p = result; *p; ++p)
        if (*p == '/') *p = '\\';
    std::memcpy(dst, result, std::strlen(result) + 1);
    return dst;
}

}  // namespace ombrex

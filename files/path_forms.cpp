#include "files/path_forms.h"

#include <cstring>

#include "files/file_io.h"
#include "platform/platform.h"

namespace ombrex {

char* fullPath(char* dst, const char* path) {
    size_t length = std::strlen(path);
    bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
    if (drive || path[0] == '\\' || path[0] == '/') {
        if (!fitsPathLength(path, length)) {
            dst[0] = 0;
            return dst;
        }
        std::memmove(dst, path, length + 1);
    } else {
        // The current folder goes first: path must not be dst itself.
        uint32_t n = platform::currentDirectory(dst, pathBufferSize);
        if (n == 0) return dst;
        if (dst[n - 1] != '\\') dst[n++] = '\\';
        if (!fitsPathLength(dst, n, path, length)) {
            dst[0] = 0;
            return dst;
        }
        std::memcpy(dst + n, path, length + 1);
    }
    // One separator kind, so that two forms of one path compare equal.
    for (char* p = dst; *p; ++p)
        if (*p == '/') *p = '\\';
    return dst;
}

}  // namespace ombrex

#include "engine/output_file.h"

#include "catalogue/path_forms.h"
#include "engine/extract_driver.h"
#include "engine/paths.h"
#include "platform/platform.h"

namespace ombrex {

void deleteOutputFile(const char* destination, const char* storedName, bool storedFolders) {
    char path[pathBufferSize];
    if (!formOutputPath(path, destination, storedName, storedFolders)) return;
    // Never the archive, however the answer came about.
    if (isTheArchive(path)) return;
    toOem(path, path);
    platform::deleteFile(path);
}

}  // namespace ombrex

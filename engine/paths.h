// Output paths and folders of the extraction engine. Paths are zero-terminated ANSI
// strings with '\' as separator; ':' ends a drive specification.
#pragma once
#include <cstdint>

#include "catalogue/path_forms.h"

namespace ombrex {

// Every output of splitPath and joinPath needs room for this many bytes.
constexpr int splitPartSize = 261;

// Splits path into its folder part and its name part (either output may be
// null). Spaces in the name part become '_'; '/' in the folder part becomes '\'.
void splitPath(const char* path, char* folderOut, char* nameOut);
// Copies folder ('/' becoming '\'), adds '\' unless empty or ending in ':' or
// '\', then appends name. Returns out.
char* joinPath(char* out, const char* folder, const char* name);
// Looks path up (files and folders). Returns 1 when found, else 0; date and
// time are written only when the last-write time has a DOS form.
int findFileTime(const char* path, uint16_t* date, uint16_t* time, uint32_t* attributes);
// Creates the folder path and its missing parents. 1 on success, 0 on failure.
int makeFolders(const char* path);

}  // namespace ombrex

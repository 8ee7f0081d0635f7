// Path operations of the extraction engine. Paths are zero-terminated ANSI
// strings with '\' as separator; ':' ends a drive specification.
#pragma once
#include <cstdint>

namespace ombrex {

// Every output of splitPath and joinPath needs room for this many bytes.
constexpr int splitPartSize = 261;

// Splits path into its folder part and its name part (either output may be
// null). Spaces in the name part become '_'; '/' in the folder part becomes '\'.
void splitPath(const char* path, char* folderOut, char* nameOut);
// Copies folder ('/' becoming '\'), adds '\' unless empty or ending in ':' or
// '\', then appends name. Returns out.
char* joinPath(char* out, const char* folder, const char* name);
// ANSI to OEM and back; dst may be src. Each returns dst.
char* toOem(char* dst, const char* src);
char* toAnsi(char* dst, const char* src);
// The full form of path, for comparing two paths: a path that begins with a
// drive and ':' or with a separator is copied, any other is resolved against
// the current folder; '/' becomes '\'. dst must hold pathBufferSize bytes; a
// result that would not fit gives an empty dst. Returns dst.
char* fullPath(char* dst, const char* path);
// Looks path up (files and folders). Returns 1 when found, else 0; date and
// time are written only when the last-write time has a DOS form.
int findFileTime(const char* path, uint16_t* date, uint16_t* time, uint32_t* attributes);
// Creates the folder path and its missing parents. 1 on success, 0 on failure.
int makeFolders(const char* path);

}  // namespace ombrex

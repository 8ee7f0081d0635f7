// The code-page forms of a path and its full form: what the catalogue needs to
// name the archive and the engine to hand a path to the file system.
#pragma once

namespace ombrex {

// ANSI to OEM and back; dst may be src. Each returns dst.
char* toOem(char* dst, const char* src);
char* toAnsi(char* dst, const char* src);
// The full form of path, for comparing two paths: a path that begins with a
// drive and ':' or with a separator is copied, any other is resolved against
// the current folder; '/' becomes '\'. dst must hold pathBufferSize bytes; a
// result that would not fit gives an empty dst. Returns dst.
char* fullPath(char* dst, const char* path);

}  // namespace ombrex

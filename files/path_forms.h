// The full form of a path: what the catalogue needs to name the archive and
// the engine to compare two paths.
#pragma once

namespace ombrex {

// The full form of path, for comparing two paths: a path that begins with a
// drive and ':' or with a separator is copied, any other is resolved against
// the current folder; '/' becomes '\'. dst must hold pathBufferSize bytes; a
// result that would not fit gives an empty dst; dst may be path itself only
// when path is full. Returns dst.
char* fullPath(char* dst, const char* path);

}  // namespace ombrex

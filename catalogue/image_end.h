// Where the executable image of a self-extracting file ends: its archive starts
// there.
#pragma once
#include <cstdint>

#include "files/file_io.h"

namespace ombrex {

// Where the executable image in the open file ends; 0 when it cannot be told.
uint32_t findArchiveStart(FileHandle handle);

}  // namespace ombrex

// The existing-file rules: what a regular entry does about a file that already
// stands where it goes.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"

namespace ombrex {

enum class ExistingFileDecision { Extract, Skip, Ask };

// The decision for an entry (its hidden attribute, DOS date and time) whose
// output path is outputPath, under the run's ExtractFlags.
ExistingFileDecision decideExistingFile(uint32_t flags, const EntryRecord& entry, const char* outputPath);
// Whether a file or folder stands at path (after the question: the callback
// removes the file when it may be replaced).
bool outputPathTaken(const char* path);

}  // namespace ombrex

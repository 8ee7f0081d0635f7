// The existing-file rules: what a regular entry does about a file that already
// stands where it goes.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "engine/extract_options.h"

namespace ombrex {

enum class ExistingFileDecision { Extract, Skip, Ask };

// The decision for an entry (its hidden attribute, DOS date and time) whose
// output path is outputPath, under the run's options. *mayExist, where
// given, tells whether a file may stand there: one was found, or none was
// looked for.
ExistingFileDecision decideExistingFile(const ExtractOptions& options, const EntryRecord& entry,
                                        const char* outputPath, bool* mayExist = nullptr);
// Whether a file, folder or link stands at path (after the question: the
// observer may have removed the file).
bool outputPathTaken(const char* path);

}  // namespace ombrex

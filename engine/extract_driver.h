// The extraction driver: the one entry point of the extraction engine.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "engine/extract_observer.h"
#include "engine/extract_options.h"
#include "engine/paths.h"

namespace ombrex {

// Walks the archive's entry list and extracts (or tests) the selected
// entries as the options say, telling observer (which may be null) about
// each one.
RunResult extractEntries(const Archive& archive, const ExtractOptions& options, ExtractObserver* observer);

}  // namespace ombrex

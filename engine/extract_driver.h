// The extraction driver: the one entry point of the extraction engine.
#pragma once
#include <cstdint>

#include "catalogue/file_io.h"
#include "common/result_code.h"
#include "common/zip_records.h"
#include "engine/extract_flags.h"
#include "engine/paths.h"
#include "methods/progress.h"

namespace ombrex {

// The header image, the name and its terminator of the current entry.
constexpr int headerCopySize = hdr::size + pathBufferSize;

// Walks the catalogue's entry list and extracts (or tests) the selected entries.
// destination and password may be null; callback may be null.
ResultCode extractEntries(const char* destination, const char* password, uint32_t flags,
                          ProgressCallback callback);

}  // namespace ombrex

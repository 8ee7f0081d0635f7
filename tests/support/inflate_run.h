// Runs inflate directly over the stream state, the way the driver prepares it,
// on compressed bytes written to a file of their own.
#pragma once
#include <cstdint>
#include <string>

#include "common/result_code.h"
#include "methods/progress.h"

namespace ombrex::test {

struct InflateInput {
    std::string compressed;          // the entry's compressed bytes
    uint32_t uncompressedSize = 0;   // as the catalogue would give it
    std::string before;              // bytes of the file before the entry's data
    std::string after;               // bytes of the file after it
    int64_t compressedSize = -1;     // -1: the size of compressed
    ProgressCallback callback = nullptr;
    bool outputFails = false;        // the output file is open for reading only
};

struct InflateOutcome {
    ResultCode result = ResultCode::Ok;
    std::string output;              // what reached the output file
    uint32_t crc = 0;                // the CRC-32 of the bytes flushed (final form)
    uint32_t archivePosition = 0;    // the input file's position afterwards
    bool slotsEmpty = false;         // every method slot empty afterwards
};

InflateOutcome runInflate(const InflateInput& input);

}  // namespace ombrex::test

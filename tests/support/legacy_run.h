// Runs one decompression routine directly over the stream state, the way the
// driver prepares it, on compressed bytes in a file of their own, and collects
// what reached the output file.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result_code.h"
#include "methods/progress.h"

namespace ombrex::test {

struct RoutineInput {
    std::string compressed;         // the entry's compressed data
    uint32_t uncompressedSize = 0;  // as the catalogue gives it
    uint16_t entryFlags = 0;
    std::string after;              // bytes of the file after the entry's data
    ProgressCallback callback = nullptr;
};

struct RoutineOutcome {
    ResultCode result = ResultCode::Ok;
    std::string output;           // what reached the output file
    uint32_t crc = 0;             // CRC-32 of the bytes flushed (final form)
    uint32_t archivePosition = 0; // the input file's position afterwards
    bool slotsEmpty = false;      // every method slot empty afterwards
};

RoutineOutcome runRoutine(const std::function<ResultCode()>& routine, const RoutineInput& input);

// True when there are at least `least` percentages, none lower than the one
// before, and the last is 100.
bool steadyPercents(const std::vector<int>& percents, size_t least);

}  // namespace ombrex::test

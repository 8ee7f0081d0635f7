// Runs one decompression routine directly over a decoding context, the way
// the extraction driver prepares it, on compressed bytes in a file of their own,
// and collects what reached the output file. Tests and the fuzz targets both
// run routines through it; it needs nothing of GoogleTest.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/result_code.h"
#include "catalogue/catalogue.h"
#include "methods/method_refusal.h"
#include "methods/progress.h"

namespace ombrex::test {

struct RoutineInput {
    std::string compressed;          // the entry's compressed data
    uint32_t uncompressedSize = 0;   // as the catalogue gives it
    int64_t compressedSize = -1;     // -1: the size of compressed
    uint16_t entryFlags = 0;
    // With entryFlags bit 0: the file holds `compressed` encrypted with this
    // key, and the keys are set from it before the routine, so that the
    // routine decodes the same bytes, decrypted once each. The entry's size
    // then counts the 12 bytes of the encryption header as well, as the
    // catalogue's does (the driver reads the header before the routine).
    const char* key = nullptr;
    std::string before;              // bytes of the file before the entry's data
    std::string after;               // bytes of the file after it
    ProgressCallback callback = nullptr;
    const EntryRecord* entry = nullptr; // passed with every event; null: an empty one
    bool toFile = true;              // false: no output file (the test run)
    bool outputFails = false;        // the output file is open for reading only
    std::string folder;              // where the two files go; empty: a folder of the process
    uint32_t readLimit = 0;          // the stream's read limit; 0: the whole input buffer
    // Called with the context as the routine left it, before it is freed.
    std::function<void(const DecodeContext&)> inspect;
};

struct RoutineOutcome {
    ResultCode result = ResultCode::Ok;
    std::string output;              // what reached the output file
    uint32_t crc = 0;                // CRC-32 of the bytes flushed (final form)
    uint64_t archivePosition = 0;    // where the next reader of the file would start: the
                                     // entry's start and the input the routine consumed
    bool slotsEmpty = false;         // every method slot empty afterwards
    size_t fileSize = 0;             // the input file's size
    MethodRefusal refusal{};         // why the routine refused the entry, if it did
};

// The context of the routine that runRoutine is running, or null.
const DecodeContext* runningContext();

// Runs routine over a context of its own, freed afterwards.
RoutineOutcome runRoutine(const std::function<ResultCode(DecodeContext&)>& routine, const RoutineInput& input);

// runRoutine over the routine that decodes ZIP method `method` (the driver's
// method table), with the entry's flags and the callback given.
RoutineOutcome runMethodOn(uint16_t method, const std::string& compressed, uint32_t uncompressedSize,
                           uint16_t entryFlags = 0, ProgressCallback callback = nullptr);

// True when there are at least `least` percentages, none lower than the one
// before, and the last is 100.
bool steadyPercents(const std::vector<int>& percents, size_t least);

}  // namespace ombrex::test

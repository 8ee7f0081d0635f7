/*
 * Runs a given decompression routine over the global stream state, with a feed supplying the input
 * and a scratch file taking the output. The sizes, header and callback are set before the call,
 * and the CRC, slots and input position are read straight after it. The output file is closed
 * before its bytes are read back.
 */
#include "tests/support/legacy_run.h"

#include "catalogue/file_io.h"
#include "methods/stream_state.h"
#include "tests/support/bit_writer.h"
#include "tests/support/fixtures.h"
#include "tests/support/zip_records.h"

namespace ombrex::test {

RoutineOutcome runRoutine(const std::function<ResultCode()>& routine, const RoutineInput& input) {
    RoutineOutcome outcome;
    StreamFeed feed(input.compressed + input.after, 0, input.entryFlags);
    StreamState& s = streamState;
    if (!feed.ok()) {
        outcome.result = ResultCode::OpenError;
        return outcome;
    }
    const std::string outputPath = pathIn(scratchDir("routine"), "output.bin");
    outcome.result = fileCreate(&s.outputFile, outputPath.c_str(), 0x20);
    if (outcome.result != ResultCode::Ok) return outcome;
    static const uint8_t header[46 + 8] = {};
    currentHeader = header;
    progressCallback = input.callback;
    // Only the entry's own bytes count here; those of input.after lie beyond the declared size, so
    // archivePosition can show how far the routine read.
    s.compressedSize = uint32_t(input.compressed.size());
    s.uncompressedSize = input.uncompressedSize;

    outcome.result = routine();
    outcome.crc = s.crc ^ 0xFFFFFFFF;
    outcome.slotsEmpty = true;
    for (void* slot : s.methodSlots) outcome.slotsEmpty = outcome.slotsEmpty && slot == nullptr;
    outcome.archivePosition = feed.position();

    ignore(fileClose(s.outputFile));
    s.outputFile = noFile;
    progressCallback = nullptr;
    outcome.output = readFile(outputPath);
    return outcome;
}

bool steadyPercents(const std::vector<int>& percents, size_t least) {
    // The size test comes first, so with a least of 1 or more back() never meets an empty list.
    // Repeats pass: 10, 10, 100 is steady, 50, 40, 100 is not.
    if (percents.size() < least || percents.back() != 100) return false;
    for (size_t i = 1; i < percents.size(); ++i)
        if (percents[i] < percents[i - 1]) return false;
    return true;
}

}  // namespace ombrex::test

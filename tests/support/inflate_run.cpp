/*
 * Lays the compressed bytes between optional neighbours in a scratch file, points the global
 * stream state at them and calls inflate. Each setup step runs only if the one before succeeded,
 * and the first failure becomes the result. The CRC, slots and file position are gathered before
 * the files are closed, the output afterwards.
 */
#include "tests/support/inflate_run.h"

#include <filesystem>

#include "catalogue/file_io.h"
#include "methods/methods.h"
#include "methods/stream_state.h"
#include "tests/support/fixtures.h"

namespace ombrex::test {

InflateOutcome runInflate(const InflateInput& input) {
    InflateOutcome outcome;
    const std::string dir = scratchDir("inflate");
    const std::string archivePath = dir + "/entry.bin";
    const std::string outputPath = dir + "/output.bin";
    writeFile(archivePath, input.before + input.compressed + input.after);

    // Static, because currentHeader still points here after the return. The zeros past byte 46
    // give a callback a terminated, empty name.
    static const uint8_t header[46 + 8] = {};
    currentHeader = header;
    progressCallback = input.callback;

    StreamState& s = streamState;
    outcome.result = fileOpenRead(&s.archiveFile, archivePath.c_str());
    if (outcome.result != ResultCode::Ok) return outcome;
    outcome.result = fileCreate(&s.outputFile, outputPath.c_str(), 0x20);
    if (outcome.result == ResultCode::Ok && input.outputFails) {
        // The file is created first so that it exists, then reopened for reading, which makes
        // inflate's writes fail.
        ignore(fileClose(s.outputFile));
        outcome.result = fileOpenRead(&s.outputFile, outputPath.c_str());
    }
    if (outcome.result == ResultCode::Ok)
        outcome.result = fileSeek(s.archiveFile, int32_t(input.before.size()), FILE_BEGIN_ORIGIN, nullptr);
    if (outcome.result == ResultCode::Ok) {
        s.compressedSize = input.compressedSize < 0 ? uint32_t(input.compressed.size())
                                                    : uint32_t(input.compressedSize);
        s.uncompressedSize = input.uncompressedSize;
        s.entryFlags = 0;
        // The running CRC starts with all bits set and is inverted at the end, so a run that
        // flushes nothing reports 0.
        s.crc = 0xFFFFFFFF;
        for (void*& slot : s.methodSlots) slot = nullptr;
        outcome.result = inflate();
        outcome.crc = s.crc ^ 0xFFFFFFFF;
        outcome.slotsEmpty = true;
        for (void* slot : s.methodSlots) outcome.slotsEmpty = outcome.slotsEmpty && slot == nullptr;
        // Moving by 0 from the current place changes nothing and only reports the position.
        ignore(fileSeek(s.archiveFile, 0, FILE_CURRENT_ORIGIN, &outcome.archivePosition));
    }
    ignore(fileClose(s.outputFile));
    ignore(fileClose(s.archiveFile));
    s.outputFile = noFile;
    s.archiveFile = noFile;
    progressCallback = nullptr;
    outcome.output = readFile(outputPath);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return outcome;
}

}  // namespace ombrex::test

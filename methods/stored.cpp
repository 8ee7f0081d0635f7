// Method 0: the entry's bytes as they stand, decrypted when encrypted.
#include "common/crc32.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/stream_state.h"
#include "methods/zip_crypto.h"

namespace ombrex {

ResultCode copyStored() {
    StreamState& s = streamState;
    // inputBuffer and outputWindow together: one block of 8192 bytes.
    uint8_t* block = s.inputBuffer;
    constexpr uint32_t blockSize = inputBufferSize + outputWindowSize;
    uint32_t remaining = s.uncompressedSize;
    auto budget = int16_t(beginEntryProgress());
    ResultCode rc = ResultCode::Ok;
    while (remaining > 0) {
        uint32_t n = remaining < blockSize ? remaining : blockSize;
        uint32_t got = 0;
        rc = fileRead(s.archiveFile, block, n, &got);
        if (rc != ResultCode::Ok) break;
        if (got == 0) {  // no file to read from
            rc = ResultCode::EndOfFile;
            break;
        }
        if (got > n) got = n;
        if (s.entryFlags & 1) decryptBuffer(block, uint16_t(got));
        s.crc = crc32Update(block, uint16_t(got), s.crc);
        rc = fileWrite(s.outputFile, block, got, nullptr);
        if (rc != ResultCode::Ok) break;
        budget = int16_t(budget - int16_t(got));
        remaining -= got;
        if (budget <= 0) {
            uint16_t step = reportProgress(remaining);
            if (step == progressCancel) {
                rc = ResultCode::Aborted;
                break;
            }
            budget = int16_t(step);
        }
    }
    if (reportProgress(0) == progressCancel) rc = ResultCode::Aborted;
    return rc;
}

}  // namespace ombrex

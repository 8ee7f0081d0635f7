// Method 0: the entry's bytes as they stand, decrypted when encrypted.
#include "common/crc32.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/stream.h"
#include "methods/decode_context.h"
#include "methods/winzip_aes.h"

namespace ombrex {

namespace {

// Bytes read in one call, and the piece over which progress is counted: the
// events and their percentages are those of a copy 8192 bytes at a time.
constexpr uint32_t readBlock = 65536;
constexpr uint32_t countedPiece = 8192;

}  // namespace

ResultCode copyStored(DecodeContext& c) {
    StreamState& s = c.stream;
    uint8_t* const block = s.inputBuffer;
    uint64_t remaining = s.uncompressedSize;
    auto budget = int16_t(beginEntryProgress(c));
    ResultCode rc = ResultCode::Ok;
    while (remaining > 0 && rc == ResultCode::Ok) {
        const uint32_t n = remaining < readBlock ? uint32_t(remaining) : readBlock;
        uint32_t got = 0;
        rc = sourceRead(c.source, block, n, &got);
        if (rc != ResultCode::Ok) break;
        if (got == 0) {  // no file to read from
            rc = ResultCode::EndOfFile;
            break;
        }
        if (got > n) got = n;
        // Each piece decrypted, folded into the CRC and counted; the block is
        // written whole, or up to the piece whose report asked to stop.
        uint32_t done = 0;
        while (done < got) {
            const uint32_t piece = got - done < countedPiece ? got - done : countedPiece;
            if (s.entryFlags & 1) decryptInput(c, block + done, piece);
            s.crc = crc32Update(block + done, piece, s.crc);
            done += piece;
            budget = int16_t(budget - int16_t(piece));
            remaining -= piece;
            if (budget <= 0) {
                uint16_t step = reportProgress(c, remaining);
                if (step == progressCancel) {
                    rc = ResultCode::Aborted;
                    break;
                }
                budget = int16_t(step);
            }
        }
        ResultCode written = sinkWrite(c.sink, block, done);
        if (rc == ResultCode::Ok) rc = written;
    }
    if (reportProgress(c, 0) == progressCancel) rc = ResultCode::Aborted;
    return rc;
}

}  // namespace ombrex

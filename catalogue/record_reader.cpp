/*
 * Serves record reads from one 64 KiB block. Seeking and skipping only move the position; the file
 * is touched when readerRead finds that position outside the block, and the refill then starts
 * exactly there. readerClose frees the block but leaves the file handle open.
 */
#include "catalogue/record_reader.h"

#include <cstring>

#include "platform/platform.h"

namespace ombrex {

namespace {
constexpr uint32_t blockSize = 0x10000;
}  // namespace

bool readerOpen(RecordReader* r, FileHandle file) {
    r->file = file;
    r->block = static_cast<uint8_t*>(platform::allocZeroed(blockSize));
    r->blockStart = 0;
    r->filled = 0;
    r->position = 0;
    return r->block != nullptr;
}

void readerClose(RecordReader* r) {
    platform::freeMemory(r->block);
    r->block = nullptr;
    r->filled = 0;
}

ResultCode readerRead(RecordReader& r, uint8_t* out, uint32_t count) {
    while (count > 0) {
        // The first test keeps the subtraction from wrapping when the position lies before the
        // block.
        if (r.position >= r.blockStart && r.position - r.blockStart < r.filled) {
            uint32_t at = uint32_t(r.position - r.blockStart);
            uint32_t take = r.filled - at < count ? r.filled - at : count;
            std::memcpy(out, r.block + at, take);
            out += take;
            count -= take;
            r.position += take;
            continue;
        }
        // A position past any file size that a seek can reach is past the end.
        if (r.position >= (uint64_t(1) << 62)) return ResultCode::EndOfFile;
        ResultCode rc = fileSeekTo(r.file, r.position);
        if (rc != ResultCode::Ok) return rc;
        uint32_t got = 0;
        // Emptied before the read, so that after a failure old bytes cannot pass for data at the
        // new blockStart.
        r.filled = 0;
        r.blockStart = r.position;
        rc = fileRead(r.file, r.block, blockSize, &got);
        if (rc != ResultCode::Ok) return rc;
        r.filled = got;
    }
    return ResultCode::Ok;
}

}  // namespace ombrex

// Buffered reading of an archive's records: one read of the file per block
// instead of one per field, at 64-bit positions.
#pragma once
#include <cstdint>

#include "common/result_code.h"
#include "files/file_io.h"

namespace ombrex {

struct RecordReader {
    FileHandle file;
    uint8_t* block;        // blockSize bytes from the heap
    uint64_t blockStart;   // file position of block[0]
    uint32_t filled;       // valid bytes in block
    uint64_t position;     // the next byte to deliver
};

// Takes the block; false when there is no memory for it.
bool readerOpen(RecordReader* r, FileHandle file);
void readerClose(RecordReader* r);
// Exactly count bytes from the position on. EndOfFile when the file ends
// before them; the position is then unspecified.
ResultCode readerRead(RecordReader& r, uint8_t* out, uint32_t count);
inline void readerSeek(RecordReader& r, uint64_t position) { r.position = position; }
inline void readerSkip(RecordReader& r, uint64_t amount) { r.position += amount; }
inline uint64_t readerPosition(const RecordReader& r) { return r.position; }

}  // namespace ombrex

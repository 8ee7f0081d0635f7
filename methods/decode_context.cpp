/*
 * Creates, prepares and frees decoding contexts, and routes decoded output to memory or a file.
 * One context can serve entry after entry: prepareDecode resets the per-entry fields, while the
 * table block stays and only grows. sinkWrite picks the destination of each piece from the state
 * of the kept output.
 */
#include "methods/decode_context.h"

#include <cstring>
#include <new>

#include "platform/platform.h"

namespace ombrex {

DecodeContext* newDecodeContext() {
    void* block = platform::allocZeroed(sizeof(DecodeContext));
    if (!block) return nullptr;
    // Zero-filled memory is the context's empty state but for the read limit
    // and the handles.
    auto* c = new (block) DecodeContext;
    c->stream.readLimit = inputBufferSize;
    c->source.file = noFile;
    c->sink.file = noFile;
    return c;
}

void freeDecodeContext(DecodeContext* c) {
    if (!c) return;
    aesEnd(c->aes);
    platform::freeMemory(c->tables);
    platform::freeMemory(c);
}

void prepareDecode(DecodeContext& c, FileHandle archive, uint64_t dataOffset, uint16_t entryFlags,
                   uint64_t compressedSize, uint64_t uncompressedSize) {
    c.source = EntrySource{archive, dataOffset, compressedSize, 0};
    // Drops any earlier destination, so a caller sets the file or kept memory after this call.
    c.sink = OutputSink{noFile, nullptr};
    StreamState& s = c.stream;
    s.entryFlags = entryFlags;
    s.compressedSize = compressedSize;
    s.uncompressedSize = uncompressedSize;
    s.crc = 0xFFFFFFFF;
    s.readPos = s.inputLimit = nullptr;
    for (void*& slot : s.methodSlots) slot = nullptr;
}

uint32_t* tableStorage(DecodeContext& c, uint32_t entries) {
    if (entries > maxTableEntries) return nullptr;
    // As much as the routine asks for (every page of it is touched when the
    // memory comes zero-filled from a heap), more when a later one asks more.
    if (entries > c.tableRoom) {
        // Old contents are not carried over, and pointers from earlier calls become invalid. If
        // allocation fails, room drops to 0, so a later request tries again.
        platform::freeMemory(c.tables);
        c.tables = static_cast<uint32_t*>(platform::allocZeroed(size_t(entries) * sizeof(uint32_t)));
        c.tableRoom = c.tables ? entries : 0;
    }
    return c.tables;
}

void noteRefusal(DecodeContext& c, Refusal why, uint64_t declared, uint64_t allowed) {
    c.refusal.why = why;
    c.refusal.declared = declared;
    c.refusal.allowed = allowed;
}

ResultCode sinkWrite(OutputSink& sink, const uint8_t* bytes, uint32_t count) {
    KeptOutput* k = sink.kept;
    if (k && !k->overflow) {
        if (!k->bytes) {
            // Counting alone does not return: the piece still goes to the file below.
            k->size += count;
        } else if (count <= k->room - k->size) {
            std::memcpy(k->bytes + k->size, bytes, count);
            k->size += count;
            return ResultCode::Ok;
        } else {
            // Set first, so later pieces bypass memory. With room 100 and size 90, a 20-byte piece
            // sends the 90 kept bytes, then the 20, preserving order.
            k->overflow = true;
            ResultCode rc = fileWrite(sink.file, k->bytes, uint32_t(k->size), nullptr);
            if (rc != ResultCode::Ok) return rc;
        }
    }
    return fileWrite(sink.file, bytes, count, nullptr);
}

}  // namespace ombrex

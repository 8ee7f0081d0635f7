#include "tests/support/bit_writer.h"

#include "methods/stream.h"

#include "files/file_io.h"
#include "methods/stream_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/zip_records.h"

namespace ombrex::test {

BitWriter& BitWriter::put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
        if (bits_ % 8 == 0) out_.push_back('\0');
        // put(1, 1) and then put(2, 2) on an empty stream set bits 0 and 2, giving the byte 0x05.
        if ((value >> i) & 1) out_.back() = char(uint8_t(out_.back()) | (1u << (bits_ % 8)));
        ++bits_;
    }
    return *this;
}

BitWriter& BitWriter::putMsbFirst(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) put((value >> i) & 1, 1);
    return *this;
}

BitWriter& BitWriter::putBytes(const std::string& bytes) {
    alignToByte();
    out_ += bytes;
    bits_ += 8 * uint64_t(bytes.size());
    return *this;
}

BitWriter& BitWriter::alignToByte() {
    // Only the count moves, say from 11 to 16: put has already added that byte with its unused
    // bits zero.
    bits_ = (bits_ + 7) / 8 * 8;
    return *this;
}

namespace {
DecodeContext* lastFeed = nullptr;
}  // namespace

DecodeContext& feedContext() { return *lastFeed; }

StreamFeed::StreamFeed(const std::string& bytes, uint32_t skip, uint16_t entryFlags) {
    path_ = pathIn(scratchDir("stream"), "input.bin");
    writeFile(path_, bytes);
    ctx_ = newDecodeContext();
    lastFeed = ctx_;
    if (!ctx_) return;
    DecodeContext& c = *ctx_;
    FileHandle file = noFile;
    if (fileOpenRead(&file, path_.c_str()) != ResultCode::Ok) return;
    const uint64_t size = bytes.size() - (skip < bytes.size() ? skip : bytes.size());
    prepareDecode(c, file, skip, entryFlags, size, 0);
    ok_ = true;
}

StreamFeed::~StreamFeed() {
    if (!ctx_) return;
    ignore(fileClose(ctx_->source.file));
    if (lastFeed == ctx_) lastFeed = nullptr;
    freeDecodeContext(ctx_);
}

uint64_t StreamFeed::position() const { return ctx_->source.start + inputConsumed(*ctx_); }

}  // namespace ombrex::test

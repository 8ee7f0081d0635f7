#include "tests/support/bit_writer.h"

#include "files/file_io.h"
#include "methods/stream_state.h"
#include "tests/support/fixtures.h"
#include "tests/support/zip_records.h"

namespace ombrex::test {

BitWriter& BitWriter::put(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
        if (bits_ % 8 == 0) out_.push_back('\0');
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
    bits_ = (bits_ + 7) / 8 * 8;
    return *this;
}

StreamFeed::StreamFeed(const std::string& bytes, uint32_t skip, uint16_t entryFlags) {
    path_ = pathIn(scratchDir("stream"), "input.bin");
    writeFile(path_, bytes);
    StreamState& s = streamState;
    s.archiveFile = noFile;
    s.outputFile = noFile;
    if (fileOpenRead(&s.archiveFile, path_.c_str()) != ResultCode::Ok) return;
    if (fileSeek(s.archiveFile, int32_t(skip), FILE_BEGIN_ORIGIN, nullptr) != ResultCode::Ok) return;
    s.entryFlags = entryFlags;
    s.compressedSize = uint32_t(bytes.size() - (skip < bytes.size() ? skip : bytes.size()));
    s.crc = 0xFFFFFFFF;
    for (void*& slot : s.methodSlots) slot = nullptr;
    ok_ = true;
}

StreamFeed::~StreamFeed() {
    ignore(fileClose(streamState.archiveFile));
    streamState.archiveFile = noFile;
}

uint32_t StreamFeed::position() const {
    uint32_t pos = 0;
    ignore(fileSeek(streamState.archiveFile, 0, FILE_CURRENT_ORIGIN, &pos));
    return pos;
}

}  // namespace ombrex::test

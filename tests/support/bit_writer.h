// Builds bit streams for tests, least significant bit first, as the bit reader
// takes them: deflate, implode, shrink and reduce streams by hand.
#pragma once
#include "methods/decode_context.h"
#include <cstdint>
#include <string>

namespace ombrex::test {

class BitWriter {
public:
    // Appends the low `bits` bits of value (0 to 32), bit 0 first.
    BitWriter& put(uint32_t value, int bits);
    // Appends the low `bits` bits of value, its highest bit first: how deflate
    // and implode store a Huffman code.
    BitWriter& putMsbFirst(uint32_t value, int bits);
    BitWriter& putCode(uint32_t code, int length) { return putMsbFirst(code, length); }
    // Appends whole bytes, after padding to a byte boundary.
    BitWriter& putBytes(const std::string& bytes);
    // Pads the last byte with zero bits.
    BitWriter& alignToByte();

    // Bits written so far.
    uint64_t bitCount() const { return bits_; }
    // The stream; a last partial byte is padded with zero bits.
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
    uint64_t bits_ = 0;
};

// Puts bytes in a scratch file and prepares a decoding context over it as
// the driver does for an entry: its source open at `skip`, compressedSize,
// entryFlags, crc 0xFFFFFFFF, no output file, empty method slots. Closes the
// file and frees the context when it goes. The feed made last is the one
// feedContext() gives.
class StreamFeed {
public:
    explicit StreamFeed(const std::string& bytes, uint32_t skip = 0, uint16_t entryFlags = 0);
    ~StreamFeed();
    StreamFeed(const StreamFeed&) = delete;
    StreamFeed& operator=(const StreamFeed&) = delete;

    bool ok() const { return ok_; }
    // Where the next reader of the file would start: `skip` and the bytes the
    // bit reader has consumed.
    uint64_t position() const;
    const std::string& path() const { return path_; }
    DecodeContext& ctx() const { return *ctx_; }

private:
    std::string path_;
    DecodeContext* ctx_ = nullptr;
    bool ok_ = false;
};

// The context of the StreamFeed made last.
DecodeContext& feedContext();

// A decoding context of a test's own, with no source, sink or observer.
struct OwnContext {
    DecodeContext* c = newDecodeContext();
    OwnContext() = default;
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;
    ~OwnContext() { freeDecodeContext(c); }
    DecodeContext& operator*() const { return *c; }
};

}  // namespace ombrex::test

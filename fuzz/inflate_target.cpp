// Inflate over arbitrary compressed bytes, sizes and flags; with bit 7 of the
// options byte, Deflate64. Besides what holds for every routine: whatever zlib
// inflates completely from the same bytes, inflate yields byte for byte,
// leaving the archive just after the stream.
#include <zlib.h>

#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

namespace {

// zlib's view of a raw deflate stream: complete (within the bytes given) or not.
struct PeerResult {
    bool complete = false;
    std::string output;
    size_t consumed = 0;
};

PeerResult zlibInflate(const std::string& in, size_t outputLimit) {
    PeerResult peer;
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) return peer;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    unsigned char chunk[16384];
    int rc;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        peer.output.append(reinterpret_cast<char*>(chunk), sizeof chunk - z.avail_out);
    } while (rc == Z_OK && peer.output.size() <= outputLimit);
    peer.complete = rc == Z_STREAM_END;
    peer.consumed = in.size() - z.avail_in;
    inflateEnd(&z);
    return peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A match yields at most 258 bytes (65538 in Deflate64); a stored block
    // is refused whole.
    static const MethodRun deflate{"inflate", 8, [](DecodeContext& c, int) { return inflate(c); }, 0, 258};
    static const MethodRun deflate64{"inflate64", 9, [](DecodeContext& c, int) { return inflate64(c); }, 0, 65538};
    const bool mode64 = size > 0 && (data[0] & 0x80);
    uint8_t options;
    MethodOutcome out = runMethod(mode64 ? deflate64 : deflate, data, size, &options);

    // zlib knows no Deflate64.
    if (mode64 || out.stopped || !out.toFile) return 0;
    std::string given = out.compressed.substr(0, out.compressedSize);
    PeerResult peer = zlibInflate(given, uint64_t(out.uncompressedSize) + 258);
    if (!peer.complete) return 0;
    if (peer.output.size() > out.uncompressedSize) {
        FUZZ_EXPECT(out.result == ResultCode::CrcError,
                    "inflate gave %s for a stream of %zu bytes declared as %u", resultName(out.result),
                    peer.output.size(), out.uncompressedSize);
        return 0;
    }
    FUZZ_EXPECT(out.result == ResultCode::Ok, "inflate gave %s where zlib inflates %zu bytes",
                resultName(out.result), peer.output.size());
    FUZZ_EXPECT(out.output == peer.output, "inflate's %zu bytes differ from zlib's %zu",
                out.output.size(), peer.output.size());
    FUZZ_EXPECT(out.positionAfter == out.dataStart + peer.consumed,
                "inflate left the archive at %u, zlib's stream ends at %zu", out.positionAfter,
                out.dataStart + peer.consumed);
    return 0;
}

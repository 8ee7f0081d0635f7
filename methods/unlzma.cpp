// LZMA: ZIP method 14. The entry's data begins with a 4-byte header (the
// encoder's version, major and minor, and the size of the properties, 5), the
// properties (lc, lp and pb in one byte, the dictionary size in four) and then
// the range-coded stream. With flag bit 1 the stream ends with an end marker;
// without it, the entry's size says where it ends.
//
// Memory: the window, the smaller of the dictionary size (at least 4 KiB) and
// the entry's size, and 16 bytes; refused over maxWindowBytes; 2 * (1846 + 768 * 2^(lc + lp))
// bytes of probabilities (at most 6.3 MB); a 32 KiB input block.
#include "methods/byte_stream.h"
#include "methods/lzma_decoder.h"
#include "methods/method_refusal.h"
#include "methods/methods.h"
#include "methods/decode_context.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

using namespace lzma;

struct Properties {
    uint32_t lc, lp, pb;
    uint32_t dictionary;
};

constexpr uint32_t headerBytes = 9;

// The 4-byte header and the properties. CrcError for properties out of
// range; *known false for a properties size other than 5.
ResultCode parseProperties(const uint8_t* header, Properties* props, bool* known) {
    // Bytes 0 and 1 name the encoder's version, which changes nothing here.
    *known = (header[2] | (header[3] << 8)) == 5;
    if (!*known) return ResultCode::Ok;
    uint32_t d = header[4];
    if (d >= 9 * 5 * 5) return ResultCode::CrcError;
    props->lc = d % 9;
    props->lp = (d / 9) % 5;
    props->pb = d / 45;
    props->dictionary = uint32_t(header[5] | (header[6] << 8) | (header[7] << 16) | (uint32_t(header[8]) << 24));
    return ResultCode::Ok;
}

// Reads the header and the properties. CrcError for data too short or
// properties out of range.
ResultCode readProperties(ByteInput& in, Properties* props, bool* known) {
    uint8_t header[headerBytes];
    for (uint8_t& b : header) b = in.take();
    if (in.overrun != 0) return ResultCode::CrcError;
    return parseProperties(header, props, known);
}

uint64_t windowBytes(const Properties& props, uint64_t size) { return windowFor(props.dictionary, size); }

size_t probabilityBytes(const Properties& props) { return lzma::probabilityBytes(props.lc, props.lp); }

// Writes the decoded bytes to the entry's output.
ResultCode toEntry(void* routine, const uint8_t* bytes, size_t count) {
    return static_cast<ByteRoutine*>(routine)->out.write(bytes, count);
}

}  // namespace

uint64_t unlzmaMemory(const uint8_t* head, uint32_t got, uint64_t size) {
    Properties props{};
    bool known = false;
    if (got < headerBytes || parseProperties(head, &props, &known) != ResultCode::Ok || !known) return 0;
    const uint64_t window = windowBytes(props, size);
    return window > maxWindowBytes ? 0 : window + windowSlack + probabilityBytes(props);
}

ResultCode unlzma(DecodeContext& c) {
    const StreamState& s = c.stream;
    ByteRoutine routine(c);
    ResultCode rc = routine.open();
    if (rc != ResultCode::Ok) return routine.finish(rc);
    Decoder d;
    d.sink = Sink{toEntry, &routine};
    Properties props{};
    bool known = false;
    rc = readProperties(routine.in, &props, &known);
    if (rc != ResultCode::Ok) return routine.finish(rc);
    if (!known) {
        noteRefusal(c, Refusal::UnknownVersion);
        return routine.refuse();
    }
    d.size = s.uncompressedSize;
    const uint64_t window = windowBytes(props, d.size);
    if (window > maxWindowBytes) {
        noteRefusal(c, Refusal::DictionaryTooLarge, window, maxWindowBytes);
        return routine.refuse();
    }
    Setup& f = d.f;
    f.windowSize = uint32_t(window);
    f.lc = props.lc;
    f.lpMask = (1u << props.lp) - 1;
    f.pbMask = (1u << props.pb) - 1;
    f.dictionary = props.dictionary;
    d.endMarked = (s.entryFlags & 2) != 0;

    rc = routine.start();
    const size_t probabilities = probabilityBytes(props);
    if (rc == ResultCode::Ok) {
        f.p = static_cast<Probabilities*>(platform::allocZeroed(probabilities));
        f.window = static_cast<uint8_t*>(platform::allocZeroed(size_t(f.windowSize) + windowSlack));
        if (!f.p || !f.window) rc = ResultCode::NoMemory;
    }
    if (rc == ResultCode::Ok) {
        resetProbabilities(f.p, props.lc, props.lp);
        f.literals = reinterpret_cast<uint16_t*>(f.p + 1);
        rc = d.c.rc.start(&routine.in) ? d.decode() : ResultCode::CrcError;
        if (rc == ResultCode::Ok && d.c.total != d.size) rc = ResultCode::CrcError;
    }
    platform::freeMemory(f.window);
    platform::freeMemory(f.p);
    return routine.finish(rc);
}

}  // namespace ombrex

/*
 * Makes repeatable test data and passes it through zlib and libdeflate, as a second opinion on raw
 * deflate streams and checksums. A data request seeds one generator, which is handed by reference
 * through the shape functions, so the order of the draws decides every byte. Each shape appends
 * exactly the size asked for, and a mixed request chains pieces of the others. The compressors
 * return an empty string on failure.
 */
#include "tests/support/deflate_oracle.h"

#include <zlib.h>

#include <vector>

#ifndef _WIN32
#include <libdeflate.h>
#endif

namespace ombrex::test {

namespace {

int zlibStrategy(ZlibStrategy strategy) {
    switch (strategy) {
    case ZlibStrategy::Filtered: return Z_FILTERED;
    case ZlibStrategy::HuffmanOnly: return Z_HUFFMAN_ONLY;
    case ZlibStrategy::Rle: return Z_RLE;
    case ZlibStrategy::Fixed: return Z_FIXED;
    case ZlibStrategy::Default: break;
    }
    return Z_DEFAULT_STRATEGY;
}

// A small, fixed generator, so that the data is the same on every machine.
struct Random {
    uint64_t state;
    // An xorshift state of zero would stay zero for good. The 32-bit seed can't cancel the high
    // half of the constant, so the state never starts there.
    explicit Random(uint32_t seed) : state(0x9E3779B97F4A7C15ull ^ seed) { next(); }
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    // n must not be 0, as it is a divisor.
    uint32_t below(uint32_t n) { return next() % n; }
};

void appendShape(std::string& out, DataShape shape, size_t size, Random& rng);

void appendRandom(std::string& out, size_t size, Random& rng) {
    for (size_t i = 0; i < size; i++) out.push_back(char(rng.next()));
}

void appendText(std::string& out, size_t size, Random& rng) {
    static const char* const words[] = {
        "the",     "archive", "entry",  "window", "of",      "and",     "block", "a",
        "extract", "folder",  "to",     "is",     "deflate", "stream",  "bits",  "code",
        "length",  "tree",    "symbol", "in",     "output",  "Ombrex",  "with",  "data",
    };
    const size_t end = out.size() + size;
    int column = 0;
    while (out.size() < end) {
        const char* word = words[rng.below(sizeof words / sizeof *words)];
        out += word;
        column += 1 + int(std::char_traits<char>::length(word));
        // The limit is drawn anew for each word, between 40 and 79, so line lengths vary.
        if (column > 40 + int(rng.below(40))) {
            out += rng.below(8) == 0 ? ".\r\n" : "\r\n";
            column = 0;
        } else {
            out += ' ';
        }
    }
    // The last word usually runs past the end, and the cut brings the size back to what was asked.
    out.resize(end);
}

void appendRuns(std::string& out, size_t size, Random& rng) {
    const size_t end = out.size() + size;
    while (out.size() < end) {
        // One run in four or so may reach 600 bytes, longer than the 258 a single deflate match
        // covers; the others stop at 40.
        size_t run = 1 + rng.below(rng.below(4) == 0 ? 600 : 40);
        out.append(run, char(rng.below(4) == 0 ? rng.next() : 'a' + rng.below(3)));
    }
    out.resize(end);
}

void appendRecords(std::string& out, size_t size, Random& rng) {
    const size_t end = out.size() + size;
    uint32_t counter = rng.next();
    while (out.size() < end) {
        // Fields that change slowly sit among bytes that stay zero, so neighbouring records match
        // well at a distance of 24. The counter goes in lowest byte first and rises by 1 to 3 per
        // record.
        char record[24] = {};
        for (int i = 0; i < 4; i++) record[i] = char(counter >> (8 * i));
        record[4] = char(rng.below(5));
        record[8] = char(rng.below(256));
        record[9] = char(rng.below(2));
        for (int i = 12; i < 20; i++) record[i] = char('A' + rng.below(26));
        out.append(record, sizeof record);
        counter += 1 + rng.below(3);
    }
    out.resize(end);
}

void appendFarRepeat(std::string& out, size_t size, Random& rng) {
    const size_t end = out.size() + size;
    const size_t begin = out.size();
    while (out.size() < end) {
        // Counted from where this piece began, so a copy never reaches back into data that was
        // there before.
        size_t have = out.size() - begin;
        // Copying waits for 1024 bytes of history. After that about one round in three still adds
        // fresh random bytes.
        if (have < 1024 || rng.below(3) == 0) {
            appendRandom(out, 256 + rng.below(2048), rng);
            continue;
        }
        // Copy a piece from up to the whole window back, with a changed byte now and then.
        size_t reach = have < 32768 ? have : 32768;
        size_t distance = 1 + rng.below(uint32_t(reach));
        size_t length = 3 + rng.below(600);
        size_t from = out.size() - distance;
        for (size_t i = 0; i < length; i++) {
            // Reading by index, one byte at a time, matters twice: the string may move as it
            // grows, and when length exceeds distance the copy goes on into bytes it has just
            // added.
            char c = out[from + i];
            out.push_back(rng.below(97) == 0 ? char(rng.next()) : c);
        }
    }
    out.resize(end);
}

void appendShape(std::string& out, DataShape shape, size_t size, Random& rng) {
    switch (shape) {
    case DataShape::Random: appendRandom(out, size, rng); break;
    case DataShape::Text: appendText(out, size, rng); break;
    case DataShape::Runs: appendRuns(out, size, rng); break;
    case DataShape::Zeros: out.append(size, '\0'); break;
    case DataShape::Records: appendRecords(out, size, rng); break;
    case DataShape::FarRepeat: appendFarRepeat(out, size, rng); break;
    case DataShape::Mixed: {
        const size_t end = out.size() + size;
        while (out.size() < end) {
            // A draw below Mixed can't give Mixed again, so the recursion ends one level down.
            auto piece = DataShape(rng.below(int(DataShape::Mixed)));
            size_t n = 1 + rng.below(48 * 1024);
            // Trimmed to the room left, so the pieces add up to exactly size.
            if (n > end - out.size()) n = end - out.size();
            appendShape(out, piece, n, rng);
        }
        break;
    }
    }
}

}  // namespace

std::string zlibDeflate(const std::string& data, const ZlibSettings& settings) {
    // Negative window bits make zlib write raw deflate, with no zlib header or trailer, which is
    // how a ZIP entry stores it.
    z_stream z{};
    if (deflateInit2(&z, settings.level, Z_DEFLATED, -settings.windowBits, settings.memLevel,
                     zlibStrategy(settings.strategy)) != Z_OK)
        return {};
    // With room for the worst case, a single deflate call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string();
}

uint32_t zlibCrc32(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// Decodes raw deflate with the full 32 KB window, in pieces of up to 64 KB, because the output
// size isn't known beforehand. On failure out keeps whatever was decoded up to that point.
bool zlibInflate(const std::string& compressed, std::string* out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = uInt(compressed.size());
    out->clear();
    std::vector<char> buffer(65536);
    int rc;
    // A cut stream can't loop forever: once input runs out and nothing more comes, inflate returns
    // Z_BUF_ERROR, which ends the loop and gives false.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer.data());
        z.avail_out = uInt(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out->append(buffer.data(), buffer.size() - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

#ifndef _WIN32
std::string libdeflateDeflate(const std::string& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return {};
    std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    size_t n = libdeflate_deflate_compress(c, data.data(), data.size(), &out[0], out.size());
    libdeflate_free_compressor(c);
    // libdeflate reports 0 when the output didn't fit, and the result is then empty.
    out.resize(n);
    return out;
}
#endif

const char* shapeName(DataShape shape) {
    switch (shape) {
    case DataShape::Random: return "random";
    case DataShape::Text: return "text";
    case DataShape::Runs: return "runs";
    case DataShape::Zeros: return "zeros";
    case DataShape::Records: return "records";
    case DataShape::FarRepeat: return "far-repeat";
    case DataShape::Mixed: return "mixed";
    }
    return "?";
}

std::string makeData(DataShape shape, size_t size, uint32_t seed) {
    // The shape is mixed into the seed, so two shapes with the same seed draw different numbers.
    // The product wraps at 32 bits, which is well defined for unsigned values.
    Random rng(seed * 2654435761u + uint32_t(shape));
    std::string out;
    out.reserve(size);
    appendShape(out, shape, size, rng);
    return out;
}

}  // namespace ombrex::test

// Writes the seed inputs of every fuzz target into CORPUS/<target>/: archives
// made by the writer and by the peer tools (Info-ZIP zip, 7-Zip), and streams
// of each method made here by small encoders of our own.
//
// usage: fuzz_seeds CORPUS_FOLDER
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/byte_codec_oracle.h"
#include "tests/support/pe_image.h"
#include "writer/zip_writer.h"

namespace fs = std::filesystem;
using ombrex::writer::Mode;
using ombrex::writer::WriterEntry;

namespace {

// Set once by main before the first seed is written; seed() reads it from here, so no seeding
// function may run earlier.
fs::path corpus;

// Writes one input as CORPUS/target/seed-name, making the folder when needed. An existing file is
// truncated, so a second run replaces its seeds, and two seeds with the same target and name would
// leave only the later one. Binary mode matters on Windows, where text mode would turn each byte
// 10 into two bytes.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(corpus / target);
    std::ofstream out(corpus / target / ("seed-" + name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The length passes through zlib's uInt, so data has to stay below 4 GiB; the seeds are at most
// some hundred thousand bytes.
uint32_t crcOf(const std::string& data) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

// The lowest `bytes` bytes of value, low byte first: le(0x1234, 2) gives 34 12. Higher bytes are
// dropped without notice, so the caller picks a width that holds the value.
std::string le(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// Bits least significant first, as the bit reader takes them.
struct BitWriter {
    // The stream so far. Unused high bits of its last byte are 0, because a byte is appended as 0
    // and bits are only ever set in it.
    std::string bytes;
    // How many bits of the last byte are taken. Starting at 8 (full) makes the first bit append a
    // byte, so a writer that got no bits yields an empty string.
    int used = 8;
    void bit(uint32_t b) {
        if (used == 8) {
            bytes += '\0';
            used = 0;
        }
        // The detour through uint8_t keeps a signed char from being sign-extended before the new
        // bit is merged in.
        if (b) bytes.back() = char(uint8_t(bytes.back()) | (1u << used));
        ++used;
    }
    // For example bits(6, 3) writes 0, 1, 1. The count may be at most 32, since the shift works on
    // a 32-bit value.
    void bits(uint32_t value, int count) {  // low bit first
        for (int i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // The mirror image of bits(): code(6, 3) writes 1, 1, 0. Prefix codes need this order, because
    // a decoder chooses a branch with each bit it reads, starting from the code's first bit.
    void code(uint32_t value, int length) {  // high bit first, as a tree walk reads it
        for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
    }
};

// A method target's input: options, flags, sizes and the stop index, then the data.
std::string methodInput(uint8_t options, uint16_t flags, uint32_t uncompressed,
                        const std::string& data, uint8_t stop = 255) {
    // The header takes 12 bytes: options at 0, flags at 1, uncompressed size at 3, compressed size
    // at 7, stop index at 11, data from 12. The compressed size is the true length of data, while
    // the uncompressed size is only the caller's claim and may differ on purpose, as in the
    // "overlong" seed.
    return std::string(1, char(options)) + le(flags, 2) + le(uncompressed, 4) +
           le(data.size(), 4) + std::string(1, char(stop)) + data;
}

// Words picked by a linear congruential generator, so the same size and seed give the same bytes
// on every run and platform, and a shorter text is a prefix of a longer one with the same seed.
// Callers rely on this when they build a stream and its expected size from separate calls.
std::string text(size_t size, uint32_t seed) {
    static const char* const words[] = {"ombrex ", "archive ", "entry ", "window ", "the ",
                                        "of ",     "tree ",    "stream\n", "zip ", "data "};
    std::string out;
    while (out.size() < size) {
        seed = seed * 1103515245u + 12345u;
        // The choice uses bits 16 and up, because the low bits of such a generator repeat after
        // very short periods.
        out += words[(seed >> 16) % 10];
    }
    // The loop overshoots by up to a word; this cuts the last one to reach the exact size.
    out.resize(size);
    return out;
}

// Reproducible like text(), but with bytes from the whole 0 to 255 range and hardly any repeats.
// Joining two calls with equal arguments therefore gives data whose main repetition lies exactly
// one size back.
std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed = seed * 1103515245u + 12345u;
        // Keeps bits 23 to 30 of the generator's state.
        c = char(seed >> 23);
    }
    return out;
}

// Compresses in a single call. Negative window bits (-15) ask zlib for a raw deflate stream
// without its header and checksum, as a ZIP entry holds it, with a 32 KiB window. deflateBound has
// to come after deflateInit2, since it depends on the chosen settings; its bound gives Z_FINISH
// enough room to end the stream at once.
std::string rawDeflate(const std::string& data, int level, int strategy) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // The buffer was made for the worst case, so it is cut to what deflate really wrote.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The longest earlier run that the bytes at `at` repeat, at most `longest`
// bytes, from at most `window` bytes back.
size_t longestMatch(const std::string& data, size_t at, size_t window, size_t longest, size_t* distance) {
    // Every distance is tried, nearest first, and only a strictly longer run replaces the best, so
    // ties go to the smaller distance. A run may overlap its own source: in "aaaa" at position 1,
    // distance 1 gives length 3. When nothing matches the result is 0 and *distance is left
    // untouched. The cost grows with window times run length, which suits short inputs only.
    size_t best = 0;
    for (size_t d = 1; d <= window && d <= at; ++d) {
        size_t n = 0;
        while (at + n < data.size() && n < longest && data[at + n] == data[at - d + n]) ++n;
        if (n > best) best = n, *distance = d;
    }
    return best;
}

// Implode with complete trees of equal code lengths (every literal 8 bits,
// every length and distance symbol 6) and a greedy matcher.
std::string implode(const std::string& data, uint16_t flags) {
    // Flag value 4 adds a literal tree and flag value 2 selects the 8 KiB window. The decoder
    // learns both only from the entry's flags, so the same flags must travel with the stream.
    const bool literalTree = flags & 4;
    const bool big = flags & 2;
    // The distance is split into lowBits plain bits and a 6-bit tree symbol, so the window is 64
    // << lowBits: 64 * 128 = 8192 or 64 * 64 = 4096. Changing one value without the other would
    // let the symbol exceed 63.
    const uint32_t window = big ? 8192 : 4096, lowBits = big ? 7 : 6;
    const uint32_t minimum = literalTree ? 3 : 2;
    BitWriter w;
    // Writes a tree description: the number of bytes minus one, then bytes holding the code length
    // minus one in the low four bits and the repeat count minus one in the high four. Each byte
    // here covers 16 symbols, so symbols must be a multiple of 16. For 64 symbols of length 6 that
    // is 3, followed by four bytes of 0xF5.
    auto uniformTree = [&](int symbols, int length) {
        int bytes = symbols / 16;
        w.bits(uint32_t(bytes - 1), 8);
        for (int i = 0; i < bytes; ++i) w.bits(uint32_t(length - 1) | (15u << 4), 8);
    };
    // The order is fixed by the format: literals if present, then lengths, then distances. The
    // last two descriptions are equal here, so the two calls look alike.
    if (literalTree) uniformTree(256, 8);
    uniformTree(64, 6);
    uniformTree(64, 6);
    // With equal lengths the highest symbol has the smallest code.
    size_t at = 0;
    while (at < data.size()) {
        size_t bestDistance = 0;
        // The cap is the longest length the format can express: the minimum, plus 63 from the tree
        // symbol, plus 255 from the extra byte.
        size_t bestLength = longestMatch(data, at, window, minimum + 63 + 255, &bestDistance);
        if (bestLength >= minimum) {
            // Distances are stored minus one. With a 4 KiB window, distance 90 gives d = 89 = 1 *
            // 64 + 25: the low bits are 25, and symbol 1 is written as code 62.
            uint32_t d = uint32_t(bestDistance - 1);
            uint32_t length = uint32_t(bestLength - minimum);
            w.bit(0);
            w.bits(d & ((1u << lowBits) - 1), int(lowBits));
            w.code(63 - (d >> lowBits), 6);
            // Symbol 63 announces an extra byte, so a length of exactly 63 still needs one, with
            // value 0. A match of 90 bytes with minimum 2 gives length 88: symbol 63, then 25.
            w.code(63 - (length < 63 ? length : 63), 6);
            if (length >= 63) w.bits(length - 63, 8);
            at += bestLength;
        } else {
            // A leading 1 marks a literal, a leading 0 a match. Without a literal tree the byte
            // follows as 8 plain bits, low bit first, not as a code.
            uint8_t c = uint8_t(data[at++]);
            w.bit(1);
            if (literalTree)
                w.code(255u - c, 8);
            else
                w.bits(c, 8);
        }
    }
    return w.bytes;
}

// Shrink: LZW whose width grows on command (256, 1); after `clearAt` input
// bytes a partial clear (256, 2) is sent, and only byte codes follow it.
std::string shrink(const std::string& data, size_t clearAt = std::string::npos) {
    BitWriter w;
    // Strings of two or more bytes only; single bytes are their own codes 0 to 255. Each string
    // extends a known one by one byte, so all its prefixes are known too, and growing a string
    // byte by byte finds the longest entry.
    std::map<std::string, uint32_t> table;
    // Code 256 is the command prefix, so the first string gets 257.
    uint32_t nextCode = 257, width = 9;
    auto emit = [&](uint32_t code) {
        // The growth command must go out at the old width, because the reader widens only after
        // seeing it. Code 512 at width 9 becomes 256 and 1 in 9 bits each, then 512 in 10 bits.
        while (code >= (1u << width)) {
            w.bits(256, int(width));
            w.bits(1, int(width));
            ++width;
        }
        w.bits(code, int(width));
    };
    bool cleared = false;
    size_t at = 0;
    while (at < data.size()) {
        // Checked between codes, so the clear comes at the first code boundary at or after
        // clearAt; the default npos is never reached. Sending single bytes from then on spares the
        // encoder from tracking which string codes the partial clear has freed.
        if (!cleared && at >= clearAt) {
            w.bits(256, int(width));
            w.bits(2, int(width));
            cleared = true;
        }
        if (cleared) {
            emit(uint8_t(data[at++]));
            continue;
        }
        std::string s(1, data[at]);
        uint32_t code = uint8_t(data[at]);
        while (at + s.size() < data.size() && table.count(s + data[at + s.size()])) {
            s += data[at + s.size()];
            code = table[s];
        }
        emit(code);
        // Codes stop at 8191, the largest that fits in 13 bits; after that the table stays as it
        // is. The new string may be used by the very next code, before a decoder has its last
        // byte: for a run of 'x', code 257 ("xx") follows directly after the first 'x'.
        if (at + s.size() < data.size() && nextCode <= 8191) table[s + data[at + s.size()]] = nextCode++;
        at += s.size();
    }
    return w.bytes;
}

// Reduce with factor 1 to 4: the follower sets list, for each byte, the bytes
// that follow it in the expanded stream (at most 32 of them).
std::string reduce(const std::string& data, int factor, bool followers) {
    // The byte after the 144 marker is shared: 8 - factor bits of length and factor bits of
    // distance. Factor 1 gives mask 127 and window 512, factor 4 gives mask 15 and window 4096.
    const uint32_t mask = (1u << (8 - factor)) - 1, window = 256u << factor;
    std::vector<uint8_t> stream;  // the bytes that the follower stage delivers
    size_t at = 0;
    while (at < data.size()) {
        size_t bestDistance = 0;
        size_t bestLength = longestMatch(data, at, window, mask + 255 + 3, &bestDistance);
        // Meaningful only when a match was found: with bestDistance 0 it wraps around, and the
        // literal branch does not read it.
        uint32_t d = uint32_t(bestDistance - 1);
        // A match byte of 0 would read as a literal 144.
        if (bestLength >= 4) {
            uint32_t length = uint32_t(bestLength - 3);
            // With factor 1, a match of 130 bytes at distance 300 has length 127 and d = 299
            // (0x12B). The high part is 128, and since the length reaches the mask, the bytes are
            // 144, 255, an extra 0, and 43. The extra byte is present whenever the length field is
            // full, even if it adds nothing.
            uint32_t high = (d >> 8) << (8 - factor);
            stream.push_back(144);
            if (length < mask) {
                stream.push_back(uint8_t(high | length));
            } else {
                stream.push_back(uint8_t(high | mask));
                stream.push_back(uint8_t(length - mask));
            }
            stream.push_back(uint8_t(d & 0xFF));
            at += bestLength;
        } else {
            uint8_t c = uint8_t(data[at++]);
            stream.push_back(c);
            // A literal 144 is followed by 0 to tell it from the start of a match.
            if (c == 144) stream.push_back(0);
        }
    }
    // Indexed by the preceding byte. Without followers all sets stay empty, and the second stage
    // writes each byte as 8 plain bits.
    std::vector<std::vector<uint8_t>> sets(256);
    if (followers) {
        // The byte before the first one counts as 0, here and in the writing pass below. Both
        // passes must start alike, or the first byte would be looked up in a different set from
        // the one it was entered in.
        uint8_t last = 0;
        for (uint8_t c : stream) {
            auto& set = sets[last];
            bool seen = false;
            for (uint8_t x : set) seen = seen || x == c;
            // The first 32 distinct followers are kept; later ones are not lost but take the
            // escape path when written.
            if (!seen && set.size() < 32) set.push_back(c);
            last = c;
        }
    }
    BitWriter w;
    // The sets precede the data and go from 255 down to 0, each as a 6-bit count and its bytes. An
    // empty set still costs its 6 bits, so this part is never shorter than 192 bytes.
    for (int v = 255; v >= 0; --v) {
        w.bits(uint32_t(sets[size_t(v)].size()), 6);
        for (uint8_t x : sets[size_t(v)]) w.bits(x, 8);
    }
    uint8_t last = 0;
    for (uint8_t c : stream) {
        const auto& set = sets[last];
        if (set.empty()) {
            w.bits(c, 8);
        } else {
            // Starts at an impossible index that means "not in the set"; the set has no
            // duplicates, so at most one position matches.
            size_t index = set.size();
            for (size_t i = 0; i < set.size(); ++i)
                if (set[i] == c) index = i;
            if (index == set.size()) {
                w.bit(1);
                w.bits(c, 8);
            } else {
                // The fewest bits that can number the set's members, but at least one: 1 bit for
                // one or two members, 3 for five, 5 for 32.
                int b = 1;
                while ((1u << b) < set.size()) ++b;
                w.bit(0);
                w.bits(uint32_t(index), b);
            }
        }
        last = c;
    }
    return w.bytes;
}

// Ends the whole program with status 1 when the writer refuses the entries, so callers get a
// finished archive and need no check. The stub becomes the front of the file; seedSelfExtracting
// relies on that when it cuts it off again.
std::string archive(const std::vector<WriterEntry>& entries, const std::string& stub = "") {
    ombrex::writer::ArchiveOptions options;
    options.stub = stub;
    std::string out, error;
    if (!ombrex::writer::buildArchive(entries, options, &out, &error)) {
        std::fprintf(stderr, "writer: %s\n", error.c_str());
        std::exit(1);
    }
    return out;
}

WriterEntry file(const std::string& name, const std::string& data, Mode mode = Mode::Stored) {
    return ombrex::writer::fileEntry(name, data, mode);
}

// An entry whose data is already compressed. CRC and size are taken from the plain bytes, so data
// must be what packed expands to. The flags carry implode's window and tree choice, without which
// its stream cannot be read.
WriterEntry raw(const std::string& name, uint16_t method, const std::string& data,
                const std::string& packed, uint16_t flags = 0) {
    WriterEntry e = ombrex::writer::rawEntry(name, method, packed, crcOf(data), uint32_t(data.size()));
    e.flags = flags;
    return e;
}

WriterEntry folder(const std::string& name) { return ombrex::writer::folderEntry(name); }

// Archives made by Info-ZIP zip and 7-Zip from a few small files.
std::map<std::string, std::string> peerArchives() {
    std::map<std::string, std::string> made;
    fs::path dir = fs::temp_directory_path() / "ombrex-seeds";
    // Leftovers of an interrupted run would otherwise be packed into the new archives.
    fs::remove_all(dir);
    fs::create_directories(dir / "in" / "docs");
    std::ofstream(dir / "in" / "readme.txt") << text(300, 1);
    std::ofstream(dir / "in" / "docs" / "notes.txt") << text(1200, 2);
    std::ofstream(dir / "in" / "empty.txt");
    const std::string in = (dir / "in").string(), out = dir.string();
    const std::pair<const char*, std::string> commands[] = {
        {"zip-deflate", "cd " + in + " && zip -q -r " + out + "/a.zip ."},
        {"zip-store", "cd " + in + " && zip -q -0 -r " + out + "/a.zip ."},
        {"zip-encrypted", "cd " + in + " && zip -q -P fuzz -r " + out + "/a.zip ."},
        {"7z-deflate", "cd " + in + " && 7z a -bd -tzip -mm=Deflate " + out + "/a.zip . >/dev/null"},
        {"7z-store", "cd " + in + " && 7z a -bd -tzip -mm=Copy " + out + "/a.zip . >/dev/null"},
    };
    for (const auto& [name, command] : commands) {
        // Both tools add to an archive that already exists, so without this the entries of one
        // command would mix with those of the previous one.
        fs::remove(dir / "a.zip");
        // A tool that is missing or fails costs only its own archive: the name is absent from the
        // map, and the rest goes on. Code that looks up a peer archive by name must allow for
        // that.
        if (std::system(command.c_str()) == 0) made[name] = readAll(dir / "a.zip");
        else std::fprintf(stderr, "skipped %s: the tool failed\n", name);
    }
    fs::remove_all(dir);
    return made;
}

// The method streams, each with its expanded bytes for the archives.
struct Stream {
    std::string name;
    uint16_t method;
    uint16_t flags;
    // packed must expand to exactly plain, since the archives take their CRC and the method seeds
    // their declared size from plain.
    std::string plain, packed;
};

// These two are functions rather than shared variables; being reproducible, they give every caller
// the same bytes.
std::string smallText() { return text(700, 7); }
// 220 bytes: the second 90 repeat the first, which gives the matchers a long run at distance 90,
// and the 40 bytes of noise end up mostly as literals.
std::string repeatingText() { return text(90, 3) + text(90, 3) + noise(40, 5); }

std::vector<Stream> methodStreams() {
    const std::string small = smallText(), repeat = repeatingText();
    std::vector<Stream> streams;
    for (uint16_t flags : {0, 2, 4, 6})
        streams.push_back({"implode-" + std::to_string(flags), 6, flags, repeat,
                           implode(repeat, flags)});
    streams.push_back({"shrink", 1, 0, small, shrink(small)});
    // The clear at 120 falls inside the second copy (bytes 90 to 179), so string codes have been
    // in use before it. Reduce, below, is method 1 + factor, and only its odd factors get follower
    // sets.
    streams.push_back({"shrink-clear", 1, 0, repeat, shrink(repeat, 120)});
    for (int factor = 1; factor <= 4; ++factor)
        streams.push_back({"reduce-" + std::to_string(factor), uint16_t(1 + factor), 0, repeat,
                           reduce(repeat, factor, factor % 2 == 1)});
    return streams;
}

// inflate: peers' streams of every block kind, and hand-made edges.
void seedInflate() {
    // The sizes declared below are the true ones except in "overlong".
    const std::string small = smallText(), repeat = repeatingText();
    seed("inflate", "zlib-default", methodInput(1, 0, uint32_t(small.size()), rawDeflate(small, 6, Z_DEFAULT_STRATEGY)));
    seed("inflate", "zlib-fixed", methodInput(9, 0, uint32_t(repeat.size()), rawDeflate(repeat, 9, Z_FIXED)));
    seed("inflate", "zlib-huffman", methodInput(1, 0, uint32_t(small.size()), rawDeflate(small, 6, Z_HUFFMAN_ONLY)));
    seed("inflate", "zlib-stored", methodInput(1, 0, 300, rawDeflate(noise(300, 9), 0, Z_DEFAULT_STRATEGY)));
    // The second half repeats the first at distance 20000, which is within deflate's 32 KiB
    // window; the 40000 bytes of output are more than that window holds.
    seed("inflate", "zlib-far", methodInput(1, 0, 40000, rawDeflate(noise(20000, 4) + noise(20000, 4), 9, Z_DEFAULT_STRATEGY)));
    // A final block with fixed codes that holds only the end-of-block code: 3 header bits and 7
    // zero bits, hence two bytes. The explicit length keeps the trailing zero byte.
    seed("inflate", "empty-fixed", methodInput(1, 0, 0, std::string("\x03\x00", 2)));
    // Declares 100 bytes for a stream of 700. The inflate target then finds zlib's output longer
    // than declared and expects CrcError instead of comparing the bytes.
    seed("inflate", "overlong", methodInput(1, 0, 100, rawDeflate(small, 6, Z_DEFAULT_STRATEGY)));
    seed("inflate", "encrypted", methodInput(1, 1, uint32_t(small.size()), rawDeflate(small, 6, Z_DEFAULT_STRATEGY)));
    seed("inflate", "stopped", methodInput(1, 0, uint32_t(small.size()), rawDeflate(small, 6, Z_DEFAULT_STRATEGY), 1));
}

// explode, unshrink, unreduce: every stream, then the edges.
void seedLegacy(const std::vector<Stream>& streams) {
    const std::string small = smallText(), repeat = repeatingText();
    for (const Stream& s : streams) {
        const uint32_t size = uint32_t(s.plain.size());
        if (s.method == 6) {
            seed("explode", s.name, methodInput(1, s.flags, size, s.packed));
        } else if (s.method == 1) {
            seed("unshrink", s.name, methodInput(1, 0, size, s.packed));
        } else {
            // unreduce takes its factor from bits 4 and 5 of the options byte, which the harness
            // leaves to the target: methods 2 to 5 become 0 to 3. Factor 4 together with option
            // bit 0 gives 0x31, the value used for "dle" below.
            uint8_t factorBits = uint8_t((s.method - 2) << 4);
            seed("unreduce", s.name, methodInput(uint8_t(1 | factorBits), 0, size, s.packed));
        }
    }
    // Encrypted entries: the target encrypts the data, the routine must see it back.
    seed("explode", "implode-6-encrypted", methodInput(1, 6 | 1, uint32_t(repeat.size()), implode(repeat, 6)));
    seed("unshrink", "shrink-encrypted", methodInput(1, 1, uint32_t(small.size()), shrink(small)));
    // Only the three tree descriptions, 17 + 5 + 5 = 27 bytes, with no data after them.
    seed("explode", "empty", methodInput(1, 4, 0, implode("", 4)));
    seed("explode", "stopped", methodInput(9, 0, uint32_t(repeat.size()), implode(repeat, 0), 1));
    // A stream that does hold one code, declared as 0 bytes long.
    seed("unshrink", "empty", methodInput(1, 0, 0, shrink("x")));
    // A run of one byte makes the encoder use each string code right after defining it, the case
    // in which a decoder meets a code it has not completed yet.
    seed("unshrink", "kwkwk", methodInput(1, 0, 64, shrink(std::string(64, 'x'))));
    // Three bytes are too few for a match, so each is written as the pair 144, 0.
    seed("unreduce", "dle", methodInput(0x31, 0, 3, reduce("\x90\x90\x90", 4, false)));
}

// decoding_tree: mode, count, lengths, then bits.
std::string treeInput(uint8_t mode, const std::vector<uint8_t>& lengths, const std::string& bits) {
    // The count is stored minus one, so lengths must not be empty.
    std::string out(1, char(mode));
    out += le(lengths.size() - 1, 2);
    for (uint8_t l : lengths) out += char(l);
    return out + bits;
}

void seedDecodingTree() {
    // Deflate's fixed literal code: 8 bits for 0 to 143 and 280 to 287, 9 bits for 144 to 255, 7
    // bits for 256 to 279.
    std::vector<uint8_t> fixedLengths(288, 8);
    for (int i = 144; i < 256; ++i) fixedLengths[size_t(i)] = 9;
    for (int i = 256; i < 280; ++i) fixedLengths[size_t(i)] = 7;
    seed("decoding_tree", "deflate-fixed", treeInput(3, fixedLengths, noise(64, 1)));
    seed("decoding_tree", "distance-fixed", treeInput(3, std::vector<uint8_t>(32, 5), noise(32, 2)));
    seed("decoding_tree", "explode-literals", treeInput(4, std::vector<uint8_t>(256, 8), noise(64, 3)));
    seed("decoding_tree", "single-code", treeInput(1, {0, 1, 0}, noise(8, 4)));
    // The lengths use up 101/128 of the code space (1/2 + 1/8 + 1/8 + 1/32 + 1/128), so some bit
    // patterns belong to no symbol.
    seed("decoding_tree", "incomplete", treeInput(2, {1, 3, 3, 0, 5, 7}, noise(16, 5)));
    // One code each of 1 to 15 bits and two of 16 fill the code space exactly, giving the deepest
    // tree among these seeds.
    seed("decoding_tree", "long-codes", treeInput(0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16}, noise(32, 6)));
    // Three codes of one bit already need 3/2 of the code space, so no prefix code has these
    // lengths.
    seed("decoding_tree", "over-subscribed", treeInput(7, {1, 1, 1, 2}, noise(8, 7)));
    seed("decoding_tree", "empty-set", treeInput(1, {0, 0, 0}, noise(4, 8)));
}

// Whole archives: the writer's, the peers', and one entry of every method.
std::map<std::string, std::string> wholeArchives(const std::vector<Stream>& streams) {
    const std::string small = smallText();
    std::map<std::string, std::string> archives = peerArchives();
    archives["writer-mixed"] = archive({folder("docs/"), file("docs/read me.txt", small),
                                        file("data.bin", noise(500, 3), Mode::Deflate),
                                        file("empty.txt", "")});
    {
        WriterEntry secret = file("secret.txt", small, Mode::Deflate);
        secret.password = "fuzz";
        WriterEntry hidden = file("hidden.txt", "hidden");
        hidden.attributes = 0x22;
        WriterEntry label = file("LABEL", "");
        label.attributes = 0x08;
        WriterEntry stored = file("stored.txt", text(200, 4));
        stored.password = "fuzz";
        archives["writer-attributes"] = archive({secret, stored, hidden, label, file("x.txt", "x")});
    }
    {
        std::vector<WriterEntry> legacy;
        // The flags are passed on because the four implode streams differ in them.
        for (const Stream& s : streams) legacy.push_back(raw(s.name + ".txt", s.method, s.plain, s.packed, s.flags));
        archives["writer-legacy"] = archive(legacy);
    }
    // Two entries share one path, and the third has the same file name in a folder, so it joins
    // the clash once folders are dropped.
    archives["writer-duplicates"] = archive({file("same.txt", "first"), file("same.txt", "second"),
                                             file("dir/same.txt", "third", Mode::Deflate)});
    // Names that lead out of the target folder by parent steps, a leading slash or a drive letter,
    // followed by one ordinary name.
    archives["writer-unsafe"] = archive({file("../up.txt", "up"), file("/root.txt", "root"),
                                         file("a/../../x.txt", "x"), file("C:drive.txt", "c"),
                                         file("ok.txt", "ok")});
    archives["writer-long-name"] = archive({file(std::string(300, 'n') + ".txt", "long"),
                                            file("short.txt", "short")});
    return archives;
}

// The damages that recovery walks past: the archive cut in half, and with its
// central directory zeroed.
void seedRecovery(const std::string& name, const std::string& bytes) {
    // The central directory sits at the end of an archive, so the first half normally keeps local
    // headers and data but loses the directory.
    seed("recovery", name + "-cut", bytes.substr(0, bytes.size() / 2));
    // From the first central header to the last end record. The end record itself stays, so it
    // still points to a directory that now reads as zeros. If either signature is missing or they
    // are in the wrong order, only the cut seed is written.
    size_t central = bytes.find(std::string("PK\1\2", 4));
    size_t end = bytes.rfind(std::string("PK\5\6", 4));
    if (central == std::string::npos || end == std::string::npos || end < central) return;
    std::string zeroed = bytes;
    std::fill(zeroed.begin() + long(central), zeroed.begin() + long(end), '\0');
    seed("recovery", name + "-zeroed", zeroed);
}

// catalogue, recovery and driver: every archive, the driver's under several
// run flags.
void seedArchives(std::map<std::string, std::string>& archives) {
    // The map is not const because operator[] is used after the loop. It would add an empty
    // archive for an unknown name, so only the writer's archives, which are always present, are
    // looked up that way.
    for (const auto& [name, bytes] : archives) {
        seed("catalogue", name, bytes);
        seedRecovery(name, bytes);
        // Flags: extract with stored folders; test only; extract flat with the
        // password, asking (and confirming) on existing files.
        seed("driver", name + "-stored", std::string("\x02\x7F\x00\x00\x00", 5) + bytes);
        // Five bytes of run settings precede the archive. Their length is given explicitly because
        // they contain zero bytes, at which a plain C string would end.
        seed("driver", name + "-test", std::string("\x01\x7F\x00\x00\x00", 5) + bytes);
        seed("driver", name + "-flat", std::string("\xC0\xFF\x00\x00\x00", 5) + bytes);
    }
    seed("driver", "writer-mixed-existing", std::string("\x82\xFF\x00\x06\x00", 5) + archives["writer-mixed"]);
    seed("driver", "writer-mixed-deselect", std::string("\x02\x05\x02\x00\x00", 5) + archives["writer-mixed"]);
    seed("driver", "writer-legacy-after-cancel", std::string("\x02\x7F\x00\x00\x01", 5) + archives["writer-legacy"]);
    seed("driver", "writer-duplicates-ask", std::string("\x02\x80\x00\x00\x00", 5) + archives["writer-duplicates"]);
}

// A self-extracting file: the catalogue sees the whole file, catalogue_sfx
// only what follows the stub.
void seedSelfExtracting(std::map<std::string, std::string>& archives) {
    const std::string small = smallText(), repeat = repeatingText();
    const std::string stub = ombrex::test::buildPeImage(ombrex::test::plainLayout(), 0x600);
    // The stub goes in front of the archive, and its size is later used to cut the same file down
    // to what catalogue_sfx receives.
    const std::string sfx = archive({file("a.txt", small), file("b.txt", repeat, Mode::Deflate)}, stub);
    seed("catalogue", "sfx", sfx);
    seedRecovery("sfx", sfx);
    // An image whose debug data lies after its sections: it ends at 0x800.
    seed("catalogue", "sfx-debug",
         archive({file("a.txt", small)}, ombrex::test::buildPeImage(ombrex::test::debugLayout(), 0x800)));
    seed("driver", "sfx-stored", std::string("\x02\x7F\x00\x00\x00", 5) + sfx);
    seed("catalogue_sfx", "sfx", sfx.substr(stub.size()));
    seed("catalogue_sfx", "writer-mixed", archives["writer-mixed"]);
    seed("catalogue_sfx", "writer-legacy", archives["writer-legacy"]);
}

}  // namespace

// bunzip2, unlzma and unppmd: streams of libbz2, liblzma and 7-Zip over a few shapes and
// settings, with and without flag bit 1, a window that wraps, a header that
// is refused, a stop.
void seedByteMethods() {
    using ombrex::test::LzmaSettings;
    const std::string small = text(3000, 1);
    // bzip2 first replaces each run of 4 to 259 equal bytes by four of them and a count. The runs
    // of 300, 4 and 5 bytes need a second run, a count of 0 and a count of 1.
    const std::string runs = std::string(300, 'a') + std::string(4, 'b') + std::string(5, 'c') + noise(200, 2);
    const std::string far = noise(9000, 4) + noise(9000, 4);
    auto size = [](const std::string& d) { return uint32_t(d.size()); };
    seed("bunzip2", "text-1", methodInput(1, 0, size(small), ombrex::test::bzip2Compress(small, 1)));
    seed("bunzip2", "runs-9", methodInput(1, 0, size(runs), ombrex::test::bzip2Compress(runs, 9)));
    seed("bunzip2", "far-2", methodInput(1, 0, size(far), ombrex::test::bzip2Compress(far, 2)));
    seed("bunzip2", "empty", methodInput(1, 0, 0, ombrex::test::bzip2Compress("", 1)));
    // Two complete streams one after the other, declared with the sum of both sizes (3000 + 509).
    seed("bunzip2", "series", methodInput(1, 0, size(small) + size(runs),
                                          ombrex::test::bzip2Compress(small, 1) + ombrex::test::bzip2Compress(runs, 1)));
    seed("bunzip2", "encrypted", methodInput(1, 1, size(small), ombrex::test::bzip2Compress(small, 1)));
    seed("bunzip2", "stopped", methodInput(1, 0, size(far), ombrex::test::bzip2Compress(far, 1), 1));
    // In a ZIP entry, flag value 2 says that the LZMA stream closes with an end marker; without it
    // the declared size decides where the data ends. "encrypted" below therefore uses 3, both
    // flags at once.
    seed("unlzma", "text-marker", methodInput(1, 2, size(small), ombrex::test::lzmaZipPayload(small, LzmaSettings{})));
    seed("unlzma", "text-sized", methodInput(1, 0, size(small), ombrex::test::lzmaZipPayload(small, LzmaSettings{0})));
    seed("unlzma", "runs-lc0-lp4", methodInput(1, 2, size(runs), ombrex::test::lzmaZipPayload(runs, LzmaSettings{6, 0, 4, 4})));
    seed("unlzma", "far-wraps", methodInput(1, 2, size(far), ombrex::test::lzmaZipPayload(far, LzmaSettings{6, 3, 0, 2, 4096})));
    seed("unlzma", "empty", methodInput(1, 2, 0, ombrex::test::lzmaZipPayload("", LzmaSettings{})));
    seed("unlzma", "encrypted", methodInput(1, 3, size(small), ombrex::test::lzmaZipPayload(small, LzmaSettings{})));
    seed("unlzma", "refused", methodInput(1, 0, 10, std::string("\x09\x14\x06\x00\x5d\x00\x00\x01\x00\x00", 10)));
    seed("unlzma", "stopped", methodInput(1, 2, size(far), ombrex::test::lzmaZipPayload(far, LzmaSettings{}), 1));
    // unppmd: 7-Zip's streams (where 7z is installed), orders 2 to 16, restart
    // and cut-off; a model of 1 MiB that the larger text fills.
    const std::string large = text(400000, 7) + noise(100000, 8);
    const std::pair<const char*, const char*> ppmd[] = {
        {"text-o6", "-mx=5 -mo=6"}, {"text-o2", "-mo=2 -mmem=1m"}, {"text-o16-cut", "-mx=9 -mo=16 -mmem=1m"},
    };
    for (const auto& [name, options] : ppmd) {
        const std::string packed = ombrex::test::ppmdZipPayload(small, options);
        // An empty payload means that the stream could not be made, so the seed is left out rather
        // than written as an empty stream.
        if (!packed.empty()) seed("unppmd", name, methodInput(1, 0, size(small), packed));
    }
    const std::string full = ombrex::test::ppmdZipPayload(large, "-mx=9 -mo=16 -mmem=1m");
    if (!full.empty()) seed("unppmd", "memory-full-cut", methodInput(1, 0, size(large), full));
    const std::string restarted = ombrex::test::ppmdZipPayload(large, "-mx=5 -mo=8 -mmem=1m");
    if (!restarted.empty()) seed("unppmd", "memory-full-restart", methodInput(1, 0, size(large), restarted));
    const std::string runsPacked = ombrex::test::ppmdZipPayload(runs, "-mo=4");
    if (!runsPacked.empty()) seed("unppmd", "runs-stopped", methodInput(1, 0, size(runs), runsPacked, 1));
    seed("unppmd", "freeze", methodInput(1, 0, 10, std::string("\x05\x20\0\0\0\0\0\0", 8)));
    // unzstd: the zstd command's frames (where it is installed): one and four
    // literal streams, raw and RLE blocks, a window that wraps, no content
    // size, several frames among skippable ones; a dictionary's frame refused.
    using ombrex::test::zstdStream;
    const std::string mixed = small + runs + far;
    const std::pair<const char*, const char*> zstd[] = {
        {"text-3", "-3"}, {"text-19", "-19"}, {"mixed-1", "-1"}, {"mixed-wraps", "--zstd=wlog=10 -9"},
        {"mixed-nocheck", "--no-check -12"}, {"mixed-ultra", "--ultra -22"},
    };
    for (const auto& [name, options] : zstd) {
        // The name selects the data: those starting with "text" compress the small text, all
        // others the mixed bytes. Renaming a row can therefore change its content.
        const std::string& data = std::string(name).rfind("text", 0) == 0 ? small : mixed;
        const std::string packed = zstdStream(data, options);
        if (!packed.empty()) seed("unzstd", name, methodInput(1, 0, size(data), packed));
    }
    const std::string piped = zstdStream(far, "-5", true);
    // A skippable frame: 4 bytes of magic number, the length 3 in 4 bytes, and 3 bytes of content,
    // 11 in all. The literal is split before "abc" because a, b and c are hex digits and would be
    // read as part of the \x00 escape.
    const std::string skippable = std::string("\x53\x2a\x4d\x18\x03\x00\x00\x00" "abc", 11);
    if (!piped.empty()) {
        seed("unzstd", "far-piped-stopped", methodInput(1, 0, size(far), piped, 1));
        // Skippable frames yield no output, so the declared size counts only the two data frames.
        seed("unzstd", "frames", methodInput(1, 0, 2 * size(far), skippable + piped + skippable + piped));
    }
    seed("unzstd", "dictionary", methodInput(1, 0, 100, std::string("\x28\xb5\x2f\xfd\x01\x58\x2a", 7)));
}

// unxz: files of the xz tool (where it is installed) with each check type,
// each filter it reads and one it does not, several blocks and streams, a
// small dictionary, stored chunks, a stop.
void seedXz() {
    const std::string small = text(3000, 1);
    const std::string far = noise(9000, 4) + noise(9000, 4);
    const std::pair<const char*, const char*> shapes[] = {
        {"crc64", "-6"},
        {"none", "--check=none -0"},
        {"crc32-blocks", "--check=crc32 --block-size=1000"},
        {"sha256", "--check=sha256"},
        {"delta-x86", "--delta=dist=2 --x86 --lzma2=preset=1"},
        {"arm", "--arm --lzma2"},
        {"arm64", "--arm64=start=4096 --lzma2"},
        {"powerpc", "--powerpc --lzma2"},
        {"dict-4k", "--lzma2=dict=4KiB,lc=0,lp=4,pb=4"},
    };
    for (const auto& [name, options] : shapes) {
        // Every shape compresses the same 3000 bytes; a block size of 1000, for instance, splits
        // them into three blocks.
        const std::string xz = ombrex::test::xzCompress(small, options);
        if (!xz.empty()) seed("unxz", name, methodInput(1, 0, uint32_t(small.size()), xz));
    }
    const std::string stored = ombrex::test::xzCompress(far, "-0");
    if (!stored.empty()) seed("unxz", "stored-chunks", methodInput(1, 0, uint32_t(far.size()), stored));
    // The xz format allows zero bytes between streams in multiples of four; any other count would
    // make the file invalid.
    const std::string two = ombrex::test::xzCompress(small, "--check=crc32") + std::string(4, '\0') +
                            ombrex::test::xzCompress(far, "--x86 --lzma2");
    // The padding alone is 4 bytes, so an empty() test would not notice that the tool is absent. A
    // real xz stream is far longer than 8 bytes.
    if (two.size() > 8) seed("unxz", "two-streams", methodInput(1, 0, uint32_t(small.size() + far.size()), two));
    if (two.size() > 8)
        seed("unxz", "stopped", methodInput(1, 0, uint32_t(small.size() + far.size()), two, 1));
}

// Returns 2 for wrong usage. Tools that are not installed do not change the result: their seeds
// are left out, and the run still ends with 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    // Has to precede every seeding call below, since seed() builds its paths from it.
    corpus = argv[1];
    const std::vector<Stream> streams = methodStreams();
    seedInflate();
    seedLegacy(streams);
    seedDecodingTree();
    seedByteMethods();
    seedXz();
    // Runs the peer tools and wraps the streams made above, so the method seeds and the legacy
    // archive hold the same compressed bytes.
    std::map<std::string, std::string> archives = wholeArchives(streams);
    seedArchives(archives);
    seedSelfExtracting(archives);
    std::printf("seeds written to %s\n", corpus.string().c_str());
    return 0;
}

// Tests every entry of a ZIP archive in memory with zlib and with libdeflate:
// inflates the deflated entries, folds every entry into its CRC-32 and
// compares. Prints the bytes of output and the median time of each library.
//   usage: peer_inflate ARCHIVE [RUNS]
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "common/zip_records.h"

namespace {

// One stored or deflated entry as the central directory describes it. data points into the string
// that holds the whole archive, so that string must outlive the list and stay unchanged; both
// tests run over the same list.
struct Entry {
    uint16_t method;
    uint32_t crc, compressedSize, size;
    const uint8_t* data;
};

using ombrex::get16;
using ombrex::get32;
namespace signature = ombrex::signature;

// Looks backwards for the end record, then follows the central records it points to. False means
// the list may be partly filled and is not to be used.
bool readEntries(const std::string& file, std::vector<Entry>* entries) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
    // 22 bytes is an end record without a comment; a smaller file would make the subtraction below
    // wrap.
    if (file.size() < 22) return false;
    size_t end = file.size() - 22;
    while (get32(bytes + end) != signature::endRecord) {
        // 65557 is 22 plus 65535, the longest comment. The test for zero comes before the
        // decrement, as end is unsigned.
        if (end == 0 || file.size() - end > 65557) return false;
        --end;
    }
    uint32_t count = get16(bytes + end + 10);
    size_t at = get32(bytes + end + 16);
    for (uint32_t i = 0; i < count; i++) {
        if (at + 46 > file.size() || get32(bytes + at) != signature::centralHeader) return false;
        const uint8_t* h = bytes + at;
        size_t local = get32(h + 42);
        if (local + 30 > file.size()) return false;
        // The lengths come from the local header, whose extra field may differ from the central
        // one. With the header at 100, a 5-byte name and no extra field, data starts at 135.
        size_t data = local + 30 + get16(bytes + local + 26) + get16(bytes + local + 28);
        Entry e{uint16_t(get16(h + 10)), get32(h + 16), get32(h + 20), get32(h + 24), bytes + data};
        if (data + e.compressedSize > file.size()) return false;
        // Entries of other methods are passed over without an error, so the printed byte total
        // leaves them out.
        if (e.method == 0 || e.method == 8) entries->push_back(e);
        at += 46 + get16(h + 28) + get16(h + 30) + get16(h + 32);
    }
    return true;
}

// zlib as unzip uses it: a stream per entry, output through a 32 KiB buffer.
bool testWithZlib(const std::vector<Entry>& entries) {
    static uint8_t out[32768];
    z_stream z{};
    // Negative window bits mean raw deflate, without a zlib header. One stream serves the whole
    // list, reset before each deflated entry.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    bool ok = true;
    for (const Entry& e : entries) {
        uLong crc = crc32(0, nullptr, 0);
        if (e.method == 0) {
            crc = crc32(crc, e.data, e.size);
        } else {
            inflateReset(&z);
            z.next_in = const_cast<Bytef*>(e.data);
            z.avail_in = e.compressedSize;
            int rc;
            // Ends at the stream's end or on an error; input cut short gives Z_BUF_ERROR once no
            // progress is possible.
            do {
                z.next_out = out;
                z.avail_out = sizeof out;
                rc = inflate(&z, Z_NO_FLUSH);
                crc = crc32(crc, out, uInt(sizeof out - z.avail_out));
            } while (rc == Z_OK);
            ok = ok && rc == Z_STREAM_END;
        }
        ok = ok && crc == e.crc;
    }
    inflateEnd(&z);
    return ok;
}

// libdeflate as it is meant to be used: the whole entry in one call.
bool testWithLibdeflate(const std::vector<Entry>& entries, std::vector<uint8_t>& out) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    bool ok = d != nullptr;
    for (const Entry& e : entries) {
        uint32_t crc;
        if (e.method == 0) {
            crc = libdeflate_crc32(0, e.data, e.size);
        } else {
            size_t got = 0;
            // A failed allocation or an earlier failure skips the call. As got is passed, output
            // shorter than e.size still counts as success, and the CRC-32 has to catch it.
            ok = ok && libdeflate_deflate_decompress(d, e.data, e.compressedSize, out.data(), e.size, &got) ==
                           LIBDEFLATE_SUCCESS;
            crc = libdeflate_crc32(0, out.data(), got);
        }
        ok = ok && crc == e.crc;
    }
    libdeflate_free_decompressor(d);
    return ok;
}

// Needs runs of at least 1. The work comes first in the condition, so it is timed in full even
// after a failure, and ok never turns true again.
template <typename F>
double medianSeconds(int runs, F&& work, bool* ok) {
    std::vector<double> times;
    for (int i = 0; i < runs; i++) {
        auto start = std::chrono::steady_clock::now();
        *ok = work() && *ok;
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // Of 5 runs this takes the third fastest; of 4, also the third.
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peer_inflate ARCHIVE [RUNS]\n");
        return 2;
    }
    // Text that is no number gives 0, raised to 1 so that there is a median to take.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::ifstream in(argv[1], std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Entry> entries;
    if (!in.is_open()) {
        std::fprintf(stderr, "peer_inflate: %s: cannot be read\n", argv[1]);
        return 1;
    }
    if (!readEntries(file, &entries)) {
        std::fprintf(stderr, "peer_inflate: %s: not a ZIP archive this program reads\n", argv[1]);
        return 1;
    }
    uint64_t total = 0;
    uint32_t largest = 0;
    for (const Entry& e : entries) {
        total += e.size;
        largest = std::max(largest, e.size);
    }
    std::vector<uint8_t> out(largest + 1);
    bool ok = true;
    double zlibTime = medianSeconds(runs, [&] { return testWithZlib(entries); }, &ok);
    double libdeflateTime = medianSeconds(runs, [&] { return testWithLibdeflate(entries, out); }, &ok);
    if (!ok) {
        std::fprintf(stderr, "peer_inflate: %s: an entry failed its test\n", argv[1]);
        return 1;
    }
    std::printf("bytes %llu\nzlib %.6f\nlibdeflate %.6f\n", static_cast<unsigned long long>(total), zlibTime,
                libdeflateTime);
    return 0;
}

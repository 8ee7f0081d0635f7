// BZip2 and LZMA streams made by the peers' libraries (libbz2, liblzma),
// PPMd streams made by 7-Zip and Zstandard streams made by the zstd command,
// in the forms a ZIP entry holds them. Only where the tree has the libraries.
#pragma once
#ifndef _WIN32
#include <cstdint>
#include <string>

namespace ombrex::test {

// A bzip2 stream of data: block size 100k to 900k (1 to 9), work factor 0 to 250.
std::string bzip2Compress(const std::string& data, int blockSize100k, int workFactor = 0);

struct LzmaSettings {
    uint32_t preset = 6;          // 0 to 9
    uint32_t lc = 3, lp = 0, pb = 2;
    uint32_t dictionary = 0;      // 0: the preset's
};

// The data of a method-14 entry: the 4-byte header (version 9.20, properties
// size 5), the 5 property bytes and liblzma's stream, which always ends with
// the end marker (flag bit 1).
std::string lzmaZipPayload(const std::string& data, const LzmaSettings& settings);

// The data of a method-98 entry that 7-Zip writes of data with the given
// options ("-mx=9 -mo=16 -mmem=1m"); empty when 7z is missing or failed.
std::string ppmdZipPayload(const std::string& data, const std::string& options);

// An .xz file of data made by the xz tool with the given options ("-6
// --check=sha256", "--x86 --lzma2=preset=6"); empty when xz is missing or failed.
std::string xzCompress(const std::string& data, const std::string& options);

// What `zstd OPTIONS` makes of data ("-19", "--ultra -22 --no-check"), read
// from a file, or from standard input with `fromPipe` (the frame then has no
// content size); empty when zstd is missing or failed.
std::string zstdStream(const std::string& data, const std::string& options, bool fromPipe = false);

}  // namespace ombrex::test
#endif

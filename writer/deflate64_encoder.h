// A small Deflate64 (method 9) encoder: no library writes the method, so the
// writer has its own. Greedy matches over a 64 KiB window through hash
// chains, lengths up to 65538, one block with the fixed Huffman codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrex::writer {

// The whole Deflate64 stream of in. level 1 to 12 sets how far each match
// search runs (a longer search finds longer matches, more slowly).
std::string deflate64Compress(const std::string& in, int level);

// The same stream made from pieces: the encoder keeps the 64 KiB window and
// one longest match of lookahead, whatever the length of the data. The
// pieces give the same bytes as the whole data given at once.
struct Deflate64Encoder;
Deflate64Encoder* deflate64Begin(int level);
// Encodes data (the last piece when last is set), appending the bytes that
// are complete to *out.
void deflate64Put(Deflate64Encoder* encoder, const uint8_t* data, size_t size, bool last, std::string* out);
void deflate64End(Deflate64Encoder* encoder);

}  // namespace ombrex::writer

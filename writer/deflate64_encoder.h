// A small Deflate64 (method 9) encoder: no library writes the method, so the
// writer has its own. Greedy matches over a 64 KiB window through hash
// chains, lengths up to 65538, one block with the fixed Huffman codes.
#pragma once
#include <string>

namespace ombrex::writer {

// The whole Deflate64 stream of in. level 1 to 12 sets how far each match
// search runs (a longer search finds longer matches, more slowly).
std::string deflate64Compress(const std::string& in, int level);

}  // namespace ombrex::writer

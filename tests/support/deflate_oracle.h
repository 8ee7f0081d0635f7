// Deflate streams made by peers (zlib, and libdeflate where the tree has it)
// and test data of several shapes, for checking inflate against them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrex::test {

// zlib's strategies, by name.
enum class ZlibStrategy { Default, Filtered, HuffmanOnly, Rle, Fixed };

struct ZlibSettings {
    int level = 6;          // 0 to 9
    ZlibStrategy strategy = ZlibStrategy::Default;
    int windowBits = 15;    // 9 to 15
    int memLevel = 8;       // 1 to 9
};

// A raw deflate stream (no zlib header) of data.
std::string zlibDeflate(const std::string& data, const ZlibSettings& settings);
// The ZIP CRC-32 of data, by zlib.
uint32_t zlibCrc32(const std::string& data);
// Inflates a raw deflate stream with zlib; false when zlib finds it malformed.
bool zlibInflate(const std::string& compressed, std::string* out);

#ifndef _WIN32
// A raw deflate stream of data by libdeflate, level 1 to 12.
std::string libdeflateDeflate(const std::string& data, int level);
#endif

// Shapes of generated data.
enum class DataShape {
    Random,     // incompressible bytes
    Text,       // words of a small vocabulary, lines of varying length
    Runs,       // runs of one byte, of random lengths up to a few hundred
    Zeros,      // all zero
    Records,    // fixed-size binary records with counters and small fields
    FarRepeat,  // random blocks repeated at distances up to the whole window
    Mixed,      // pieces of all the shapes above, one after another
};

// Every shape, in the order above.
constexpr DataShape everyShape[] = {DataShape::Random,  DataShape::Text,      DataShape::Runs,
                                    DataShape::Zeros,   DataShape::Records,   DataShape::FarRepeat,
                                    DataShape::Mixed};

const char* shapeName(DataShape shape);

// Deterministic data of the given shape and size; seed varies the content.
std::string makeData(DataShape shape, size_t size, uint32_t seed);

}  // namespace ombrex::test

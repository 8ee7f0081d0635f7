// Malformed deflate streams of every kind, each with the bytes that inflate
// still flushes before it ends with CrcError. The routine's tests run them
// all; the damaged-archives table puts some of them into whole archives.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrex::test {

struct MalformedStream {
    std::string name;
    std::string stream;
    uint32_t size;            // the entry's declared size
    std::string flushed;      // what reaches the file anyway
    std::string archiveCase;  // the row of the damaged-archives table; empty: none
};

std::vector<MalformedStream> malformedDeflateStreams();

}  // namespace ombrex::test

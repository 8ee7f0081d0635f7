// ZIP records written byte by byte, for archives that a well-behaved writer
// would not make: names longer than any buffer, sizes left to data
// descriptors, records cut anywhere.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrex::test {

struct RawEntry {
    std::string name;           // stored name bytes, as written
    std::string data;           // stored (method 0) contents
    uint16_t flags = 0;
    bool descriptor = false;    // sizes and CRC after the data; zero in the local header
    std::string extra;          // extra field of both headers
    std::string comment;        // file comment
    uint32_t externalAttributes = 0x20;
};

struct RawArchive {
    std::string bytes;                    // the whole file
    std::vector<uint32_t> localOffsets;   // where each local header begins
    uint32_t centralOffset = 0;           // where the central directory begins
    uint32_t endOffset = 0;               // where the end record begins
};

// Local headers with their data, the central directory, the end record. Every
// offset counts from the start of the file, which begins with prefix.
RawArchive buildRawZip(const std::vector<RawEntry>& entries, const std::string& prefix = "",
                       bool endRecord = true);

uint32_t crcOf(const std::string& data);

// dir joined with name by the separator of the system the test runs on.
std::string pathIn(const std::string& dir, const std::string& name);

}  // namespace ombrex::test

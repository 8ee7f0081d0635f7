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

// The records of one entry whose sizes stand in a ZIP64 field (0xFFFFFFFF in
// the headers): its local header with its name, and its central header, with
// the offset of its local header in the field as well when it passes 32 bits.
struct Zip64Entry {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localOffset = 0;
};
std::string zip64LocalHeader(const Zip64Entry& e);
std::string zip64CentralHeader(const Zip64Entry& e);
// The ZIP64 end record, its locator and the end record whose fields defer to
// them, for a central directory of count records and size bytes at offset.
std::string zip64EndRecords(uint64_t count, uint64_t size, uint64_t offset);
// The little-endian bytes of a value, for records put together by hand.
void add16(std::string& out, uint32_t v);
void add32(std::string& out, uint32_t v);
void add64(std::string& out, uint64_t v);

// dir joined with name by the separator of the system the test runs on.
std::string pathIn(const std::string& dir, const std::string& name);

}  // namespace ombrex::test

// Reading the extra-field blocks of central and local records.
#pragma once
#include <cstdint>

namespace ombrex {

// Finds the field with this id in an extra block of length bytes. False when
// it is absent; a field that would run past the block ends the search.
bool findExtraField(const uint8_t* extra, uint32_t length, uint16_t id, const uint8_t** data,
                    uint16_t* size);

// The values that a ZIP64 field replaces: each one whose 32-bit field is full
// takes the next 8 bytes of the field, in this order. False when the field is
// too short for the values it must hold.
struct Zip64Values {
    uint64_t uncompressed;
    uint64_t compressed;
    uint64_t localOffset;
};
bool readZip64Field(const uint8_t* data, uint16_t size, bool uncompressedFull, bool compressedFull,
                    bool offsetFull, Zip64Values* values);

// The exact times of an entry, as Windows keeps file times: 100-ns units since
// 1601-01-01 UTC, 0 where the entry gives none.
enum ExactTime { modifiedTime, accessedTime, createdTime };
struct ExactTimes {
    uint64_t time[3];  // by ExactTime
};

// Adds to *times those it lacks that an extra block gives: the NTFS field
// (0x000a: 100-ns times) first, then the extended timestamp (0x5455: Unix
// seconds, whose central copy holds the modification time alone). A field
// that is malformed gives nothing, and nothing is read past its size.
void readExactTimes(const uint8_t* extra, uint32_t length, ExactTimes* times);

}  // namespace ombrex

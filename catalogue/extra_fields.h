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

}  // namespace ombrex

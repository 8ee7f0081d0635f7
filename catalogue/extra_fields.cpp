/*
 * Walks the id-and-size framing of an extra block and unpacks the 64-bit values of a ZIP64 field.
 * The data pointer handed back points into the caller's block, so that block must outlive it.
 */
#include "catalogue/extra_fields.h"

#include "common/little_endian.h"
#include "common/zip_records.h"

namespace ombrex {

bool findExtraField(const uint8_t* extra, uint32_t length, uint16_t id, const uint8_t** data,
                    uint16_t* size) {
    uint32_t at = 0;
    while (at + extraField::headerSize <= length) {
        uint16_t fieldId = get16(extra + at);
        uint16_t fieldSize = get16(extra + at + 2);
        // With length 10, a first field claiming 8 bytes would end at 12, so the search stops.
        if (at + extraField::headerSize + fieldSize > length) return false;
        if (fieldId == id) {
            *data = extra + at + extraField::headerSize;
            *size = fieldSize;
            return true;
        }
        at += extraField::headerSize + fieldSize;
    }
    return false;
}

bool readZip64Field(const uint8_t* data, uint16_t size, bool uncompressedFull, bool compressedFull,
                    bool offsetFull, Zip64Values* values) {
    uint16_t at = 0;
    uint64_t* targets[3] = {&values->uncompressed, &values->compressed, &values->localOffset};
    bool full[3] = {uncompressedFull, compressedFull, offsetFull};
    for (int i = 0; i < 3; ++i) {
        // A value that is not full takes no bytes: with only the last two full, they come from
        // offsets 0 and 8.
        if (!full[i]) continue;
        // Values taken before this point stay written in *values.
        if (at + 8 > size) return false;
        *targets[i] = get64(data + at);
        at = uint16_t(at + 8);
    }
    return true;
}

}  // namespace ombrex

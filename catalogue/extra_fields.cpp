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
        if (!full[i]) continue;
        if (at + 8 > size) return false;
        *targets[i] = get64(data + at);
        at = uint16_t(at + 8);
    }
    return true;
}

namespace {

// Seconds between 1601-01-01 and 1970-01-01, and 100-ns units in a second.
constexpr uint64_t unixEpochSeconds = 11644473600ull;
constexpr uint64_t unitsPerSecond = 10000000ull;

// Time i (0 modified, 1 accessed, 2 created), unless it is there already. A
// time of 0 stands for none.
void take(ExactTimes* times, int i, uint64_t value) {
    uint64_t* slots[3] = {&times->modified, &times->accessed, &times->created};
    uint8_t bit = uint8_t(1 << i);
    if (value == 0 || (times->present & bit)) return;
    *slots[i] = value;
    times->present = uint8_t(times->present | bit);
}

}  // namespace

void readExactTimes(const uint8_t* extra, uint32_t length, ExactTimes* times) {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    // NTFS: 4 reserved bytes, then attributes of a 16-bit tag and size; tag 1,
    // 24 bytes, holds the modification, access and creation times.
    if (findExtraField(extra, length, extraField::ntfsTimes, &data, &size)) {
        for (uint32_t at = 4; at + 4 <= size;) {
            uint16_t tag = get16(data + at), tagSize = get16(data + at + 2);
            at += 4;
            if (at + tagSize > size) break;
            if (tag == 1 && tagSize >= 24)
                for (int i = 0; i < 3; ++i) take(times, i, get64(data + at + 8 * i));
            at += tagSize;
        }
    }
    // Extended timestamp: a flags byte, then a signed 32-bit Unix time for
    // each of its low three bits that is set and that the field holds.
    if (findExtraField(extra, length, extraField::unixTimes, &data, &size) && size >= 1) {
        uint32_t at = 1;
        for (int i = 0; i < 3; ++i) {
            if (!(data[0] & (1 << i))) continue;
            if (at + 4 > size) break;
            int64_t seconds = int32_t(get32(data + at));
            take(times, i, uint64_t(seconds + int64_t(unixEpochSeconds)) * unitsPerSecond);
            at += 4;
        }
    }
}

}  // namespace ombrex

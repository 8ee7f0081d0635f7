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

namespace {

// Seconds between 1601-01-01 and 1970-01-01, and 100-ns units in a second.
constexpr int64_t unixEpochSeconds = 11644473600;
constexpr uint64_t unitsPerSecond = 10000000ull;

// Time i (an ExactTime), unless it is there already.
void take(ExactTimes* times, int i, uint64_t value) {
    if (!times->time[i]) times->time[i] = value;
}

}  // namespace

void readExactTimes(const uint8_t* extra, uint32_t length, ExactTimes* times) {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    // NTFS: 4 reserved bytes, then attributes of a 16-bit tag and size; tag 1,
    // 24 bytes, holds the modification, access and creation times.
    if (findExtraField(extra, length, extraField::ntfsTimes, &data, &size)) {
        for (uint32_t at = 4, next; at + 4 <= size; at = next) {
            next = at + 4 + get16(data + at + 2);
            if (get16(data + at) == 1 && next - at >= 28 && next <= size)
                for (int i = 0; i < 3; ++i) take(times, i, get64(data + at + 4 + 8 * i));
        }
    }
    // Extended timestamp: a flags byte, then a signed 32-bit Unix time for
    // each of its low three bits that is set, as far as the field holds them.
    if (findExtraField(extra, length, extraField::unixTimes, &data, &size) && size >= 1) {
        uint32_t at = 1;
        for (int i = 0; i < 3 && at + 4 <= size; ++i) {
            if (!((data[0] >> i) & 1)) continue;
            int64_t seconds = int32_t(get32(data + at));
            take(times, i, uint64_t(seconds + unixEpochSeconds) * unitsPerSecond);
            at += 4;
        }
    }
}

}  // namespace ombrex

#include "common/sfx_settings.h"

#include "common/crc32.h"
#include "common/little_endian.h"

namespace ombrex {

namespace {

void clear(SfxSettings* out) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    for (uint32_t i = 0; i < sizeof *out; ++i) bytes[i] = 0;
}

// A text of the record: no NUL inside, since the program keeps it terminated.
bool copyText(const uint8_t* from, uint32_t length, char* to) {
    for (uint32_t i = 0; i < length; ++i) {
        if (from[i] == 0) return false;
        to[i] = char(from[i]);
    }
    // Fits because readSettings has capped length at one less than the buffer.
    to[length] = 0;
    return true;
}

}  // namespace

// Needs size to be at least 20, which readSettings checks first, or the subtraction wraps. The
// inversions before and after are done here because the fold does none.
uint32_t settingsChecksum(const uint8_t* record, uint32_t size) {
    uint32_t crc = crc32UpdateLong(record, settingsRec::crc32, 0xFFFFFFFFu);
    crc = crc32UpdateLong(record + settingsRec::size, size - settingsRec::size, crc);
    return ~crc;
}

bool readSettings(const uint8_t* record, uint32_t size, SfxSettings* out) {
    clear(out);
    if (!record || size < uint32_t(settingsRec::size)) return false;
    if (get32(record + settingsRec::signatureAt) != settingsRec::signature) return false;
    if (get16(record + settingsRec::versionAt) != settingsRec::version) return false;
    uint32_t flags = get16(record + settingsRec::flags);
    uint32_t overwrite = record[settingsRec::overwrite];
    uint32_t destinationLength = get16(record + settingsRec::destinationLength);
    uint32_t commandLength = get16(record + settingsRec::commandLength);
    if (flags & ~uint32_t(settingsFlag::all)) return false;
    if (overwrite > uint32_t(SettingsOverwrite::Freshen)) return false;
    if (record[settingsRec::reserved] || get16(record + settingsRec::reserved2)) return false;
    if (destinationLength > settingsRec::maxDestination || commandLength > settingsRec::maxCommand) return false;
    if (size != settingsRec::size + destinationLength + commandLength) return false;
    if (get32(record + settingsRec::crc32) != settingsChecksum(record, size)) return false;
    // A temporary folder is only worth making for a command to run in it.
    if ((flags & settingsFlag::tempRun) && commandLength == 0) return false;
    const uint8_t* texts = record + settingsRec::size;
    if (!copyText(texts, destinationLength, out->destination) ||
        !copyText(texts + destinationLength, commandLength, out->command)) {
        clear(out);
        return false;
    }
    out->flags = uint16_t(flags);
    out->overwrite = SettingsOverwrite(overwrite);
    return true;
}

}  // namespace ombrex

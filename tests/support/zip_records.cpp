/*
 * Builds an archive in memory as one string, appending little-endian fields in file order. Each
 * offset is noted as the string's length just before its record is added, so it includes the
 * prefix, and the central directory is written after the data from those notes. Nothing checks the
 * entries, so a test can store any name, flags or extra field and then patch the bytes at the
 * returned offsets.
 */
#include "tests/support/zip_records.h"

#include <zlib.h>

#include "common/zip_records.h"

namespace ombrex::test {

namespace {

// The low byte goes first: 0x0102 becomes 02 01. add32 keeps the same order by adding its low half
// before its high half.
void add16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void add32(std::string& out, uint32_t v) {
    add16(out, v & 0xFFFF);
    add16(out, v >> 16);
}

}  // namespace

uint32_t crcOf(const std::string& data) {
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

RawArchive buildRawZip(const std::vector<RawEntry>& entries, const std::string& prefix, bool endRecord) {
    RawArchive a;
    a.bytes = prefix;
    for (const RawEntry& e : entries) {
        uint32_t crc = crcOf(e.data);
        uint32_t size = uint32_t(e.data.size());
        // Bit 3 tells a reader that CRC and sizes follow the data; the local header then holds
        // zeros, while the central header below still gets the real values.
        uint16_t flags = uint16_t(e.flags | (e.descriptor ? 0x0008 : 0));
        a.localOffsets.push_back(uint32_t(a.bytes.size()));
        add32(a.bytes, signature::localHeader);
        add16(a.bytes, 10);
        add16(a.bytes, flags);
        add16(a.bytes, 0);       // stored
        add16(a.bytes, 0x6000);  // 12:00:00
        add16(a.bytes, 0x5A21);  // 2025-01-01
        add32(a.bytes, e.descriptor ? 0 : crc);
        add32(a.bytes, e.descriptor ? 0 : size);
        add32(a.bytes, e.descriptor ? 0 : size);
        add16(a.bytes, uint32_t(e.name.size()));
        add16(a.bytes, uint32_t(e.extra.size()));
        a.bytes += e.name;
        a.bytes += e.extra;
        a.bytes += e.data;
        if (e.descriptor) {
            add32(a.bytes, 0x08074B50);
            add32(a.bytes, crc);
            add32(a.bytes, size);
            add32(a.bytes, size);
        }
    }
    a.centralOffset = uint32_t(a.bytes.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const RawEntry& e = entries[i];
        uint32_t size = uint32_t(e.data.size());
        add32(a.bytes, signature::centralHeader);
        add16(a.bytes, 20);
        add16(a.bytes, 10);
        add16(a.bytes, uint32_t(e.flags | (e.descriptor ? 0x0008 : 0)));
        add16(a.bytes, 0);
        add16(a.bytes, 0x6000);
        add16(a.bytes, 0x5A21);
        add32(a.bytes, crcOf(e.data));
        add32(a.bytes, size);
        add32(a.bytes, size);
        add16(a.bytes, uint32_t(e.name.size()));
        add16(a.bytes, uint32_t(e.extra.size()));
        add16(a.bytes, uint32_t(e.comment.size()));
        add16(a.bytes, 0);
        add16(a.bytes, 0);
        add32(a.bytes, e.externalAttributes);
        add32(a.bytes, a.localOffsets[i]);
        a.bytes += e.name;
        a.bytes += e.extra;
        a.bytes += e.comment;
    }
    a.endOffset = uint32_t(a.bytes.size());
    if (endRecord) {
        // The end record has not been added yet, so this is the size of the central headers alone.
        // The record itself takes 4 + 4 * 2 + 2 * 4 + 2 = 22 bytes.
        uint32_t centralSize = a.endOffset - a.centralOffset;
        add32(a.bytes, signature::endRecord);
        add16(a.bytes, 0);
        add16(a.bytes, 0);
        add16(a.bytes, uint32_t(entries.size()));
        add16(a.bytes, uint32_t(entries.size()));
        add32(a.bytes, centralSize);
        add32(a.bytes, a.centralOffset);
        add16(a.bytes, 0);
    }
    return a;
}

std::string pathIn(const std::string& dir, const std::string& name) {
#ifdef _WIN32
    return dir + "\\" + name;
#else
    return dir + "/" + name;
#endif
}

}  // namespace ombrex::test

/*
 * Builds ZIP records as strings, byte by byte in little-endian order. The add functions append to
 * a growing string, and the record builders call them in the order of the fields, so a call added,
 * dropped or moved shifts all that follows it in the record. buildRawZip makes a whole archive
 * with stored data and notes where its parts begin. The ZIP64 functions give single records, which
 * a caller joins with data of its own.
 */
#include "tests/support/zip_records.h"

#include <zlib.h>

#include "common/zip_records.h"

namespace ombrex::test {

// Keeps the low 16 bits and drops the rest without a word: 0x12345 is written as 45 23.
void add16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void add32(std::string& out, uint32_t v) {
    add16(out, v & 0xFFFF);
    add16(out, v >> 16);
}
void add64(std::string& out, uint64_t v) {
    add32(out, uint32_t(v));
    add32(out, uint32_t(v >> 32));
}

namespace {

// The ZIP64 field of sizes, and of the offset when it is given.
std::string zip64Field(const Zip64Entry& e, bool withOffset) {
    // Header ID 1, then the length of what follows: two sizes make 16 bytes, the offset makes it
    // 24. The uncompressed size comes first here, the reverse of the order in the headers.
    std::string f;
    add16(f, 1);
    add16(f, withOffset ? 24 : 16);
    add64(f, e.uncompressedSize);
    add64(f, e.compressedSize);
    if (withOffset) add64(f, e.localOffset);
    return f;
}

}  // namespace

std::string zip64LocalHeader(const Zip64Entry& e) {
    const std::string field = zip64Field(e, false);
    std::string h;
    add32(h, 0x04034B50);
    add16(h, 45);
    add16(h, e.flags);
    add16(h, e.method);
    // One 32-bit value covers two fields: its low half 0x6000 goes out first as the time, its high
    // half 0x5A21 as the date.
    add32(h, 0x5A216000);  // 2025-01-01 12:00
    add32(h, e.crc);
    add32(h, 0xFFFFFFFF);
    add32(h, 0xFFFFFFFF);
    add16(h, uint32_t(e.name.size()));
    add16(h, uint32_t(field.size()));
    return h + e.name + field;
}

std::string zip64CentralHeader(const Zip64Entry& e) {
    // 0xFFFFFFFF itself is the mark that sends a reader to the field, so 0xFFFFFFFE is the last
    // offset that can stand in the header.
    const bool offset64 = e.localOffset > 0xFFFFFFFEu;
    const std::string field = zip64Field(e, offset64);
    std::string h;
    add32(h, 0x02014B50);
    add16(h, 45);
    add16(h, 45);
    add16(h, e.flags);
    add16(h, e.method);
    add32(h, 0x5A216000);
    add32(h, e.crc);
    add32(h, 0xFFFFFFFF);
    add32(h, 0xFFFFFFFF);
    add16(h, uint32_t(e.name.size()));
    add16(h, uint32_t(field.size()));
    add16(h, 0);
    add16(h, 0);
    add16(h, 0);
    add32(h, 0x20);
    add32(h, offset64 ? 0xFFFFFFFF : uint32_t(e.localOffset));
    return h + e.name + field;
}

std::string zip64EndRecords(uint64_t count, uint64_t size, uint64_t offset) {
    std::string t;
    add32(t, 0x06064B50);
    // The bytes after this size field: versions 4, disk numbers 8, counts 16, size and offset 16,
    // together 44.
    add64(t, 44);
    add16(t, 45);
    add16(t, 45);
    add32(t, 0);
    add32(t, 0);
    add64(t, count);
    add64(t, count);
    add64(t, size);
    add64(t, offset);
    add32(t, 0x07064B50);
    add32(t, 0);
    // The locator points at the ZIP64 end record, taken to stand right behind the directory: 100
    // bytes at 5000 give 5100.
    add64(t, offset + size);
    add32(t, 1);
    add32(t, 0x06054B50);
    add16(t, 0);
    add16(t, 0);
    add16(t, 0xFFFF);
    add16(t, 0xFFFF);
    add32(t, 0xFFFFFFFF);
    add32(t, 0xFFFFFFFF);
    add16(t, 0);
    return t;
}

uint32_t crcOf(const std::string& data) {
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

RawArchive buildRawZip(const std::vector<RawEntry>& entries, const std::string& prefix, bool endRecord) {
    RawArchive a;
    a.bytes = prefix;
    for (const RawEntry& e : entries) {
        uint32_t crc = crcOf(e.data);
        uint32_t size = uint32_t(e.data.size());
        uint16_t flags = uint16_t(e.flags | (e.descriptor ? 0x0008 : 0));
        // Noted before the signature is written, so it is the header's first byte; the central
        // record of the same index uses it below.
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
        // The central record holds the true CRC and sizes even when the local header left them
        // zero for a descriptor, so a reader can still list the entry from here.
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

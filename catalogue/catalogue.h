// The archive catalogue: finds where the archive begins inside its file, walks
// its records and keeps one EntryRecord per central directory record.
#pragma once
#include <cstdint>

#include "catalogue/file_io.h"
#include "catalogue/image_end.h"
#include "common/little_endian.h"
#include "common/result_code.h"
#include "common/zip_records.h"

namespace ombrex {

// One catalogue entry. header, name and the name's terminator form one block of
// 47 + nameLength bytes that the driver copies as one piece.
struct EntryRecord {
    EntryRecord* next;       // following entry in archive order; null at the tail
    EntryRecord* prev;       // entry before; null at the head
    uint32_t selected;       // 1: extract this entry
    uint8_t header[hdr::size];  // central directory header; signature slot zero,
                                // nameLength the kept length
    char name[pathBufferSize];  // kept name: ANSI, '\' separators, zero-terminated
    uint8_t nameCut;         // 1: the stored name was longer than the kept name

    uint16_t flags() const { return get16(header + hdr::flags); }
    uint16_t method() const { return get16(header + hdr::method); }
    uint16_t modTime() const { return get16(header + hdr::modTime); }
    uint16_t modDate() const { return get16(header + hdr::modDate); }
    uint32_t crc32() const { return get32(header + hdr::crc32); }
    uint32_t compressedSize() const { return get32(header + hdr::compressedSize); }
    uint32_t uncompressedSize() const { return get32(header + hdr::uncompressedSize); }
    uint16_t nameLength() const { return get16(header + hdr::nameLength); }
    uint32_t externalAttributes() const { return get32(header + hdr::externalAttributes); }
    uint32_t localHeaderOffset() const { return get32(header + hdr::localHeaderOffset); }
};

// Closes any open archive, then opens the one at path and builds the list.
// On failure the catalogue is left closed and empty.
ResultCode catalogueOpen(const char* path);
// Closes the archive handle; with freeEntries also frees the list.
ResultCode catalogueClose(bool freeEntries);
// Stores head, tail and current entry where the pointers are not null, and
// returns the entry count.
int16_t catalogueEntries(EntryRecord** head, EntryRecord** tail, EntryRecord** current);

// The open archive (noFile when none) and its full path (empty when none).
FileHandle catalogueArchiveFile();
const char* catalogueArchivePath();
// Records the entry that the driver is working on.
void catalogueSetCurrent(EntryRecord* entry);

}  // namespace ombrex

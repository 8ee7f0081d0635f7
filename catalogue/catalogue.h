// The archive catalogue: finds where the archive begins inside its file, walks
// its records and keeps one EntryRecord per central directory record.
#pragma once
#include <cstdint>

#include "files/file_io.h"
#include "catalogue/image_end.h"
#include "catalogue/zip_directory.h"
#include "common/little_endian.h"
#include "common/result_code.h"
#include "common/zip_records.h"

namespace ombrex {

// Why an entry cannot be extracted, found when the catalogue reads it or when
// the driver checks its local header; None for an entry that may be tried.
enum class EntryProblem : uint8_t {
    None = 0,
    Overlaps,          // its data range is shared with another entry's
    NoLocalHeader,     // no local header signature where its record points
    LocalDisagrees,    // its local header names another name, method or size
    UnsafeUtf8Name,    // its UTF-8 name is not well formed, or holds a bidirectional control
};

// One catalogue entry. Its name lives apart, in the catalogue's name store,
// taking its own length and no more: the list of an archive of many entries
// costs about the bytes of its names and records.
struct EntryRecord {
    EntryRecord* next;       // following entry in archive order; null at the tail
    EntryRecord* prev;       // entry before; null at the head
    uint32_t selected;       // 1: extract this entry
    uint8_t header[hdr::size];  // central directory header; signature slot zero,
                                // nameLength the kept length
    const char* name;        // kept name: UTF-8, '\' separators, zero-terminated,
                             // at most maxPathChars characters (fitsPathBuffer);
                             // never null
    uint8_t nameCut;         // 1: the stored name was longer than the kept name
    uint8_t nameUtf8;        // 1: it was stored as UTF-8 (flag bit 11, a Unicode path
                             // field, or a Unix name that is valid UTF-8)
    EntryProblem problem;
    // The entry's sizes and where its local header stands in the file: the
    // ZIP64 values where the 32-bit fields are full, and the offset moved by
    // the bytes prepended to an archive whose offsets were not adjusted.
    uint64_t compressed;
    uint64_t uncompressed;
    uint64_t localOffset;
    // Where the central record stands, for a later look at its extra field.
    uint64_t centralOffset;
    // The WinZip AES field (0x9901) when present: its version (0 when absent),
    // key strength (1, 2, 3 for 128, 192, 256 bits) and the actual method.
    uint16_t aesVersion;
    uint8_t aesStrength;
    uint16_t aesMethod;
    // The stored name as the central record has it, before any decoding: its
    // length and CRC-32, against which the local header's name is checked.
    uint16_t storedNameLength;
    uint32_t storedNameCrc;

    uint16_t flags() const { return get16(header + hdr::flags); }
    uint16_t method() const { return get16(header + hdr::method); }
    uint16_t modTime() const { return get16(header + hdr::modTime); }
    uint16_t modDate() const { return get16(header + hdr::modDate); }
    uint32_t crc32() const { return get32(header + hdr::crc32); }
    uint64_t compressedSize() const { return compressed; }
    uint64_t uncompressedSize() const { return uncompressed; }
    uint16_t nameLength() const { return get16(header + hdr::nameLength); }
    uint32_t externalAttributes() const { return get32(header + hdr::externalAttributes); }
    uint64_t localHeaderOffset() const { return localOffset; }
    // A name that ends in a separator is a folder's, whatever the attributes
    // say; so is an entry with the folder attribute.
    bool isFolder() const;
};

// Closes any open archive, then opens the one at path and builds the list.
// On failure the catalogue is left closed and empty.
ResultCode catalogueOpen(const char* path);
// Closes the archive handle; with freeEntries also frees the list.
ResultCode catalogueClose(bool freeEntries);
// Stores head, tail and current entry where the pointers are not null, and
// returns the entry count.
int32_t catalogueEntries(EntryRecord** head, EntryRecord** tail, EntryRecord** current);

// The open archive (noFile when none) and its full path (empty when none).
FileHandle catalogueArchiveFile();
const char* catalogueArchivePath();
// Records the entry that the driver is working on.
void catalogueSetCurrent(EntryRecord* entry);
// The bytes prepended to the archive after its offsets were written (0 for an
// archive whose offsets count from the start of the file), and whether the
// list came from the central directory rather than the record walk.
uint64_t catalogueBaseShift();
bool catalogueFromDirectory();
// The end records as the opening read them.
const DirectoryEnd& catalogueDirectoryEnd();
// Room a caller gives catalogueLocalHeader: a whole name and a whole extra field.
constexpr uint32_t localCheckScratchSize = 0x20000;
// Reads entry's local header and checks it against the central record: its
// signature, its stored name (length and CRC-32), its method and, unless the sizes
// follow the data, its sizes. *dataOffset receives where the entry's data
// begins, *problem what disagrees (None when all agrees). A failed seek or
// read gives its code.
ResultCode catalogueLocalHeader(const EntryRecord* entry, uint8_t* scratch, uint64_t* dataOffset,
                                EntryProblem* problem);
// Reads the extra field of entry's central record into buffer (size bytes at
// most); *length receives its whole length, which may exceed size.
ResultCode catalogueCentralExtra(const EntryRecord* entry, uint8_t* buffer, uint32_t size,
                                 uint32_t* length);

}  // namespace ombrex

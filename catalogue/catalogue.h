// The archive catalogue: opens an archive into an Archive value, finding where
// it begins inside its file, walking its records and keeping one EntryRecord
// per central directory record.
#pragma once
#include <cstdint>

#include "catalogue/entry_pool.h"
#include "catalogue/extra_fields.h"
#include "catalogue/image_end.h"
#include "catalogue/zip_directory.h"
#include "common/little_endian.h"
#include "common/result_code.h"
#include "common/zip_records.h"
#include "files/file_io.h"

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

// One catalogue entry: the fields of its central directory record as parsed,
// its stored name and the name it is kept under, apart. Both names live in the
// archive's name store, taking their own lengths and no more: the list of an
// archive of many entries costs about the bytes of its names and records.
struct EntryRecord {
    EntryRecord* next;       // following entry in archive order; null at the tail
    EntryRecord* prev;       // entry before; null at the head
    uint32_t selected;       // 1: extract this entry
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;          // general purpose bits; bit 0: encrypted
    uint16_t method;
    uint16_t modTime;        // MS-DOS time and date
    uint16_t modDate;
    uint32_t crc32;
    // The sizes and where the local header stands in the file: the ZIP64
    // values where the 32-bit fields are full, and the offset moved by the
    // bytes prepended to an archive whose offsets were not adjusted.
    uint64_t compressedSize;    // with the encryption header of an encrypted entry
    uint64_t uncompressedSize;
    uint64_t localHeaderOffset;
    uint32_t externalAttributes;  // its low byte is the MS-DOS attribute byte
    uint16_t internalAttributes;
    uint16_t diskNumberStart;
    uint16_t extraLength;
    uint16_t commentLength;
    // Where the central record stands, for a later look at its extra field.
    uint64_t centralOffset;
    // The stored name, as the central record has it, before any decoding (not
    // terminated), its length and CRC-32, against which the local header's name
    // is checked.
    const uint8_t* storedName;
    uint16_t storedNameLength;
    uint32_t storedNameCrc;
    // The kept name: UTF-8, '\' separators, zero-terminated, at most
    // maxPathChars characters in maxKeptNameBytes bytes; never null.
    // nameLength is its length in bytes.
    const char* name;
    uint16_t nameLength;
    uint8_t nameCut;         // 1: the stored name was longer than the kept name
    uint8_t nameUtf8;        // 1: it was stored as UTF-8 (flag bit 11, a Unicode path
                             // field, or a Unix name that is valid UTF-8)
    EntryProblem problem;
    // The WinZip AES field (0x9901) when present: its version (0 when absent),
    // key strength (1, 2, 3 for 128, 192, 256 bits) and the actual method.
    uint16_t aesVersion;
    uint8_t aesStrength;
    uint16_t aesMethod;
    // The exact times of its NTFS or extended timestamp field, which win over
    // the MS-DOS time; those of the local header join them when the driver
    // checks it.
    ExactTimes times;

    // A name that ends in a separator is a folder's, whatever the attributes
    // say; so is an entry with the folder attribute.
    bool isFolder() const;
    // The Unix mode (file type and permission bits, the high half of the
    // external attributes) of an entry written on a Unix or macOS host; 0 when
    // the entry carries none.
    uint32_t unixMode() const;
    // Whether its Unix mode makes it a symbolic link, whose data is the
    // link's target.
    bool isSymlink() const;
};

// The longest kept name in bytes: what a path holds, within a 16-bit length.
constexpr uint32_t maxKeptNameBytes = uint32_t(maxPathBytes) < 65535u ? uint32_t(maxPathBytes) : 65535u;

// The path of an archive that holds no list.
inline char noArchivePath[1] = {};

// The store of the entries' names (catalogue.cpp).
struct NameBlock;

// One open archive and its list. Opening fills it; closing empties it. Every
// member has its initial value in the image itself, so that an archive may be
// a global of the Windows program, which starts without the C runtime's
// start-up.
struct Archive {
    // The full path of the open archive, empty when none: a buffer of
    // pathBufferSize bytes from the heap while a list is held, else the one
    // empty text (a path buffer would make the image of a global archive
    // as large).
    char* path = noArchivePath;
    FileHandle file = noFile;        // the open archive; noFile when none
    EntryPool* pool = nullptr;       // where the entries come from
    NameBlock* names = nullptr;      // where their names are kept
    uint32_t count = 0;
    EntryRecord* head = nullptr;
    EntryRecord* tail = nullptr;
    // The bytes prepended to the archive after its offsets were written (0 for
    // an archive whose offsets count from the start of the file).
    uint64_t baseShift = 0;
    // The list came from the central directory rather than the record walk.
    bool fromDirectory = false;
    // The end records as the opening read them.
    DirectoryEnd directoryEnd = {};
};

// Closes any archive open in archive, then opens the one at path and builds
// the list. On failure archive is left closed and empty.
ResultCode catalogueOpen(Archive* archive, const char* path);
// Closes the archive's handle; with freeEntries also frees the list.
ResultCode catalogueClose(Archive* archive, bool freeEntries);

// Room a caller gives catalogueLocalHeader: a whole name and a whole extra field.
constexpr uint32_t localCheckScratchSize = 0x20000;
// Reads entry's local header and checks it against the central record: its
// signature, its stored name (length and CRC-32), its method and, unless the sizes
// follow the data, its sizes. *dataOffset receives where the entry's data
// begins, *problem what disagrees (None when all agrees). A failed seek or
// read gives its code. With localTimes, the exact times of the local extra
// field that *localTimes lacks are added to it.
ResultCode catalogueLocalHeader(const Archive& archive, const EntryRecord* entry, uint8_t* scratch,
                                uint64_t* dataOffset, EntryProblem* problem, ExactTimes* localTimes = nullptr);

}  // namespace ombrex

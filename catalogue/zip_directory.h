// The end of an archive's central directory, read from its end record and,
// where there is one, its ZIP64 locator and end record: the one reader of
// these records, for the catalogue and for pack's copying of ZIP files.
#pragma once
#include <cstdint>

#include "catalogue/record_reader.h"
#include "common/result_code.h"

namespace ombrex {

struct DirectoryEnd {
    uint64_t entries;        // entry count
    uint64_t size;           // bytes of central records
    uint64_t offset;         // the stated offset of the first central record
    uint64_t end;            // where the central records end (the first end record)
    uint64_t endRecord;      // where the end record stands
    uint16_t commentLength;  // the archive comment's length, after the end record
    bool zip64;              // the values come from a ZIP64 end record
    bool multiPart;          // a record names a disk other than the first, or more than one
};

// The room findDirectoryEnd takes in scratch: the end record's fixed part and
// the longest comment.
constexpr uint32_t endSearchSize = 22 + 0xFFFF;

// Takes the 32-bit values of the end record whose fixed part is fixed, standing
// at position.
void takeEndRecord(const uint8_t* fixed, uint64_t position, DirectoryEnd* d);
// Reads the ZIP64 end record through its locator, which stands just before the
// end record at d->endRecord, into d; leaves d as it is when there is no
// locator. ArchiveCorrupt when the locator leads to no ZIP64 end record.
ResultCode readZip64End(RecordReader& r, DirectoryEnd* d);
// Finds the last end record of the file whose comment fits in the file, and
// the ZIP64 end record it leads to. EndOfFile when there is none.
ResultCode findDirectoryEnd(RecordReader& r, uint8_t* scratch, uint64_t fileSize, DirectoryEnd* d);

}  // namespace ombrex

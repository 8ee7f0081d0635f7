// How the catalogue's list is built, for the catalogue's own walks: the open
// steps that every way of building shares, and the one way an entry is made
// from a record, so that every list holds its entries in the same form.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "catalogue/record_reader.h"

namespace ombrex {

// One central record as read: its fixed part (signature included), its whole
// stored name and extra field, and where it stands.
struct CentralRecord {
    uint8_t fixed[hdr::size];
    const uint8_t* name;
    uint32_t nameLength;
    const uint8_t* extra;
    uint32_t extraLength;
    uint64_t position;
};

// The room of a build's scratch: a whole stored name (64 KiB) and, after it, a
// whole extra field (64 KiB).
constexpr uint32_t buildNameRoom = 0x10000;
constexpr uint32_t buildScratchSize = 2 * buildNameRoom;

// Builds the list of the open archive with the reader at the archive's start
// (after an executable's image); fileSize is the file's size.
using CatalogueBuild = ResultCode (*)(Archive& archive, RecordReader& r, uint8_t* scratch, uint64_t fileSize);

// catalogueOpen with its list built by build: the archive is opened, its
// full path kept, and on failure it is left closed and empty.
ResultCode catalogueOpenWith(Archive* archive, const char* path, CatalogueBuild build);

// Appends the entry of a record at the tail of the list: its name decoded,
// its ZIP64 and AES values read from its extra field. *zip64 tells whether
// the record holds any of its values in a ZIP64 field.
ResultCode catalogueAppend(Archive& archive, const CentralRecord& record, bool* zip64);

}  // namespace ombrex

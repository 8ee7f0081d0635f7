#include "catalogue/zip_directory.h"

#include "common/little_endian.h"
#include "common/zip_records.h"

namespace ombrex {

static_assert(endSearchSize == endRec::size + 0xFFFF, "the search covers the longest comment");

void takeEndRecord(const uint8_t* p, uint64_t position, DirectoryEnd* d) {
    d->entries = get16(p + endRec::entryCount);
    d->size = get32(p + endRec::centralSize);
    d->offset = get32(p + endRec::centralOffset);
    d->end = position;
    d->endRecord = position;
    d->commentLength = get16(p + endRec::commentLength);
    d->zip64 = false;
    d->multiPart = get16(p + endRec::diskNumber) != 0 || get16(p + endRec::centralDisk) != 0 ||
                   get16(p + endRec::entriesOnDisk) != get16(p + endRec::entryCount);
}

// An archive with prepended bytes has its ZIP64 end record right before the
// locator, where it is looked for when it is not at its stated offset.
ResultCode readZip64End(RecordReader& r, DirectoryEnd* d) {
    uint64_t endRecord = d->endRecord;
    if (endRecord < zip64Loc::size + zip64End::size) return ResultCode::Ok;
    uint8_t locator[zip64Loc::size];
    readerSeek(r, endRecord - zip64Loc::size);
    ResultCode rc = readerRead(r, locator, zip64Loc::size);
    if (rc != ResultCode::Ok || get32(locator) != signature::zip64Locator) return ResultCode::Ok;
    bool locatorParts = get32(locator + zip64Loc::endRecordDisk) != 0 || get32(locator + zip64Loc::diskCount) > 1;
    uint64_t candidates[2] = {get64(locator + zip64Loc::endRecordOffset),
                              endRecord - zip64Loc::size - zip64End::size};
    for (uint64_t at : candidates) {
        if (at > endRecord - zip64Loc::size - zip64End::size) continue;
        uint8_t record[zip64End::size];
        readerSeek(r, at);
        if (readerRead(r, record, zip64End::size) != ResultCode::Ok || get32(record) != signature::zip64EndRecord)
            continue;
        d->entries = get64(record + zip64End::entryCount);
        d->size = get64(record + zip64End::centralSize);
        d->offset = get64(record + zip64End::centralOffset);
        d->end = at;
        d->zip64 = true;
        d->multiPart = d->multiPart || locatorParts || get32(record + zip64End::diskNumber) != 0 ||
                       get32(record + zip64End::centralDisk) != 0 ||
                       get64(record + zip64End::entriesOnDisk) != d->entries;
        return ResultCode::Ok;
    }
    return ResultCode::ArchiveCorrupt;
}

ResultCode findDirectoryEnd(RecordReader& r, uint8_t* scratch, uint64_t fileSize, DirectoryEnd* d) {
    if (fileSize < endRec::size) return ResultCode::EndOfFile;
    uint64_t span = fileSize < endSearchSize ? fileSize : endSearchSize;
    uint64_t base = fileSize - span;
    readerSeek(r, base);
    ResultCode rc = readerRead(r, scratch, uint32_t(span));
    if (rc != ResultCode::Ok) return rc;
    for (uint64_t i = span - endRec::size + 1; i-- > 0;) {
        const uint8_t* p = scratch + i;
        if (get32(p) != signature::endRecord) continue;
        if (i + endRec::size + get16(p + endRec::commentLength) > span) continue;
        takeEndRecord(p, base + i, d);
        return readZip64End(r, d);
    }
    return ResultCode::EndOfFile;
}

}  // namespace ombrex

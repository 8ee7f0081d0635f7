#include "catalogue/catalogue.h"

#include <cstring>

#include "catalogue/entry_pool.h"
#include "catalogue/image_end.h"
#include "catalogue/path_forms.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint16_t mzSignature = 0x5A4D;  // "MZ"

constexpr uint32_t entriesPerBlock = 49;

// The record buffer: a central directory header with its signature slot and
// a kept name with its terminator, then a local header with its signature slot.
constexpr uint32_t nameArea = hdr::size;
constexpr uint32_t localArea = nameArea + pathBufferSize;
constexpr uint32_t recordBufferSize = localArea + localHdr::size;

// The one catalogue of the process. Every member has its initial value in the
// image itself: the Windows program starts without the C runtime's start-up.
struct Catalogue {
    char archivePath[pathBufferSize] = {};  // full path of the open archive; empty when none
    FileHandle archive = noFile;
    EntryPool* pool = nullptr;
    uint16_t count = 0;
    EntryRecord* head = nullptr;
    EntryRecord* tail = nullptr;
    EntryRecord* current = nullptr;
};
Catalogue cat;

// Reads exactly count bytes. A record that the end of the file cuts short is
// EndOfFile, never a record completed from older bytes.
ResultCode readAll(FileHandle h, uint8_t* buffer, uint32_t count) {
    uint32_t total = 0;
    while (total < count) {
        uint32_t got = 0;
        ResultCode r = fileRead(h, buffer + total, count - total, &got);
        if (r != ResultCode::Ok) return r;
        total += got;
    }
    return ResultCode::Ok;
}

// Moves forward by amount bytes, in steps that a signed 32-bit distance holds,
// so that a huge stored size can never move the walk backwards.
ResultCode skipForward(FileHandle h, uint64_t amount) {
    constexpr uint64_t step = 0x7FFFFFFF;
    do {
        uint64_t now = amount < step ? amount : step;
        ResultCode r = fileSeek(h, int32_t(now), FILE_CURRENT_ORIGIN, nullptr);
        if (r != ResultCode::Ok) return r;
        amount -= now;
    } while (amount);
    return ResultCode::Ok;
}

// The walk over the records from the current position of the archive.
ResultCode walkRecords(uint8_t* buffer) {
    FileHandle h = cat.archive;
    for (;;) {
        uint8_t signatureBytes[4];
        ResultCode r = readAll(h, signatureBytes, 4);
        if (r != ResultCode::Ok) return r;
        uint32_t found = get32(signatureBytes);

        if (found == signature::centralHeader) {
            r = readAll(h, buffer + 4, hdr::size - 4);
            if (r != ResultCode::Ok) return r;
            uint32_t storedLength = get16(buffer + hdr::nameLength);
            uint32_t kept = storedLength < uint32_t(maxPathChars) ? storedLength : uint32_t(maxPathChars);
            char* name = reinterpret_cast<char*>(buffer + nameArea);
            r = readAll(h, buffer + nameArea, kept);
            if (r != ResultCode::Ok) return r;
            name[kept] = 0;
            uint64_t skip = uint64_t(get16(buffer + hdr::extraLength)) + get16(buffer + hdr::commentLength) +
                            (storedLength - kept);
            if (skip) {
                r = skipForward(h, skip);
                if (r != ResultCode::Ok) return r;
            }
            toAnsi(name, name);
            for (uint32_t i = 0; i < kept; ++i)
                if (name[i] == '/') name[i] = '\\';
            buffer[hdr::nameLength] = uint8_t(kept);
            buffer[hdr::nameLength + 1] = uint8_t(kept >> 8);

            auto* entry = static_cast<EntryRecord*>(entryPoolAlloc(cat.pool));
            if (!entry) return ResultCode::NoMemory;
            entry->prev = cat.tail;
            if (cat.tail)
                cat.tail->next = entry;
            else
                cat.head = entry;
            cat.tail = entry;
            ++cat.count;
            entry->selected = 1;
            std::memcpy(entry->header, buffer, hdr::size);
            std::memcpy(entry->name, name, kept);
            entry->nameCut = storedLength > kept ? 1 : 0;
        } else if (found == signature::localHeader) {
            uint8_t* local = buffer + localArea;
            r = readAll(h, local + 4, localHdr::size - 4);
            if (r != ResultCode::Ok) return r;
            uint64_t skip = uint64_t(get16(local + localHdr::nameLength)) + get16(local + localHdr::extraLength) +
                            get32(local + localHdr::compressedSize);
            if (skip) {
                r = skipForward(h, skip);
                if (r != ResultCode::Ok) return r;
            }
        } else if (found == signature::endRecord) {
            return ResultCode::Ok;
        } else {
            return ResultCode::ArchiveCorrupt;
        }
    }
}

}  // namespace

ResultCode catalogueClose(bool freeEntries) {
    ResultCode r = ResultCode::Ok;
    if (cat.archive != noFile) {
        cat.archivePath[0] = 0;
        r = fileClose(cat.archive);
        cat.archive = noFile;
    }
    if (freeEntries) {
        entryPoolFree(cat.pool);
        cat.pool = nullptr;
        cat.count = 0;
        cat.head = cat.tail = cat.current = nullptr;
    }
    return r;
}

ResultCode catalogueOpen(const char* path) {
    ignore(catalogueClose(true));
    cat.archivePath[0] = 0;
    cat.pool = entryPoolCreate(sizeof(EntryRecord), entriesPerBlock);
    if (!cat.pool) return ResultCode::NoMemory;

    ResultCode r = ResultCode::OpenError;
    uint8_t* buffer = nullptr;
    // A path that no buffer holds, as a full form that does not fit, is
    // refused: a cut path would name another file.
    if (fitsPathBuffer(path)) {
        std::memcpy(cat.archivePath, path, std::strlen(path) + 1);
        r = fileOpenRead(&cat.archive, cat.archivePath);
    }
    if (r == ResultCode::Ok) {
        fullPath(cat.archivePath, path);
        if (!cat.archivePath[0]) r = ResultCode::OpenError;
    }
    if (r == ResultCode::Ok) {
        buffer = static_cast<uint8_t*>(platform::allocZeroed(recordBufferSize));
        if (!buffer) r = ResultCode::NoMemory;
    }
    if (r == ResultCode::Ok) {
        uint8_t first[2] = {0, 0};
        r = fileRead(cat.archive, first, 2, nullptr);
        if (r == ResultCode::Ok) {
            // An executable carries its archive after its image; any other
            // file is an archive from its first byte.
            uint32_t start = get16(first) == mzSignature ? findArchiveStart(cat.archive) : 0;
            r = fileSeek(cat.archive, int32_t(start), FILE_BEGIN_ORIGIN, nullptr);
        }
    }
    if (r == ResultCode::Ok) r = walkRecords(buffer);
    platform::freeMemory(buffer);
    if (r != ResultCode::Ok) {
        ignore(catalogueClose(true));
        cat.archivePath[0] = 0;
    }
    return r;
}

int16_t catalogueEntries(EntryRecord** head, EntryRecord** tail, EntryRecord** current) {
    if (head) *head = cat.head;
    if (tail) *tail = cat.tail;
    if (current) *current = cat.current;
    return int16_t(cat.count);
}

FileHandle catalogueArchiveFile() { return cat.archive; }
const char* catalogueArchivePath() { return cat.archivePath; }
void catalogueSetCurrent(EntryRecord* entry) { cat.current = entry; }

}  // namespace ombrex

#include "catalogue/catalogue.h"

#include <cstring>

#include "catalogue/catalogue_build.h"
#include "catalogue/entry_pool.h"
#include "catalogue/extra_fields.h"
#include "catalogue/image_end.h"
#include "catalogue/record_reader.h"
#include "catalogue/utf8.h"
#include "catalogue/zip_directory.h"
#include "common/cp437.h"
#include "common/zip_records.h"
#include "common/crc32.h"
#include "common/heap_sort.h"
#include "common/little_endian.h"
#include "files/path_forms.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint16_t mzSignature = 0x5A4D;  // "MZ"

constexpr uint32_t entriesPerBlock = 49;

// Room for a whole stored name and a whole extra field, each up to 65535 bytes.
constexpr uint32_t fieldRoom = buildNameRoom;
constexpr uint32_t scratchSize = buildScratchSize;

}  // namespace

// The store of the entries' names: blocks from the heap, each name taking its
// bytes and its terminator, freed all at once with the list.
struct NameBlock {
    NameBlock* next;
    uint32_t used;
    char bytes[0x20000 - 16];  // room for the longest kept name
};

namespace {

// Room for room bytes at the end of the store, or null when memory is out;
// keepName then takes what was written there.
char* nameRoom(Archive& archive, uint32_t room) {
    NameBlock*& names = archive.names;
    if (!names || names->used + room > sizeof names->bytes) {
        auto* block = static_cast<NameBlock*>(platform::allocZeroed(sizeof(NameBlock)));
        if (!block) return nullptr;
        block->next = names;
        names = block;
    }
    return names->bytes + names->used;
}
// Keeps the length bytes written at the store's room, closed by a terminator.
const char* keepName(Archive& archive, uint32_t length) {
    char* at = archive.names->bytes + archive.names->used;
    at[length] = 0;
    archive.names->used += length + 1;
    return at;
}

// A copy of text (length bytes) in the store, or null when memory is out.
const char* storeName(Archive& archive, const void* text, uint32_t length) {
    char* at = nameRoom(archive, length + 1);
    if (!at) return nullptr;
    std::memcpy(at, text, length);
    return keepName(archive, length);
}

void freeNames(Archive& archive) {
    while (archive.names) {
        NameBlock* next = archive.names->next;
        platform::freeMemory(archive.names);
        archive.names = next;
    }
}


void freeEntries(Archive& archive) {
    freeNames(archive);
    entryPoolFree(archive.pool);
    archive.pool = nullptr;
    archive.count = 0;
    archive.head = archive.tail = nullptr;
}

// Whether a well-formed UTF-8 name holds a character that turns the order in
// which the rest of it is shown (an override or isolate), so that a name may
// look like another.
bool holdsBidiControl(const uint8_t* name, size_t length) {
    size_t at = 0;
    uint32_t c = 0;
    while (at < length && nextUtf8(name, length, &at, &c))
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
    return false;
}

// The OEM-coded name as UTF-8 text, of whole characters up to a kept name's
// room (size bytes with the terminator): CP437 on POSIX, the system's OEM
// code page on Win32. Returns whether characters were left out; *textLength
// is the bytes written.
bool oemNameToText(char* out, uint32_t size, const uint8_t* name, uint32_t length, uint32_t* textLength) {
#ifdef _WIN32
    return platform::oemToText(out, size, size_t(maxPathChars), name, length, textLength);
#else
    uint32_t o = 0, i = 0;
    for (; i < length; ++i) {
        uint8_t bytes[4];
        size_t n = putUtf8(bytes, cp437CodePoint(name[i]));
        if (o + n + 1 > size) break;
        std::memcpy(out + o, bytes, n);
        o += uint32_t(n);
    }
    out[o] = 0;
    *textLength = o;
    return i < length;
#endif
}

// How many of the length bytes of well-formed UTF-8 at name fit a kept name,
// in whole characters.
uint32_t utf8BytesThatFit(const uint8_t* name, uint32_t length) {
    size_t at = 0, chars = 0;
    uint32_t c = 0;
    while (at < length) {
        size_t next = at;
        if (!nextUtf8(name, length, &next, &c)) break;
        chars += c > 0xFFFF ? 2 : 1;
        if (chars > size_t(maxPathChars) || next > maxKeptNameBytes) break;
        at = next;
    }
    return uint32_t(at);
}

// The name an entry is shown and written under, into entry->name (false when
// the name store has no memory for it): the UTF-8 name of a Unicode path
// field whose CRC-32 matches the stored name, else the stored name, which is
// UTF-8 with flag bit 11 or when a Unix or macOS writer stored valid UTF-8,
// and OEM text otherwise. A UTF-8 name that is not well formed, or that turns
// the order of what follows, is refused: shown as OEM text and never written.
bool takeName(Archive& archive, EntryRecord* entry, const CentralRecord& record) {
    const uint8_t* name = record.name;
    uint32_t length = record.nameLength;
    entry->storedNameLength = uint16_t(length);
    entry->storedNameCrc = crc32UpdateLong(name, length, 0xFFFFFFFF) ^ 0xFFFFFFFF;
    entry->storedName = reinterpret_cast<const uint8_t*>(storeName(archive, name, length));
    if (!entry->storedName) return false;
    uint16_t flags = get16(record.fixed + hdr::flags);
    uint8_t host = uint8_t(get16(record.fixed + hdr::versionMadeBy) >> 8);
    bool utf8 = (flags & zipFlag::utf8Names) != 0;
    const uint8_t* field = nullptr;
    uint16_t fieldSize = 0;
    if (!utf8 && findExtraField(record.extra, record.extraLength, extraField::unicodePath, &field, &fieldSize) &&
        fieldSize >= 5 && field[0] == 1 && get32(field + 1) == entry->storedNameCrc) {
        name = field + 5;
        length = fieldSize - 5u;
        utf8 = true;
    }
    bool guessed = !utf8 && (host == hostSystem::unixHost || host == hostSystem::macOsHost) &&
                   !isAscii(name, length) && isWellFormedUtf8(name, length);

    uint32_t textLength = 0;
    bool cut = false;
    char* text = nullptr;
    if (utf8 && (!isWellFormedUtf8(name, length) || holdsBidiControl(name, length))) {
        // Refused, never guessed at; shown as OEM text.
        entry->problem = EntryProblem::UnsafeUtf8Name;
        utf8 = false;
        name = record.name;
        length = record.nameLength;
    }
    if (utf8 || guessed) {
        utf8 = true;
        // A guessed name is not refused for a control: it is marked.
        if (holdsBidiControl(name, length)) entry->problem = EntryProblem::UnsafeUtf8Name;
        textLength = utf8BytesThatFit(name, length);
        text = nameRoom(archive, textLength + 1);
        if (!text) return false;
        std::memcpy(text, name, textLength);
        cut = textLength < length;
    } else {
        // Three bytes of UTF-8 at most for each byte of OEM text.
        uint64_t most = 3 * uint64_t(length) + 1;
        uint32_t room = uint32_t(most < maxKeptNameBytes + 1 ? most : maxKeptNameBytes + 1);
        text = nameRoom(archive, room);
        if (!text) return false;
        cut = oemNameToText(text, room, name, length, &textLength);
    }
    for (uint32_t i = 0; i < textLength; ++i)
        if (text[i] == '/') text[i] = '\\';
    entry->nameCut = cut ? 1 : 0;
    entry->nameUtf8 = utf8 ? 1 : 0;
    entry->nameLength = uint16_t(textLength);
    entry->name = keepName(archive, textLength);
    return true;
}

// Appends the entry of a central record. *zip64 tells whether the record
// holds any of its values in a ZIP64 field.
ResultCode addEntry(Archive& archive, const CentralRecord& record, bool* zip64) {
    auto* entry = static_cast<EntryRecord*>(entryPoolAlloc(archive.pool));
    if (!entry) return ResultCode::NoMemory;
    entry->prev = archive.tail;
    if (archive.tail)
        archive.tail->next = entry;
    else
        archive.head = entry;
    archive.tail = entry;
    ++archive.count;
    entry->selected = 1;
    const uint8_t* f = record.fixed;
    entry->versionMadeBy = get16(f + hdr::versionMadeBy);
    entry->versionNeeded = get16(f + hdr::versionNeeded);
    entry->flags = get16(f + hdr::flags);
    entry->method = get16(f + hdr::method);
    entry->modTime = get16(f + hdr::modTime);
    entry->modDate = get16(f + hdr::modDate);
    entry->crc32 = get32(f + hdr::crc32);
    entry->extraLength = get16(f + hdr::extraLength);
    entry->commentLength = get16(f + hdr::commentLength);
    entry->diskNumberStart = get16(f + hdr::diskNumberStart);
    entry->internalAttributes = get16(f + hdr::internalAttributes);
    entry->externalAttributes = get32(f + hdr::externalAttributes);
    if (!takeName(archive, entry, record)) return ResultCode::NoMemory;

    Zip64Values values{get32(f + hdr::uncompressedSize), get32(f + hdr::compressedSize),
                       get32(f + hdr::localHeaderOffset)};
    bool uncompressedFull = values.uncompressed == zip64Marker32;
    bool compressedFull = values.compressed == zip64Marker32;
    bool offsetFull = values.localOffset == zip64Marker32;
    *zip64 = uncompressedFull || compressedFull || offsetFull || get16(f + hdr::diskNumberStart) == zip64Marker16;
    const uint8_t* field = nullptr;
    uint16_t fieldSize = 0;
    if (*zip64 && findExtraField(record.extra, record.extraLength, extraField::zip64, &field, &fieldSize))
        // A field too short keeps the values it could not give as they stand.
        readZip64Field(field, fieldSize, uncompressedFull, compressedFull, offsetFull, &values);
    entry->uncompressedSize = values.uncompressed;
    entry->compressedSize = values.compressed;
    entry->localHeaderOffset = values.localOffset;
    entry->centralOffset = record.position;

    if (findExtraField(record.extra, record.extraLength, extraField::aes, &field, &fieldSize) &&
        fieldSize >= aesField::size) {
        entry->aesVersion = get16(field + aesField::version);
        entry->aesStrength = field[aesField::strength];
        entry->aesMethod = get16(field + aesField::method);
    }
    readExactTimes(record.extra, record.extraLength, &entry->times);
    return ResultCode::Ok;
}

// Reads the central record whose signature has just been read at position.
ResultCode readCentral(RecordReader& r, uint8_t* scratch, uint64_t position, CentralRecord* record) {
    std::memset(record->fixed, 0, 4);
    ResultCode rc = readerRead(r, record->fixed + 4, hdr::size - 4);
    if (rc != ResultCode::Ok) return rc;
    record->position = position;
    record->name = scratch;
    record->nameLength = get16(record->fixed + hdr::nameLength);
    record->extra = scratch + fieldRoom;
    record->extraLength = get16(record->fixed + hdr::extraLength);
    rc = readerRead(r, scratch, record->nameLength);
    if (rc == ResultCode::Ok) rc = readerRead(r, scratch + fieldRoom, record->extraLength);
    if (rc == ResultCode::Ok) readerSkip(r, get16(record->fixed + hdr::commentLength));
    return rc;
}

// How the record walk ended.
struct WalkEnd {
    bool needDirectory;    // it met data descriptors or ZIP64 values
    uint64_t endRecord;    // where the end record stands
    uint64_t firstCentral; // where the first central record stands (endRecord when none)
};

// The walk over the records from the reader's position.
ResultCode walkRecords(Archive& archive, RecordReader& r, uint8_t* scratch, WalkEnd* end) {
    end->needDirectory = false;
    bool sawCentral = false;
    for (;;) {
        uint64_t at = readerPosition(r);
        uint8_t signatureBytes[4];
        ResultCode rc = readerRead(r, signatureBytes, 4);
        if (rc != ResultCode::Ok) return rc;
        uint32_t found = get32(signatureBytes);

        if (found == signature::centralHeader) {
            CentralRecord record;
            rc = readCentral(r, scratch, at, &record);
            if (rc != ResultCode::Ok) return rc;
            if (!sawCentral) end->firstCentral = at;
            sawCentral = true;
            bool zip64 = false;
            rc = addEntry(archive, record, &zip64);
            if (rc != ResultCode::Ok) return rc;
            if (zip64) {
                end->needDirectory = true;
                return ResultCode::Ok;
            }
        } else if (found == signature::localHeader) {
            uint8_t local[localHdr::size];
            rc = readerRead(r, local + 4, localHdr::size - 4);
            if (rc != ResultCode::Ok) return rc;
            // Sizes that follow the data, or stand in a ZIP64 field, leave no
            // way to step over the data: the central directory knows them.
            uint32_t compressed = get32(local + localHdr::compressedSize);
            if ((get16(local + localHdr::flags) & zipFlag::dataDescriptor) || compressed == zip64Marker32 ||
                get32(local + localHdr::uncompressedSize) == zip64Marker32) {
                end->needDirectory = true;
                return ResultCode::Ok;
            }
            readerSkip(r, uint64_t(get16(local + localHdr::nameLength)) + get16(local + localHdr::extraLength) +
                              compressed);
        } else if (found == signature::endRecord) {
            end->endRecord = at;
            if (!sawCentral) end->firstCentral = at;
            return ResultCode::Ok;
        } else {
            return ResultCode::ArchiveCorrupt;
        }
    }
}

// Whether a local header signature stands at position.
bool localHeaderAt(RecordReader& r, uint64_t position) {
    uint8_t bytes[4];
    readerSeek(r, position);
    return readerRead(r, bytes, 4) == ResultCode::Ok && get32(bytes) == signature::localHeader;
}

// Applies the base shift: the bytes prepended to an archive after its offsets
// were written. It is taken only when the first entry's local header is not
// where its record says and is exactly shift bytes later.
void applyBaseShift(Archive& archive, RecordReader& r, uint64_t shift) {
    archive.baseShift = 0;
    if (shift == 0 || !archive.head) return;
    uint64_t first = archive.head->localHeaderOffset;
    if (localHeaderAt(r, first) || first + shift < first || !localHeaderAt(r, first + shift)) return;
    archive.baseShift = shift;
    for (EntryRecord* e = archive.head; e; e = e->next) e->localHeaderOffset += shift;
}

// Whether another end record follows, after this one and its comment: a second
// archive that every other reader would take for the archive.
ResultCode checkNothingFollows(RecordReader& r, uint64_t endRecord, uint64_t fileSize) {
    uint8_t fixed[endRec::size];
    readerSeek(r, endRecord);
    ResultCode rc = readerRead(r, fixed, endRec::size);
    // An end record cut short is no end record.
    if (rc == ResultCode::EndOfFile) return ResultCode::ArchiveCorrupt;
    if (rc != ResultCode::Ok) return rc;
    uint64_t at = endRecord + endRec::size + get16(fixed + endRec::commentLength);
    readerSeek(r, at);
    uint32_t window = 0;
    for (; at < fileSize; ++at) {
        uint8_t b = 0;
        rc = readerRead(r, &b, 1);
        if (rc != ResultCode::Ok) return rc;
        window = (window >> 8) | (uint32_t(b) << 24);
        if (window == signature::endRecord) return ResultCode::ArchiveCorrupt;
    }
    return ResultCode::Ok;
}

// Builds the list from the central directory.
ResultCode readDirectory(Archive& archive, RecordReader& r, uint8_t* scratch, uint64_t fileSize) {
    DirectoryEnd& d = archive.directoryEnd;
    ResultCode rc = findDirectoryEnd(r, scratch, fileSize, &d);
    if (rc != ResultCode::Ok) return rc;
    // The central records end where the end records begin: that is where they
    // really are, whatever offset the end record states.
    if (d.size > d.end) return ResultCode::ArchiveCorrupt;
    uint64_t start = d.end - d.size;
    if (start < d.offset) return ResultCode::ArchiveCorrupt;
    uint64_t shift = start - d.offset;

    readerSeek(r, start);
    uint64_t found = 0;
    while (readerPosition(r) < d.end) {
        uint64_t at = readerPosition(r);
        uint8_t signatureBytes[4];
        rc = readerRead(r, signatureBytes, 4);
        if (rc != ResultCode::Ok) return rc;
        if (get32(signatureBytes) != signature::centralHeader) return ResultCode::ArchiveCorrupt;
        CentralRecord record;
        rc = readCentral(r, scratch, at, &record);
        if (rc != ResultCode::Ok) return rc;
        if (readerPosition(r) > d.end) return ResultCode::ArchiveCorrupt;
        bool zip64 = false;
        rc = addEntry(archive, record, &zip64);
        if (rc != ResultCode::Ok) return rc;
        ++found;
    }
    // The 16-bit count of an end record without a ZIP64 record wraps.
    if (found != d.entries && (d.zip64 || found % 0x10000 != d.entries)) return ResultCode::ArchiveCorrupt;
    applyBaseShift(archive, r, shift);
    // Every local header stands before the central directory.
    for (EntryRecord* e = archive.head; e; e = e->next)
        if (e->localHeaderOffset > start || start - e->localHeaderOffset < localHdr::size) e->problem = EntryProblem::NoLocalHeader;
    return ResultCode::Ok;
}

// Marks entries whose data ranges meet: each entry's local header, name and
// data must end before the next local header begins.
ResultCode markOverlaps(Archive& archive) {
    if (archive.count < 2) return ResultCode::Ok;
    // Entries at the same offset keep their list order.
    struct Placed {
        EntryRecord* entry;
        uint32_t index;
    };
    auto* order = static_cast<Placed*>(platform::allocZeroed(size_t(archive.count) * sizeof(Placed)));
    if (!order) return ResultCode::NoMemory;
    uint32_t n = 0;
    for (EntryRecord* e = archive.head; e; e = e->next, ++n) order[n] = Placed{e, n};
    heapSort(order, n, [](const Placed& a, const Placed& b) {
        if (a.entry->localHeaderOffset != b.entry->localHeaderOffset)
            return a.entry->localHeaderOffset < b.entry->localHeaderOffset;
        return a.index < b.index;
    });
    for (uint32_t i = 0; i + 1 < n; ++i) {
        EntryRecord* a = order[i].entry;
        EntryRecord* b = order[i + 1].entry;
        // The stored name, not the kept one: a name kept as UTF-8 may be longer.
        uint64_t least = uint64_t(localHdr::size) + a->storedNameLength;
        bool meets = a->localHeaderOffset == b->localHeaderOffset || b->localHeaderOffset - a->localHeaderOffset < least ||
                     b->localHeaderOffset - a->localHeaderOffset - least < a->compressedSize;
        if (meets) a->problem = b->problem = EntryProblem::Overlaps;
    }
    platform::freeMemory(order);
    return ResultCode::Ok;
}

ResultCode readArchive(Archive& archive, RecordReader& r, uint8_t* scratch, uint64_t fileSize) {
    ResultCode rc = ResultCode::Ok;
    WalkEnd end{};
    ResultCode walked = walkRecords(archive, r, scratch, &end);
    if (walked == ResultCode::Ok && !end.needDirectory) {
        rc = checkNothingFollows(r, end.endRecord, fileSize);
        if (rc != ResultCode::Ok) return rc;
        uint8_t fixed[endRec::size];
        readerSeek(r, end.endRecord);
        rc = readerRead(r, fixed, endRec::size);
        if (rc != ResultCode::Ok) return rc;
        takeEndRecord(fixed, end.endRecord, &archive.directoryEnd);
        uint64_t stated = archive.directoryEnd.offset;
        applyBaseShift(archive, r, end.firstCentral > stated ? end.firstCentral - stated : 0);
        return markOverlaps(archive);
    }
    if (walked == ResultCode::NoMemory) return walked;
    // The walk cannot serve: the central directory, found from the end of the
    // file, gives the list. When it cannot either, the walk's code stands.
    freeEntries(archive);
    archive.pool = entryPoolCreate(sizeof(EntryRecord), entriesPerBlock);
    if (!archive.pool) return ResultCode::NoMemory;
    rc = readDirectory(archive, r, scratch, fileSize);
    if (rc != ResultCode::Ok) return walked != ResultCode::Ok ? walked : rc;
    archive.fromDirectory = true;
    return markOverlaps(archive);
}

}  // namespace

bool EntryRecord::isFolder() const {
    size_t n = std::strlen(name);
    if (n > 0 && name[n - 1] == '\\') return true;
    return (externalAttributes & 0x18) == 0x10;
}

uint32_t EntryRecord::unixMode() const {
    uint8_t host = uint8_t(versionMadeBy >> 8);
    if (host != hostSystem::unixHost && host != hostSystem::macOsHost) return 0;
    return externalAttributes >> 16;
}

bool EntryRecord::isSymlink() const { return (unixMode() & unixModeBits::typeMask) == unixModeBits::symlink; }

ResultCode catalogueClose(Archive* target, bool freeList) {
    Archive& archive = *target;
    ResultCode r = ResultCode::Ok;
    if (archive.file != noFile) {
        archive.path[0] = 0;
        r = fileClose(archive.file);
        archive.file = noFile;
    }
    if (freeList) {
        if (archive.path != noArchivePath) platform::freeMemory(archive.path);
        archive.path = noArchivePath;
        freeEntries(archive);
        archive.baseShift = 0;
        archive.fromDirectory = false;
        archive.directoryEnd = {};
    }
    return r;
}

namespace {

// Sizes the open archive, finds where it begins and leaves the reader there
// for build: an executable carries its archive after its image; any other
// file is an archive from its first byte.
ResultCode buildList(Archive& archive, RecordReader& r, uint8_t* scratch, CatalogueBuild build) {
    uint64_t fileSize = 0;
    ResultCode rc = fileSizeOf(archive.file, &fileSize);
    if (rc != ResultCode::Ok) return rc;
    uint8_t first[2] = {0, 0};
    rc = fileRead(archive.file, first, 2, nullptr);
    if (rc != ResultCode::Ok) return rc;
    uint32_t start = get16(first) == mzSignature ? findArchiveStart(archive.file) : 0;
    readerSeek(r, start);
    return build(archive, r, scratch, fileSize);
}

}  // namespace

ResultCode catalogueAppend(Archive& archive, const CentralRecord& record, bool* zip64) {
    return addEntry(archive, record, zip64);
}

ResultCode catalogueOpen(Archive* target, const char* path) { return catalogueOpenWith(target, path, readArchive); }

ResultCode catalogueOpenWith(Archive* target, const char* path, CatalogueBuild build) {
    Archive& archive = *target;
    ignore(catalogueClose(target, true));
    archive.pool = entryPoolCreate(sizeof(EntryRecord), entriesPerBlock);
    auto* pathBuffer = static_cast<char*>(platform::allocZeroed(pathBufferSize));
    if (!archive.pool || !pathBuffer) {
        platform::freeMemory(pathBuffer);
        ignore(catalogueClose(target, true));
        return ResultCode::NoMemory;
    }
    archive.path = pathBuffer;

    ResultCode r = ResultCode::OpenError;
    // A path that no buffer holds, as a full form that does not fit, is
    // refused: a cut path would name another file.
    if (fitsPathBuffer(path)) {
        std::memcpy(archive.path, path, std::strlen(path) + 1);
        r = fileOpenRead(&archive.file, archive.path);
    }
    if (r == ResultCode::Ok) {
        fullPath(archive.path, path);
        if (!archive.path[0]) r = ResultCode::OpenError;
    }
    uint8_t* scratch = nullptr;
    RecordReader reader{};
    if (r == ResultCode::Ok) {
        scratch = static_cast<uint8_t*>(platform::allocZeroed(scratchSize));
        if (!scratch || !readerOpen(&reader, archive.file)) r = ResultCode::NoMemory;
    }
    if (r == ResultCode::Ok) r = buildList(archive, reader, scratch, build);
    readerClose(&reader);
    platform::freeMemory(scratch);
    if (r != ResultCode::Ok) {
        ignore(catalogueClose(target, true));
        archive.path[0] = 0;
    }
    return r;
}

namespace {

// Reads exactly count bytes at position, by position: entries decoding ahead
// read the same handle meanwhile.
ResultCode readAt(const Archive& archive, uint64_t position, uint8_t* out, uint32_t count) {
    ResultCode rc = ResultCode::Ok;
    uint32_t total = 0;
    while (rc == ResultCode::Ok && total < count) {
        uint32_t got = 0;
        rc = fileReadAt(archive.file, position + total, out + total, count - total, &got);
        total += got;
    }
    return rc;
}

// Whether the local header's sizes agree with the entry's: the 32-bit fields,
// or the ZIP64 field of its extra block where they are full.
bool localSizesAgree(const EntryRecord* entry, const uint8_t* local, const uint8_t* extra, uint32_t extraLength) {
    Zip64Values values{get32(local + localHdr::uncompressedSize), get32(local + localHdr::compressedSize), 0};
    bool uncompressedFull = values.uncompressed == zip64Marker32;
    bool compressedFull = values.compressed == zip64Marker32;
    const uint8_t* field = nullptr;
    uint16_t fieldSize = 0;
    if ((uncompressedFull || compressedFull) &&
        (!findExtraField(extra, extraLength, extraField::zip64, &field, &fieldSize) ||
         !readZip64Field(field, fieldSize, uncompressedFull, compressedFull, false, &values)))
        return false;
    return values.uncompressed == entry->uncompressedSize && values.compressed == entry->compressedSize;
}

}  // namespace

ResultCode catalogueLocalHeader(const Archive& archive, const EntryRecord* entry, uint8_t* scratch,
                                uint64_t* dataOffset, EntryProblem* problem, ExactTimes* localTimes) {
    *problem = EntryProblem::None;
    // One read for the header, its name and its extra field where they are
    // as long as the central record's, with room for a longer local field.
    uint32_t guess = localHdr::size + entry->storedNameLength + entry->extraLength + 64;
    if (guess > localCheckScratchSize) guess = localHdr::size;
    uint32_t got = 0;
    ResultCode rc = ResultCode::Ok;
    while (rc == ResultCode::Ok && got < guess) {
        uint32_t n = 0;
        rc = fileReadAt(archive.file, entry->localHeaderOffset + got, scratch + got, guess - got, &n);
        got += n;
    }
    if (got < localHdr::size) return rc == ResultCode::Ok ? ResultCode::EndOfFile : rc;
    rc = ResultCode::Ok;
    uint8_t local[localHdr::size];
    std::memcpy(local, scratch, localHdr::size);
    uint32_t nameLength = get16(local + localHdr::nameLength);
    uint32_t extraLength = get16(local + localHdr::extraLength);
    *dataOffset = entry->localHeaderOffset + localHdr::size + nameLength + extraLength;
    if (get32(local) != signature::localHeader) {
        *problem = EntryProblem::NoLocalHeader;
        return ResultCode::Ok;
    }
    bool agrees = nameLength == entry->storedNameLength && get16(local + localHdr::method) == entry->method;
    if (agrees) {
        if (got >= localHdr::size + nameLength + extraLength)
            std::memmove(scratch, scratch + localHdr::size, nameLength + extraLength);
        else
            rc = readAt(archive, entry->localHeaderOffset + localHdr::size, scratch, nameLength + extraLength);
    }
    if (rc != ResultCode::Ok) return rc;
    agrees = agrees && (crc32UpdateLong(scratch, nameLength, 0xFFFFFFFF) ^ 0xFFFFFFFF) == entry->storedNameCrc;
    if (agrees && !(get16(local + localHdr::flags) & zipFlag::dataDescriptor))
        agrees = localSizesAgree(entry, local, scratch + nameLength, extraLength);
    if (!agrees) *problem = EntryProblem::LocalDisagrees;
    if (agrees && localTimes) readExactTimes(scratch + nameLength, extraLength, localTimes);
    return ResultCode::Ok;
}

}  // namespace ombrex

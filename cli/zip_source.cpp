#include "cli/zip_source.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "catalogue/catalogue.h"
#include "cli/cli.h"
#include "common/crc32.h"
#include "common/little_endian.h"
#include "common/zip_records.h"

namespace ombrex::cli {
namespace {

constexpr size_t endSize = endRec::size;

uint16_t at16(const std::string& b, size_t i) { return get16(reinterpret_cast<const uint8_t*>(b.data()) + i); }
uint32_t at32(const std::string& b, size_t i) { return get32(reinterpret_cast<const uint8_t*>(b.data()) + i); }

bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// The end record: the last signature whose comment reaches the end of the file
// exactly, else the last one whose comment fits in it.
bool findEnd(const std::string& b, size_t* end) {
    if (b.size() < endSize) return false;
    size_t lowest = b.size() - endSize > 0xFFFF ? b.size() - endSize - 0xFFFF : 0;
    bool found = false;
    for (size_t i = b.size() - endSize + 1; i-- > lowest;) {
        if (at32(b, i) != signature::endRecord) continue;
        size_t reach = i + endSize + at16(b, i + endRec::commentLength);
        if (reach == b.size()) {
            *end = i;
            return true;
        }
        if (reach < b.size() && !found) {
            *end = i;
            found = true;
        }
    }
    return found;
}

bool isAscii(const std::string& text) {
    for (char c : text)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

// Hosts 3 (Unix) and 19 (OS X) in the version made by.
bool writtenOnUnix(uint16_t versionMadeBy) { return (versionMadeBy >> 8) == 3 || (versionMadeBy >> 8) == 19; }

// The UTF-8 form of a name that a Unicode Path extra field (0x7075) gives,
// when it belongs to this very name (its CRC-32 matches), and where the field
// stands in extra.
bool findUnicodePath(const std::string& extra, const std::string& name, std::string* utf8, size_t* start,
                     size_t* length) {
    for (size_t i = 0; i + 4 <= extra.size();) {
        uint16_t id = at16(extra, i), size = at16(extra, i + 2);
        if (i + 4 + size > extra.size()) break;
        if (id == 0x7075 && size >= 5 && uint8_t(extra[i + 4]) == 1) {
            uint32_t crc = crc32UpdateLong(reinterpret_cast<const uint8_t*>(name.data()), name.size(),
                                           0xFFFFFFFFu) ^ 0xFFFFFFFFu;
            if (at32(extra, i + 5) == crc) {
                *utf8 = extra.substr(i + 9, size - 5);
                *start = i;
                *length = 4 + size;
                return true;
            }
        }
        i += 4 + size;
    }
    return false;
}

// Puts the entry's name in the OEM code page, where the extractor reads it.
bool toOemName(writer::WriterEntry* e, uint16_t* flags, std::string* error) {
    std::string utf8, oem, bad;
    size_t start = 0, length = 0;
    if (!(*flags & 0x0800) && findUnicodePath(e->extra, e->name, &utf8, &start, &length)) {
        // The stored name is its maker's OEM form; the UTF-8 one, where it has
        // an OEM form, is the truer of the two.
        if (!utf8ToCp437(utf8, &oem, &bad)) return true;
        e->extra.erase(start, length);
    } else if (*flags & 0x0800) {
        utf8 = e->name;
        if (!utf8ToCp437(utf8, &oem, &bad)) {
            *error = "the name holds " + bad + ", which has no form in the OEM code page (437)";
            return false;
        }
        std::string comment;
        if (utf8ToCp437(e->comment, &comment, nullptr)) e->comment = comment;
        *flags &= ~0x0800;
    } else if (writtenOnUnix(e->versionMadeBy) && !isAscii(e->name) && isUtf8(e->name)) {
        // Unix zip tools write names as the system has them, in UTF-8.
        if (!utf8ToCp437(e->name, &oem, &bad)) {
            *error = "the name holds " + bad + ", which has no form in the OEM code page (437)";
            return false;
        }
    } else {
        return true;
    }
    e->name = oem;
    // An OEM name is an MS-DOS host's name; a Unix mode means nothing there.
    e->versionMadeBy &= 0x00FF;
    e->hostAttributes = 0;
    return true;
}

}  // namespace

namespace {

uint64_t at64(const std::string& b, size_t i) { return get64(reinterpret_cast<const uint8_t*>(b.data()) + i); }

// Reads n bytes at offset of the file into *out: false when they are not all there.
bool readAt(FILE* f, uint64_t offset, size_t n, std::string* out) {
    out->assign(n, '\0');
    return writer::seekFile(f, offset) && (n == 0 || std::fread(&(*out)[0], 1, n, f) == n);
}

// The ZIP64 end record's entry count, directory size and offset, and where it
// stands: at its stated place, or right before its locator when data was put
// in front of the archive after it was written.
bool readZip64End(FILE* f, uint64_t locatorAt, uint64_t* count, uint64_t* size, uint64_t* offset, uint64_t* at,
                  std::string* error) {
    std::string locator, record;
    if (!readAt(f, locatorAt, zip64Loc::size, &locator)) return fail(error, "the ZIP64 end record locator is cut short");
    if (at32(locator, zip64Loc::endRecordDisk) != 0 || at32(locator, zip64Loc::diskCount) > 1)
        return fail(error, "a multi-part archive; join its parts first");
    uint64_t candidates[2] = {at64(locator, zip64Loc::endRecordOffset), locatorAt - zip64End::size};
    for (uint64_t c : candidates) {
        if (c > locatorAt - zip64End::size || !readAt(f, c, zip64End::size, &record) ||
            at32(record, 0) != signature::zip64EndRecord)
            continue;
        if (at32(record, zip64End::diskNumber) != 0 || at32(record, zip64End::centralDisk) != 0 ||
            at64(record, zip64End::entriesOnDisk) != at64(record, zip64End::entryCount))
            return fail(error, "a multi-part archive; join its parts first");
        *count = at64(record, zip64End::entryCount);
        *size = at64(record, zip64End::centralSize);
        *offset = at64(record, zip64End::centralOffset);
        *at = c;
        return true;
    }
    return fail(error, "no ZIP64 end record where its locator says");
}

// The 64-bit values that a ZIP64 extra field gives for the fields that hold
// their marker, in their order; the field itself leaves the extra, since the
// copy's headers get fields of their own.
bool takeZip64Values(std::string* extra, uint64_t* uncompressed, uint64_t* compressed, uint64_t* offset) {
    for (size_t i = 0; i + 4 <= extra->size();) {
        uint16_t id = at16(*extra, i), size = at16(*extra, i + 2);
        if (i + 4 + size > extra->size()) break;
        if (id != extraField::zip64) {
            i += 4 + size;
            continue;
        }
        size_t at = i + 4, stop = i + 4 + size;
        for (uint64_t* value : {uncompressed, compressed, offset}) {
            if (*value != zip64Marker32) continue;
            if (at + 8 > stop) return false;
            *value = at64(*extra, at);
            at += 8;
        }
        extra->erase(i, 4 + size_t(size));
        return true;
    }
    return *uncompressed != zip64Marker32 && *compressed != zip64Marker32 && *offset != zip64Marker32;
}

}  // namespace

bool readZipEntries(const std::string& path, std::vector<writer::WriterEntry>* entries,
                    std::vector<writer::SourceRange>* ranges, std::string* archiveComment, std::string* error) {
    std::error_code ec;
    uint64_t fileSize = std::filesystem::file_size(pathOf(path), ec);
    FILE* f = ec ? nullptr : openFile(path, "rb");
    if (!f) return fail(error, "cannot be read");
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};

    // The end record stands in the last 64 KiB of the file, its comment after it.
    uint64_t tailAt = fileSize > endSize + 0xFFFF ? fileSize - endSize - 0xFFFF : 0;
    std::string tail;
    size_t endInTail = 0;
    if (!readAt(f, tailAt, size_t(fileSize - tailAt), &tail)) return fail(error, "cannot be read");
    if (!findEnd(tail, &endInTail)) return fail(error, "no end of central directory record: not a ZIP file");
    const std::string b = tail.substr(endInTail);
    const uint64_t endAt = tailAt + endInTail;
    if (at16(b, endRec::diskNumber) != 0 || at16(b, endRec::centralDisk) != 0 ||
        at16(b, endRec::entriesOnDisk) != at16(b, endRec::entryCount))
        return fail(error, "a multi-part archive; join its parts first");
    uint64_t count = at16(b, endRec::entryCount);
    uint64_t centralSize = at32(b, endRec::centralSize);
    uint64_t centralOffset = at32(b, endRec::centralOffset);
    *archiveComment = b.substr(endSize, at16(b, endRec::commentLength));
    // The central records end where the end records begin.
    uint64_t directoryEnd = endAt;
    std::string locator;
    if (endAt >= uint64_t(zip64Loc::size) + zip64End::size &&
        readAt(f, endAt - zip64Loc::size, 4, &locator) && at32(locator, 0) == signature::zip64Locator &&
        !readZip64End(f, endAt - zip64Loc::size, &count, &centralSize, &centralOffset, &directoryEnd, error))
        return false;
    if (centralSize > directoryEnd) return fail(error, "the central directory runs past the start of the file");
    // Where the directory really stands tells how much data came before the
    // archive, when its offsets do not count it.
    uint64_t centralStart = directoryEnd - centralSize;
    if (centralStart < centralOffset) return fail(error, "the central directory offset lies beyond its record");
    uint64_t shift = centralStart - centralOffset;
    std::string central;
    if (!readAt(f, centralStart, size_t(centralSize), &central)) return fail(error, "cannot be read");

    size_t at = 0;
    const size_t stop = central.size();
    for (uint64_t n = 0; n < count; ++n) {
        const std::string number = std::to_string(n + 1);
        if (at + hdr::size > stop || at32(central, at) != signature::centralHeader)
            return fail(error, "central directory record " + number + " is damaged");
        uint16_t nameLength = at16(central, at + hdr::nameLength), extraLength = at16(central, at + hdr::extraLength),
                 commentLength = at16(central, at + hdr::commentLength);
        if (at + hdr::size + nameLength + extraLength + commentLength > stop)
            return fail(error, "central directory record " + number + " is damaged");
        writer::WriterEntry e;
        e.versionMadeBy = at16(central, at + hdr::versionMadeBy);
        e.versionNeeded = at16(central, at + hdr::versionNeeded);
        uint16_t flags = at16(central, at + hdr::flags);
        e.mode = writer::Mode::Raw;
        e.method = at16(central, at + hdr::method);
        e.dosTime = at16(central, at + hdr::modTime);
        e.dosDate = at16(central, at + hdr::modDate);
        e.crc32 = at32(central, at + hdr::crc32);
        uint64_t packedSize = at32(central, at + hdr::compressedSize);
        e.uncompressedSize = at32(central, at + hdr::uncompressedSize);
        uint32_t external = at32(central, at + hdr::externalAttributes);
        e.attributes = uint8_t(external);
        e.hostAttributes = external & 0xFFFFFF00u;
        uint64_t localOffset = at32(central, at + hdr::localHeaderOffset);
        e.name = central.substr(at + hdr::size, nameLength);
        e.extra = central.substr(at + hdr::size + nameLength, extraLength);
        e.comment = central.substr(at + hdr::size + nameLength + extraLength, commentLength);
        at += hdr::size + nameLength + extraLength + commentLength;

        const std::string what = "entry \"" + withoutControls(e.name) + "\": ";
        if (!takeZip64Values(&e.extra, &e.uncompressedSize, &packedSize, &localOffset))
            return fail(error, what + "its ZIP64 field lacks the sizes or offset it stands for");
        if (!toOemName(&e, &flags, error)) return fail(error, what + *error);
        if (flags & zipFlag::dataDescriptor) {
            // The sizes stand in the central directory; the copy's local header
            // carries them, so no data descriptor is needed.
            if (flags & zipFlag::encrypted)
                return fail(error, what +
                                       "encrypted with its sizes in a data descriptor: its key check byte is "
                                       "taken from the time, which the extractor does not accept; extract the "
                                       "files and pack them again");
            flags &= ~zipFlag::dataDescriptor;
        }
        e.flags = flags;

        uint64_t local = localOffset + shift;
        std::string header;
        if (local < localOffset || !readAt(f, local, localHdr::size, &header) ||
            at32(header, 0) != signature::localHeader)
            return fail(error, what + "no local header where the central directory says");
        uint64_t data = local + localHdr::size + at16(header, localHdr::nameLength) + at16(header, localHdr::extraLength);
        if (data > fileSize || packedSize > fileSize - data) return fail(error, what + "its data runs past the end of the file");
        entries->push_back(std::move(e));
        ranges->push_back({data, packedSize});
    }
    return true;
}

}  // namespace ombrex::cli

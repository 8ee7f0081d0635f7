#include "cli/zip_source.h"

#include <cstdint>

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

bool readZipEntries(const std::string& b, std::vector<writer::WriterEntry>* entries,
                    std::string* archiveComment, std::string* error) {
    size_t end = 0;
    if (!findEnd(b, &end)) return fail(error, "no end of central directory record: not a ZIP file");
    if (end >= zip64Loc::size && at32(b, end - zip64Loc::size) == signature::zip64Locator)
        return fail(error, "a ZIP64 archive; the extractor reads only 32-bit sizes and offsets");
    if (at16(b, end + endRec::diskNumber) != 0 || at16(b, end + endRec::centralDisk) != 0 || at16(b, end + endRec::entriesOnDisk) != at16(b, end + endRec::entryCount))
        return fail(error, "a multi-part archive; join its parts first");
    uint32_t count = at16(b, end + endRec::entryCount);
    uint32_t centralSize = at32(b, end + endRec::centralSize);
    uint32_t centralOffset = at32(b, end + endRec::centralOffset);
    *archiveComment = b.substr(end + endSize, at16(b, end + endRec::commentLength));
    if (centralSize > end) return fail(error, "the central directory runs past the start of the file");
    // Where the directory really stands tells how much data came before the
    // archive, when its offsets do not count it.
    size_t centralStart = end - centralSize;
    if (centralStart < centralOffset) return fail(error, "the central directory offset lies beyond its record");
    size_t shift = centralStart - centralOffset;

    size_t at = centralStart;
    for (uint32_t n = 0; n < count; ++n) {
        if (at + hdr::size > end || at32(b, at) != signature::centralHeader)
            return fail(error, "central directory record " + std::to_string(n + 1) + " is damaged");
        uint16_t nameLength = at16(b, at + hdr::nameLength), extraLength = at16(b, at + hdr::extraLength), commentLength = at16(b, at + hdr::commentLength);
        if (at + hdr::size + nameLength + extraLength + commentLength > end)
            return fail(error, "central directory record " + std::to_string(n + 1) + " is damaged");
        writer::WriterEntry e;
        e.versionMadeBy = at16(b, at + hdr::versionMadeBy);
        e.versionNeeded = at16(b, at + hdr::versionNeeded);
        uint16_t flags = at16(b, at + hdr::flags);
        e.mode = writer::Mode::Raw;
        e.method = at16(b, at + hdr::method);
        e.dosTime = at16(b, at + hdr::modTime);
        e.dosDate = at16(b, at + hdr::modDate);
        e.crc32 = at32(b, at + hdr::crc32);
        uint32_t packedSize = at32(b, at + hdr::compressedSize);
        e.uncompressedSize = at32(b, at + hdr::uncompressedSize);
        uint32_t external = at32(b, at + hdr::externalAttributes);
        e.attributes = uint8_t(external);
        e.hostAttributes = external & 0xFFFFFF00u;
        uint32_t localOffset = at32(b, at + hdr::localHeaderOffset);
        e.name = b.substr(at + hdr::size, nameLength);
        e.extra = b.substr(at + hdr::size + nameLength, extraLength);
        e.comment = b.substr(at + hdr::size + nameLength + extraLength, commentLength);
        at += hdr::size + nameLength + extraLength + commentLength;

        const std::string what = "entry \"" + withoutControls(e.name) + "\": ";
        if (packedSize == 0xFFFFFFFFu || e.uncompressedSize == 0xFFFFFFFFu || localOffset == 0xFFFFFFFFu)
            return fail(error, what + "ZIP64 sizes; the extractor reads only 32-bit sizes");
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

        size_t local = size_t(localOffset) + shift;
        if (local + localHdr::size > b.size() || at32(b, local) != signature::localHeader)
            return fail(error, what + "no local header where the central directory says");
        size_t data = local + localHdr::size + at16(b, local + localHdr::nameLength) + at16(b, local + localHdr::extraLength);
        if (data + packedSize > b.size()) return fail(error, what + "its data runs past the end of the file");
        e.data = b.substr(data, packedSize);
        entries->push_back(std::move(e));
    }
    return true;
}

}  // namespace ombrex::cli

#include "cli/zip_source.h"

#include <cstdint>

#include "catalogue/catalogue.h"
#include "cli/cli.h"
#include "engine/crc32.h"

namespace ombrex::cli {
namespace {

constexpr uint32_t localSignature = 0x04034B50;
constexpr uint32_t centralSignature = 0x02014B50;
constexpr uint32_t endSignature = 0x06054B50;
constexpr uint32_t zip64LocatorSignature = 0x07064B50;
constexpr size_t endSize = 22;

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
        if (at32(b, i) != endSignature) continue;
        size_t reach = i + endSize + at16(b, i + 20);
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
    if (end >= 20 && at32(b, end - 20) == zip64LocatorSignature)
        return fail(error, "a ZIP64 archive; the extractor reads only 32-bit sizes and offsets");
    if (at16(b, end + 4) != 0 || at16(b, end + 6) != 0 || at16(b, end + 8) != at16(b, end + 10))
        return fail(error, "a multi-part archive; join its parts first");
    uint32_t count = at16(b, end + 10);
    uint32_t centralSize = at32(b, end + 12);
    uint32_t centralOffset = at32(b, end + 16);
    *archiveComment = b.substr(end + endSize, at16(b, end + 20));
    if (centralSize > end) return fail(error, "the central directory runs past the start of the file");
    // Where the directory really stands tells how much data came before the
    // archive, when its offsets do not count it.
    size_t centralStart = end - centralSize;
    if (centralStart < centralOffset) return fail(error, "the central directory offset lies beyond its record");
    size_t shift = centralStart - centralOffset;

    size_t at = centralStart;
    for (uint32_t n = 0; n < count; ++n) {
        if (at + 46 > end || at32(b, at) != centralSignature)
            return fail(error, "central directory record " + std::to_string(n + 1) + " is damaged");
        uint16_t nameLength = at16(b, at + 28), extraLength = at16(b, at + 30), commentLength = at16(b, at + 32);
        if (at + 46 + nameLength + extraLength + commentLength > end)
            return fail(error, "central directory record " + std::to_string(n + 1) + " is damaged");
        writer::WriterEntry e;
        e.versionMadeBy = at16(b, at + 4);
        e.versionNeeded = at16(b, at + 6);
        uint16_t flags = at16(b, at + 8);
        e.mode = writer::Mode::Raw;
        e.method = at16(b, at + 10);
        e.dosTime = at16(b, at + 12);
        e.dosDate = at16(b, at + 14);
        e.crc32 = at32(b, at + 16);
        uint32_t packedSize = at32(b, at + 20);
        e.uncompressedSize = at32(b, at + 24);
        uint32_t external = at32(b, at + 38);
        e.attributes = uint8_t(external);
        e.hostAttributes = external & 0xFFFFFF00u;
        uint32_t localOffset = at32(b, at + 42);
        e.name = b.substr(at + 46, nameLength);
        e.extra = b.substr(at + 46 + nameLength, extraLength);
        e.comment = b.substr(at + 46 + nameLength + extraLength, commentLength);
        at += 46 + nameLength + extraLength + commentLength;

        const std::string what = "entry \"" + withoutControls(e.name) + "\": ";
        if (packedSize == 0xFFFFFFFFu || e.uncompressedSize == 0xFFFFFFFFu || localOffset == 0xFFFFFFFFu)
            return fail(error, what + "ZIP64 sizes; the extractor reads only 32-bit sizes");
        if (!toOemName(&e, &flags, error)) return fail(error, what + *error);
        if (flags & 0x0008) {
            // The sizes stand in the central directory; the copy's local header
            // carries them, so no data descriptor is needed.
            if (flags & 0x0001)
                return fail(error, what +
                                       "encrypted with its sizes in a data descriptor: its key check byte is "
                                       "taken from the time, which the extractor does not accept; extract the "
                                       "files and pack them again");
            flags &= ~0x0008;
        }
        e.flags = flags;

        size_t local = size_t(localOffset) + shift;
        if (local + 30 > b.size() || at32(b, local) != localSignature)
            return fail(error, what + "no local header where the central directory says");
        size_t data = local + 30 + at16(b, local + 26) + at16(b, local + 28);
        if (data + packedSize > b.size()) return fail(error, what + "its data runs past the end of the file");
        e.data = b.substr(data, packedSize);
        entries->push_back(std::move(e));
    }
    return true;
}

}  // namespace ombrex::cli

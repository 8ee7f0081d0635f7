#include "cli/zip_source.h"

#include <cstdint>

#include "catalogue/catalogue.h"
#include "catalogue/extra_fields.h"
#include "cli/cli.h"
#include "common/crc32.h"
#include "common/little_endian.h"
#include "common/zip_records.h"
#include "files/file_io.h"

namespace ombrex::cli {
namespace {

uint32_t at32(const std::string& b, size_t i) { return get32(reinterpret_cast<const uint8_t*>(b.data()) + i); }

bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

bool isAscii(const std::string& text) {
    for (char c : text)
        if (uint8_t(c) >= 0x80) return false;
    return true;
}

// The Unix and macOS hosts in the version made by.
bool writtenOnUnix(uint16_t versionMadeBy) {
    return (versionMadeBy >> 8) == hostSystem::unixHost || (versionMadeBy >> 8) == hostSystem::macOsHost;
}

// Where the field with this id stands in extra, its header included: false
// when it is absent.
bool fieldAt(const std::string& extra, uint16_t id, size_t* start, size_t* length, const uint8_t** data,
             uint16_t* size) {
    auto* bytes = reinterpret_cast<const uint8_t*>(extra.data());
    if (!findExtraField(bytes, uint32_t(extra.size()), id, data, size)) return false;
    *start = size_t(*data - bytes) - extraField::headerSize;
    *length = extraField::headerSize + size_t(*size);
    return true;
}

// The UTF-8 form of a name that a Unicode Path extra field gives, when it
// belongs to this very name (its CRC-32 matches), and where the field stands
// in extra.
bool findUnicodePath(const std::string& extra, const std::string& name, std::string* utf8, size_t* start,
                     size_t* length) {
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    if (!fieldAt(extra, extraField::unicodePath, start, length, &data, &size) || size < 5 || data[0] != 1)
        return false;
    uint32_t crc = crc32UpdateLong(reinterpret_cast<const uint8_t*>(name.data()), name.size(), 0xFFFFFFFFu) ^
                   0xFFFFFFFFu;
    if (get32(data + 1) != crc) return false;
    utf8->assign(reinterpret_cast<const char*>(data) + 5, size - 5u);
    return true;
}

// Keeps a name that has no OEM form as UTF-8, flagged.
bool keepUtf8(writer::WriterEntry* e, uint16_t* flags, const std::string& utf8) {
    e->name = utf8;
    *flags |= zipFlag::utf8Names;
    return true;
}

// Puts the entry's name in the OEM code page where it has a form there, as
// every reader takes it; any other UTF-8 name stays UTF-8, with the flag
// that says so, which the extractor and today's readers take.
bool toOemName(writer::WriterEntry* e, uint16_t* flags, std::string* error) {
    std::string utf8, oem, bad;
    size_t start = 0, length = 0;
    if (!(*flags & zipFlag::utf8Names) && findUnicodePath(e->extra, e->name, &utf8, &start, &length)) {
        // The stored name is its maker's OEM form; the UTF-8 one is the truer
        // of the two.
        e->extra.erase(start, length);
        if (!utf8ToCp437(utf8, &oem, &bad)) return keepUtf8(e, flags, utf8);
    } else if (*flags & zipFlag::utf8Names) {
        utf8 = e->name;
        if (!isUtf8(utf8)) {
            *error = "the name is marked as UTF-8 but is not";
            return false;
        }
        if (!utf8ToCp437(utf8, &oem, &bad)) return keepUtf8(e, flags, utf8);
        std::string comment;
        if (utf8ToCp437(e->comment, &comment, nullptr)) e->comment = comment;
        *flags &= ~zipFlag::utf8Names;
    } else if (writtenOnUnix(e->versionMadeBy) && !isAscii(e->name) && isUtf8(e->name)) {
        // Unix zip tools write names as the system has them, in UTF-8.
        if (!utf8ToCp437(e->name, &oem, &bad)) return keepUtf8(e, flags, e->name);
    } else {
        return true;
    }
    e->name = oem;
    // An OEM name is an MS-DOS host's name; a Unix mode means nothing there.
    e->versionMadeBy &= 0x00FF;
    e->hostAttributes = 0;
    return true;
}

// Why the extractor would not extract an entry.
const char* problemText(EntryProblem problem) {
    switch (problem) {
        case EntryProblem::Overlaps: return "its data is shared with another entry's";
        case EntryProblem::NoLocalHeader: return "no local header where the central directory says";
        case EntryProblem::LocalDisagrees: return "its local header disagrees with its central record";
        case EntryProblem::UnsafeUtf8Name: return "its name is not well-formed UTF-8 or holds a bidirectional control";
        default: return "";
    }
}

// Why the extractor cannot read the file as an archive.
std::string openText(ResultCode rc) {
    switch (rc) {
        case ResultCode::OpenError:
        case ResultCode::ReadError:
        case ResultCode::SeekError: return "cannot be read";
        case ResultCode::NoMemory: return "no memory for its central directory";
        default: return "the extractor does not read it as an archive";
    }
}

// Reads n bytes at offset of the file into *out: false when they are not all there.
bool readAt(FileHandle f, uint64_t offset, size_t n, std::string* out) {
    out->assign(n, '\0');
    uint32_t got = 0;
    return n == 0 || (fileSeekTo(f, offset) == ResultCode::Ok &&
                      fileRead(f, &(*out)[0], uint32_t(n), &got) == ResultCode::Ok && got == n);
}

// The entry as a raw writer entry, from its central record: the fields as
// stored, the sizes and offset as the catalogue resolved them; the ZIP64
// field leaves the extra, since the copy's headers get fields of their own.
bool takeEntry(const Archive& archive, const EntryRecord& entry, writer::WriterEntry* e, std::string* error) {
    std::string fixed, rest;
    if (!readAt(archive.file, entry.centralOffset, hdr::size, &fixed) ||
        !readAt(archive.file, entry.centralOffset + hdr::size + entry.storedNameLength,
                size_t(entry.extraLength) + entry.commentLength, &rest))
        return fail(error, "cannot be read");
    e->versionMadeBy = entry.versionMadeBy;
    e->versionNeeded = entry.versionNeeded;
    e->mode = writer::Mode::Raw;
    e->method = entry.method;
    e->dosTime = entry.modTime;
    e->dosDate = entry.modDate;
    e->crc32 = entry.crc32;
    e->uncompressedSize = entry.uncompressedSize;
    e->attributes = uint8_t(entry.externalAttributes);
    e->hostAttributes = entry.externalAttributes & 0xFFFFFF00u;
    e->name.assign(reinterpret_cast<const char*>(entry.storedName), entry.storedNameLength);
    e->extra = rest.substr(0, entry.extraLength);
    e->comment = rest.substr(entry.extraLength);

    // The catalogue keeps a value that a ZIP64 field too short could not give
    // as it stands; a copy must not.
    bool full[3] = {at32(fixed, hdr::uncompressedSize) == zip64Marker32,
                    at32(fixed, hdr::compressedSize) == zip64Marker32,
                    at32(fixed, hdr::localHeaderOffset) == zip64Marker32};
    size_t start = 0, length = 0;
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    Zip64Values values{};
    bool found = fieldAt(e->extra, extraField::zip64, &start, &length, &data, &size);
    if ((full[0] || full[1] || full[2]) && (!found || !readZip64Field(data, size, full[0], full[1], full[2], &values)))
        return fail(error, "its ZIP64 field lacks the sizes or offset it stands for");
    if (found) e->extra.erase(start, length);
    return true;
}

}  // namespace

bool readZipEntries(const std::string& path, std::vector<writer::WriterEntry>* entries,
                    std::vector<writer::SourceRange>* ranges, std::string* archiveComment, std::string* error) {
    std::string name;
    if (!engineName(path, &name)) return fail(error, "cannot be read");
    // The extractor's own opening: what it refuses, pack refuses.
    struct Opened {
        Archive archive;
        ~Opened() { ignore(catalogueClose(&archive, true)); }
    } opened;
    const Archive& archive = opened.archive;
    ResultCode rc = catalogueOpen(&opened.archive, name.c_str());
    if (rc != ResultCode::Ok) return fail(error, openText(rc));
    const DirectoryEnd& end = archive.directoryEnd;
    if (end.multiPart) return fail(error, "a multi-part archive; join its parts first");
    FileHandle f = archive.file;
    uint64_t fileSize = 0;
    if (fileSizeOf(f, &fileSize) != ResultCode::Ok ||
        !readAt(f, end.endRecord + endRec::size, end.commentLength, archiveComment))
        return fail(error, "cannot be read");

    std::string scratch(localCheckScratchSize, '\0');
    for (const EntryRecord* entry = archive.head; entry; entry = entry->next) {
        writer::WriterEntry e;
        if (!takeEntry(archive, *entry, &e, error)) return false;
        const std::string what = "entry \"" + withoutControls(e.name) + "\": ";
        if (entry->problem != EntryProblem::None) return fail(error, what + problemText(entry->problem));
        uint64_t data = 0;
        EntryProblem problem = EntryProblem::None;
        if (catalogueLocalHeader(archive, entry, reinterpret_cast<uint8_t*>(&scratch[0]), &data, &problem) != ResultCode::Ok)
            return fail(error, "cannot be read");
        if (problem != EntryProblem::None) return fail(error, what + problemText(problem));
        uint16_t flags = entry->flags;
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
        uint64_t packedSize = entry->compressedSize;
        if (data > fileSize || packedSize > fileSize - data) return fail(error, what + "its data runs past the end of the file");
        entries->push_back(std::move(e));
        ranges->push_back({data, packedSize});
    }
    return true;
}

}  // namespace ombrex::cli

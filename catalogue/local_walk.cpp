#include "catalogue/local_walk.h"

#include <cstring>

#include "catalogue/catalogue_build.h"
#include "catalogue/extra_fields.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

void set16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void set32(uint8_t* p, uint32_t v) {
    set16(p, v);
    set16(p + 2, v >> 16);
}

// The report of the walk in progress: one walk at a time.
RecoveryReport* walkReport = nullptr;

// Whether a record that the walk does not take stands at a position: the
// central directory's records and the end records.
bool isDirectorySignature(uint32_t value) {
    return value == signature::centralHeader || value == signature::endRecord ||
           value == signature::zip64EndRecord || value == signature::zip64Locator;
}

// Whether what stands at position may begin the next record: a record
// signature, or the end of the file.
bool recordFollows(RecordReader& r, uint64_t position, uint64_t fileSize) {
    if (position >= fileSize) return position == fileSize;
    uint8_t bytes[4];
    uint32_t take = fileSize - position < 4 ? uint32_t(fileSize - position) : 4;
    readerSeek(r, position);
    if (readerRead(r, bytes, take) != ResultCode::Ok) return false;
    // The file may end inside the next signature.
    if (take < 4) return bytes[0] == 'P' && (take < 2 || bytes[1] == 'K');
    uint32_t value = get32(bytes);
    return value == signature::localHeader || isDirectorySignature(value);
}

// The values a data descriptor gives, and where it ends.
struct Descriptor {
    uint32_t crc;
    uint64_t compressed;
    uint64_t uncompressed;
    uint64_t end;
};

// Reads a data descriptor at position, after data of the given size: with or
// without its signature, with 32-bit or 64-bit sizes. It is taken only when
// the compressed size it states is that of the data. Of the forms that agree,
// the first after which a record (or the end of the file) follows is taken,
// else the first: the form of the entry's own kind (64-bit for an entry with
// a ZIP64 field), with its signature where it has one.
bool readDescriptor(RecordReader& r, uint64_t position, uint64_t dataSize, bool zip64, bool signatureSeen,
                    uint64_t fileSize, Descriptor* d) {
    uint8_t bytes[24];
    uint64_t room = fileSize > position ? fileSize - position : 0;
    uint32_t take = room < sizeof bytes ? uint32_t(room) : uint32_t(sizeof bytes);
    readerSeek(r, position);
    if (take < 12 || readerRead(r, bytes, take) != ResultCode::Ok) return false;
    bool signed_ = get32(bytes) == signature::dataDescriptor;
    if (signatureSeen && !signed_) return false;
    bool found = false;
    for (int form = 0; form < 2; ++form) {
        bool wide = (form == 0) == zip64;
        for (int withSignature = signed_ ? 1 : 0; withSignature >= 0; --withSignature) {
            if (signatureSeen && !withSignature) continue;
            uint32_t at = withSignature ? 4 : 0;
            uint32_t size = at + (wide ? 20 : 12);
            if (size > take) continue;
            uint64_t compressed = wide ? get64(bytes + at + 4) : get32(bytes + at + 4);
            uint64_t uncompressed = wide ? get64(bytes + at + 12) : get32(bytes + at + 8);
            if (compressed != dataSize) continue;
            Descriptor candidate{get32(bytes + at), compressed, uncompressed, position + size};
            if (recordFollows(r, candidate.end, fileSize)) {
                *d = candidate;
                return true;
            }
            if (!found) *d = candidate;
            found = true;
        }
    }
    return found;
}

// The piece of data that a search for a descriptor reads at a time.
constexpr uint32_t scanPiece = 0x10000;
uint8_t* scanBuffer = nullptr;  // scanPiece bytes from the heap, for the walk in progress

// Finds the data descriptor of an entry whose data begins at dataStart and
// whose sizes follow it: the first descriptor signature after which a
// descriptor of that data's size stands. The data is read through the
// reader, so that the next entry's header is found in the block it read.
bool findDescriptor(RecordReader& r, uint64_t dataStart, bool zip64, uint64_t fileSize, Descriptor* d) {
    uint8_t* piece = scanBuffer;
    for (uint64_t at = dataStart; at + 4 <= fileSize;) {
        uint64_t left = fileSize - at;
        uint32_t got = left < scanPiece ? uint32_t(left) : scanPiece;
        readerSeek(r, at);
        if (readerRead(r, piece, got) != ResultCode::Ok) return false;
        for (uint32_t i = 0; i + 4 <= got; ++i) {
            auto* p = static_cast<const uint8_t*>(std::memchr(piece + i, 'P', got - 3 - i));
            if (!p) break;
            i = uint32_t(p - piece);
            uint64_t dataSize = at + i - dataStart;
            // Both forms state the compressed size 8 bytes on: a signature in
            // the data costs no read unless its size is the data's.
            bool sizeMay = i + 12 > got || get32(p + 8) == uint32_t(dataSize);
            if (get32(p) == signature::dataDescriptor && sizeMay &&
                readDescriptor(r, at + i, dataSize, zip64, true, fileSize, d))
                return true;
        }
        // A signature may straddle two pieces.
        at += got - 3;
    }
    return false;
}

// Notes the entry at position that the file cuts short.
void noteCut(CutPart part, uint64_t position, uint64_t fileSize, const uint8_t* name, uint32_t nameLength,
             bool nameWhole, uint16_t flags) {
    RecoveryReport& rep = *walkReport;
    rep.stop = WalkStop::FileEnds;
    rep.stopOffset = position;
    rep.cut = part;
    rep.cutNameLength = nameLength < uint32_t(cutNameRoom) ? nameLength : uint32_t(cutNameRoom);
    if (rep.cutNameLength) std::memcpy(rep.cutName, name, rep.cutNameLength);
    rep.cutNameWhole = nameWhole && rep.cutNameLength == nameLength;
    rep.cutFlags = flags;
    rep.cutPresent = fileSize - position;
}

// The walk over the local headers from the reader's position.
ResultCode walkLocalHeaders(Archive& archive, RecordReader& r, uint8_t* scratch, uint64_t fileSize) {
    RecoveryReport& rep = *walkReport;
    for (;;) {
        uint64_t at = readerPosition(r);
        rep.stopOffset = at;
        rep.stop = WalkStop::FileEnds;
        if (at >= fileSize) return ResultCode::Ok;
        uint8_t local[localHdr::size];
        uint64_t room = fileSize - at;
        uint32_t take = room < localHdr::size ? uint32_t(room) : uint32_t(localHdr::size);
        ResultCode rc = readerRead(r, local, take);
        if (rc != ResultCode::Ok) return rc;
        // A signature cut short is taken for what its bytes begin.
        uint8_t sig[4] = {0, 0, 0, 0};
        std::memcpy(sig, local, take < 4 ? take : 4);
        const uint8_t localSig[4] = {'P', 'K', 3, 4};
        bool localStart = std::memcmp(sig, localSig, take < 4 ? take : 4) == 0;
        if (!localStart) {
            rep.stop = take >= 4 && isDirectorySignature(get32(sig)) ? WalkStop::Directory : WalkStop::NoHeader;
            if (take < 4 && sig[0] == 'P' && (take < 2 || sig[1] == 'K')) rep.stop = WalkStop::Directory;
            return ResultCode::Ok;
        }
        uint16_t flags = take >= localHdr::size ? get16(local + localHdr::flags) : 0;
        if (take < localHdr::size) {
            noteCut(CutPart::Header, at, fileSize, nullptr, 0, false, flags);
            return ResultCode::Ok;
        }
        uint32_t nameLength = get16(local + localHdr::nameLength);
        uint32_t extraLength = get16(local + localHdr::extraLength);
        uint64_t dataStart = at + localHdr::size + nameLength + extraLength;
        if (dataStart > fileSize) {
            uint32_t there = uint32_t(fileSize - at - localHdr::size);
            uint32_t nameThere = there < nameLength ? there : nameLength;
            rc = readerRead(r, scratch, nameThere);
            if (rc != ResultCode::Ok) return rc;
            noteCut(CutPart::Header, at, fileSize, scratch, nameThere, nameThere == nameLength, flags);
            return ResultCode::Ok;
        }
        CentralRecord record{};
        record.name = scratch;
        record.nameLength = nameLength;
        record.extra = scratch + buildNameRoom;
        record.extraLength = extraLength;
        record.position = at;
        rc = readerRead(r, scratch, nameLength);
        if (rc == ResultCode::Ok) rc = readerRead(r, scratch + buildNameRoom, extraLength);
        if (rc != ResultCode::Ok) return rc;

        Zip64Values values{get32(local + localHdr::uncompressedSize), get32(local + localHdr::compressedSize), 0};
        const uint8_t* field = nullptr;
        uint16_t fieldSize = 0;
        bool zip64 = findExtraField(record.extra, extraLength, extraField::zip64, &field, &fieldSize);
        if (zip64)
            readZip64Field(field, fieldSize, values.uncompressed == zip64Marker32,
                           values.compressed == zip64Marker32, false, &values);
        uint32_t crc = get32(local + localHdr::crc32);
        uint64_t end = dataStart + values.compressed;
        bool stated = values.compressed != 0 && values.compressed != zip64Marker32;
        if (flags & zipFlag::dataDescriptor) {
            // The descriptor where the header's size puts it, else the first
            // one found after the data.
            Descriptor d{};
            bool found = (stated && end <= fileSize &&
                          readDescriptor(r, end, values.compressed, zip64, false, fileSize, &d)) ||
                         findDescriptor(r, dataStart, zip64, fileSize, &d);
            if (!found) {
                noteCut(CutPart::Ending, at, fileSize, scratch, nameLength, true, flags);
                walkReport->cutDataPresent = fileSize - dataStart;
                if (stated && values.compressed < walkReport->cutDataPresent)
                    walkReport->cutDataPresent = values.compressed;
                walkReport->cutDataStated = stated ? values.compressed : 0;
                return ResultCode::Ok;
            }
            crc = d.crc;
            values.compressed = d.compressed;
            values.uncompressed = d.uncompressed;
            end = d.end;
        } else if (end > fileSize || end < dataStart) {
            noteCut(CutPart::Data, at, fileSize, scratch, nameLength, true, flags);
            walkReport->cutDataPresent = fileSize - dataStart;
            walkReport->cutDataStated = values.compressed;
            return ResultCode::Ok;
        }

        // The local header in the central record's form. A local header does
        // not tell the system that wrote it: a name that is well-formed UTF-8
        // is taken as UTF-8 text, as it is from a Unix writer, and any other
        // as OEM text.
        uint8_t* f = record.fixed;
        set32(f, signature::centralHeader);
        set16(f + hdr::versionMadeBy,
              uint16_t(hostSystem::unixHost << 8 | (get16(local + localHdr::versionNeeded) & 0xFF)));
        // Version needed, flags, method, time and date.
        std::memcpy(f + hdr::versionNeeded, local + localHdr::versionNeeded, 10);
        set32(f + hdr::crc32, crc);
        set32(f + hdr::compressedSize, values.compressed >= zip64Marker32 ? zip64Marker32 : uint32_t(values.compressed));
        set32(f + hdr::uncompressedSize,
              values.uncompressed >= zip64Marker32 ? zip64Marker32 : uint32_t(values.uncompressed));
        set16(f + hdr::nameLength, uint16_t(nameLength));
        set16(f + hdr::extraLength, uint16_t(extraLength));
        set32(f + hdr::localHeaderOffset, at >= zip64Marker32 ? zip64Marker32 : uint32_t(at));
        bool wide = false;
        rc = catalogueAppend(archive, record, &wide);
        if (rc != ResultCode::Ok) return rc;
        EntryRecord* entry = archive.tail;
        entry->compressedSize = values.compressed;
        entry->uncompressedSize = values.uncompressed;
        entry->localHeaderOffset = at;
        ++rep.found;
        readerSeek(r, end);
    }
}

}  // namespace

ResultCode catalogueRecover(Archive* archive, const char* path, RecoveryReport* report) {
    std::memset(report, 0, sizeof *report);
    ResultCode rc = catalogueOpen(archive, path);
    report->damage = rc;
    if (rc != ResultCode::ArchiveCorrupt && rc != ResultCode::EndOfFile) return rc;
    scanBuffer = static_cast<uint8_t*>(platform::allocZeroed(scanPiece));
    if (!scanBuffer) return ResultCode::NoMemory;
    walkReport = report;
    rc = catalogueOpenWith(archive, path, walkLocalHeaders);
    walkReport = nullptr;
    platform::freeMemory(scanBuffer);
    scanBuffer = nullptr;
    if (rc == ResultCode::Ok && report->found == 0 && report->cut == CutPart::None) {
        ignore(catalogueClose(archive, true));
        rc = report->damage;
    }
    return rc;
}

}  // namespace ombrex

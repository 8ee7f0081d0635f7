#include "fuzz/catalogue_model.h"

#include <cstring>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/utf8.h"
#include "common/cp437.h"
#include "common/zip_records.h"
#include "engine/paths.h"
#include "fuzz/harness.h"
#include "platform/platform.h"

namespace ombrex::fuzz {

namespace {

struct ModelEntry {
    uint8_t header[hdr::size];
    std::string name;  // up to its first zero byte
    bool cut;
};

// How the walk ended besides its code: where the end record stands, and
// whether it met sizes it cannot step over (data descriptors, ZIP64 values),
// which send the catalogue to the central directory.
struct WalkInfo {
    uint64_t endRecord = 0;
    bool needDirectory = false;
};

ResultCode walk(const std::string& bytes, uint64_t at, std::vector<ModelEntry>* entries, WalkInfo* info) {
    const uint64_t size = bytes.size();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    auto skip = [&](uint64_t amount) {
        at += amount;
        return true;
    };
    for (;;) {
        if (at + 4 > size) return ResultCode::EndOfFile;
        uint32_t found = get32(p + at);
        at += 4;
        if (found == signature::centralHeader) {
            if (at + hdr::size - 4 > size) return ResultCode::EndOfFile;
            ModelEntry e{};
            std::memcpy(e.header + 4, p + at, hdr::size - 4);
            at += hdr::size - 4;
            uint32_t stored = get16(e.header + hdr::nameLength);
            if (at + stored > size) return ResultCode::EndOfFile;
            char name[pathBufferSize] = {};
            uint32_t kept = 0, taken = 0;
            // Each CP437 byte as its character (the OEM code page of the test
            // systems), as many as a kept name holds.
            for (; taken < stored && taken < uint32_t(maxPathChars); ++taken) {
                uint8_t utf8[4];
                size_t n = putUtf8(utf8, cp437CodePoint(p[at + taken]));
                if (kept + n > maxKeptNameBytes) break;
                std::memcpy(name + kept, utf8, n);
                kept += uint32_t(n);
            }
            at += stored;
            uint64_t rest = uint64_t(get16(e.header + hdr::extraLength)) + get16(e.header + hdr::commentLength);
            if (!skip(rest)) return ResultCode::SeekError;
            for (char& c : name)
                if (c == '/') c = '\\';
            e.name = name;
            e.header[hdr::nameLength] = uint8_t(kept);
            e.header[hdr::nameLength + 1] = uint8_t(kept >> 8);
            e.cut = stored > taken;
            entries->push_back(e);
            const uint8_t* h = e.header;
            if (get32(h + hdr::compressedSize) == 0xFFFFFFFF || get32(h + hdr::uncompressedSize) == 0xFFFFFFFF ||
                get32(h + hdr::localHeaderOffset) == 0xFFFFFFFF || get16(h + hdr::diskNumberStart) == 0xFFFF) {
                info->needDirectory = true;
                return ResultCode::Ok;
            }
        } else if (found == signature::localHeader) {
            if (at + 26 > size) return ResultCode::EndOfFile;
            const uint8_t* local = p + at - 4;
            at += 26;
            if ((get16(local + 6) & 8) || get32(local + 18) == 0xFFFFFFFF || get32(local + 22) == 0xFFFFFFFF) {
                info->needDirectory = true;
                return ResultCode::Ok;
            }
            uint64_t rest = uint64_t(get16(local + 26)) + get16(local + 28) + get32(local + 18);
            if (!skip(rest)) return ResultCode::SeekError;
        } else if (found == signature::endRecord) {
            info->endRecord = at - 4;
            return ResultCode::Ok;
        } else {
            return ResultCode::ArchiveCorrupt;
        }
    }
}

// Whether the end record at `at` is whole and no other end record signature
// follows it and its comment: else the catalogue refuses the archive.
bool endRecordStands(const std::string& bytes, uint64_t at) {
    if (at + endRec::size > bytes.size()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    uint64_t after = at + endRec::size + get16(p + at + endRec::commentLength);
    return after >= bytes.size() || bytes.find(std::string("PK\x05\x06", 4), after) == std::string::npos;
}

// Whether the entry's fields are those of the record the model walked (the
// kept name's length in place of the stored one).
bool sameFields(const Archive& archive, const EntryRecord& e, const ModelEntry& m) {
    const uint8_t* h = m.header;
    return e.versionMadeBy == get16(h + hdr::versionMadeBy) && e.versionNeeded == get16(h + hdr::versionNeeded) &&
           e.flags == get16(h + hdr::flags) && e.method == get16(h + hdr::method) &&
           e.modTime == get16(h + hdr::modTime) && e.modDate == get16(h + hdr::modDate) &&
           e.crc32 == get32(h + hdr::crc32) && e.compressedSize == get32(h + hdr::compressedSize) &&
           e.uncompressedSize == get32(h + hdr::uncompressedSize) && e.nameLength == get16(h + hdr::nameLength) &&
           e.extraLength == get16(h + hdr::extraLength) && e.commentLength == get16(h + hdr::commentLength) &&
           e.diskNumberStart == get16(h + hdr::diskNumberStart) &&
           e.internalAttributes == get16(h + hdr::internalAttributes) &&
           e.externalAttributes == get32(h + hdr::externalAttributes) &&
           e.localHeaderOffset == get32(h + hdr::localHeaderOffset) + archive.baseShift;
}

}  // namespace

ResultCode openAndCheckCatalogue(Archive* archive, const std::string& path, const std::string& bytes,
                                 uint32_t start) {
    Archive& opened = *archive;
    std::vector<ModelEntry> model;
    WalkInfo info;
    ResultCode want = bytes.empty() ? ResultCode::EndOfFile : walk(bytes, start, &model, &info);
    // The walk serves; else the central directory may list the archive.
    bool walkServes = want == ResultCode::Ok && !info.needDirectory;
    if (walkServes && !endRecordStands(bytes, info.endRecord)) want = ResultCode::ArchiveCorrupt;

    ResultCode got = catalogueOpen(&opened, path.c_str());
    bool fromDirectory = got == ResultCode::Ok && opened.fromDirectory;
    FUZZ_EXPECT(got == want || fromDirectory || (info.needDirectory && want == ResultCode::Ok),
                "catalogueOpen gave %s, the walk %s", resultName(got), resultName(want));
    FUZZ_EXPECT(!(walkServes && fromDirectory), "the walk serves, yet the directory was read");

    EntryRecord *head = opened.head, *tail = opened.tail;
    int32_t count = int32_t(opened.count);
    if (got != ResultCode::Ok) {
        FUZZ_EXPECT(count == 0 && !head && !tail, "a failed opening left %d entries", int(count));
        FUZZ_EXPECT(opened.file == noFile, "a failed opening left the archive open");
        FUZZ_EXPECT(opened.path[0] == 0, "a failed opening left the archive path");
        return got;
    }
    FUZZ_EXPECT(opened.file != noFile, "the archive is not open");
    FUZZ_EXPECT(opened.path[0] != 0, "the archive's path is empty");

    // Every list, from either source, is linked both ways, selected and
    // terminated; a list from the walk is the walk's, entry by entry.
    size_t n = 0;
    const EntryRecord* prev = nullptr;
    const EntryRecord* e = head;
    for (; e; prev = e, e = e->next, ++n) {
        FUZZ_EXPECT(e->prev == prev, "entry %zu does not link back to its predecessor", n);
        FUZZ_EXPECT(e->selected == 1, "entry %zu is not selected", n);
        FUZZ_EXPECT(e->nameLength <= maxPathBytes && e->name[e->nameLength] == 0,
                    "entry %zu: name without its terminator", n);
        if (fromDirectory) continue;
        FUZZ_EXPECT(n < model.size(), "more entries listed than walked");
        const ModelEntry& m = model[n];
        // A UTF-8 name is kept as its characters, cut between two of them.
        if (!e->nameUtf8) {
            FUZZ_EXPECT(sameFields(opened, *e, m), "entry %zu: its fields differ from the record's", n);
            FUZZ_EXPECT(m.name == e->name, "entry %zu: name \"%s\", the record's \"%s\"", n, e->name, m.name.c_str());
            FUZZ_EXPECT(bool(e->nameCut) == m.cut, "entry %zu: nameCut is wrong", n);
        }
    }
    FUZZ_EXPECT(tail == prev, "the list does not end at its tail");
    FUZZ_EXPECT(size_t(count) == n, "%d entries counted, %zu listed", int(count), n);
    FUZZ_EXPECT(fromDirectory || n == model.size(), "%zu entries listed, %zu walked", n, model.size());
    return got;
}

}  // namespace ombrex::fuzz

#include "fuzz/catalogue_model.h"

#include <cstring>
#include <vector>

#include "catalogue/catalogue.h"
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

// A position that a 32-bit file pointer cannot hold.
constexpr uint64_t seekLimit = 0xFFFFFFFFu;

ResultCode walk(const std::string& bytes, uint64_t at, std::vector<ModelEntry>* entries) {
    const uint64_t size = bytes.size();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    auto skip = [&](uint64_t amount) {
        if (at + amount >= seekLimit) return false;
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
            uint32_t kept = stored < uint32_t(maxPathChars) ? stored : uint32_t(maxPathChars);
            if (at + kept > size) return ResultCode::EndOfFile;
            char name[pathBufferSize] = {};
            std::memcpy(name, p + at, kept);
            at += kept;
            uint64_t rest = uint64_t(get16(e.header + hdr::extraLength)) +
                            get16(e.header + hdr::commentLength) + (stored - kept);
            if (!skip(rest)) return ResultCode::SeekError;
            platform::oemToChar(name, name);
            for (char& c : name)
                if (c == '/') c = '\\';
            e.name = name;
            e.header[hdr::nameLength] = uint8_t(kept);
            e.header[hdr::nameLength + 1] = uint8_t(kept >> 8);
            e.cut = stored > kept;
            entries->push_back(e);
        } else if (found == signature::localHeader) {
            if (at + 26 > size) return ResultCode::EndOfFile;
            const uint8_t* local = p + at - 4;
            at += 26;
            uint64_t rest = uint64_t(get16(local + 26)) + get16(local + 28) + get32(local + 18);
            if (!skip(rest)) return ResultCode::SeekError;
        } else if (found == signature::endRecord) {
            return ResultCode::Ok;
        } else {
            return ResultCode::ArchiveCorrupt;
        }
    }
}

}  // namespace

ResultCode openAndCheckCatalogue(const std::string& path, const std::string& bytes, uint32_t start) {
    std::vector<ModelEntry> model;
    ResultCode want = bytes.empty() ? ResultCode::EndOfFile : walk(bytes, start, &model);

    ResultCode got = catalogueOpen(path.c_str());
    // A position beyond 32 bits: SetFilePointer refuses it as Windows documents
    // it; Wine moves there, and the next read meets the end of the file.
    bool beyond32Bits = want == ResultCode::SeekError && got == ResultCode::EndOfFile;
    FUZZ_EXPECT(got == want || beyond32Bits, "catalogueOpen gave %s, the walk %s", resultName(got),
                resultName(want));

    EntryRecord *head = nullptr, *tail = nullptr, *current = nullptr;
    int16_t count = catalogueEntries(&head, &tail, &current);
    if (got != ResultCode::Ok) {
        FUZZ_EXPECT(count == 0 && !head && !tail, "a failed opening left %d entries", int(count));
        FUZZ_EXPECT(catalogueArchiveFile() == noFile, "a failed opening left the archive open");
        FUZZ_EXPECT(catalogueArchivePath()[0] == 0, "a failed opening left the archive path");
        return got;
    }
    FUZZ_EXPECT(uint16_t(count) == model.size() % 65536, "%d entries listed, %zu walked",
                int(count), model.size());
    FUZZ_EXPECT(catalogueArchiveFile() != noFile, "the archive is not open");
    FUZZ_EXPECT(catalogueArchivePath()[0] != 0, "the archive's path is empty");

    const EntryRecord* prev = nullptr;
    const EntryRecord* e = head;
    for (size_t i = 0; i < model.size(); ++i, prev = e, e = e->next) {
        FUZZ_EXPECT(e != nullptr, "the list ends after %zu of %zu entries", i, model.size());
        FUZZ_EXPECT(e->prev == prev, "entry %zu does not link back to its predecessor", i);
        FUZZ_EXPECT(e->selected == 1, "entry %zu is not selected", i);
        FUZZ_EXPECT(std::memcmp(e->header, model[i].header, hdr::size) == 0,
                    "entry %zu: header image differs from the record", i);
        FUZZ_EXPECT(e->name[e->nameLength()] == 0, "entry %zu: name without its terminator", i);
        FUZZ_EXPECT(model[i].name == e->name, "entry %zu: name \"%s\", the record's \"%s\"", i,
                    e->name, model[i].name.c_str());
        FUZZ_EXPECT(bool(e->nameCut) == model[i].cut, "entry %zu: nameCut is wrong", i);
    }
    FUZZ_EXPECT(e == nullptr && tail == prev, "the list does not end at its tail");
    return got;
}

}  // namespace ombrex::fuzz

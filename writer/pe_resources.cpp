/*
 * Reads the resources of a 32-bit Windows program into a flat list and writes such a list back as
 * a new resource section. A caller reads the list, changes it with the find, set and remove
 * functions, and hands the whole list to writeResources, which replaces the old tree and does not
 * merge with it. The header reader checks the image before its fields are used, both for the input
 * and for the finished output. Changes are made on a copy that takes the image's place only on
 * success. A certificate table at the end of the file has to go first, through dropCertificates,
 * because writeResources refuses bytes after the last section.
 */
#include "writer/pe_resources.h"

#include <algorithm>
#include <map>

#include "common/little_endian.h"
#include "common/pe_records.h"

namespace ombrex::writer {

// An empty text marks a numbered key. Both members are compared, so a name and a number are not
// equal.
bool operator==(const ResourceKey& a, const ResourceKey& b) { return a.id == b.id && a.text == b.text; }

// Named keys come before numbered ones, names by their UTF-16 units and numbers ascending. The PE
// format wants directory entries in this order, and buildTree gets it by using these keys in its
// maps.
bool operator<(const ResourceKey& a, const ResourceKey& b) {
    bool aNamed = !a.text.empty(), bNamed = !b.text.empty();
    if (aNamed != bNamed) return aNamed;
    return aNamed ? a.text < b.text : a.id < b.id;
}

namespace {

// More resources than any program carries: a directory that claims more is damaged.
constexpr size_t maxResources = 20000;
constexpr int maxSections = 96;

// Rounds up to a multiple: 0x601 with an alignment of 0x200 gives 0x800. The 64-bit parameter
// keeps the addition from wrapping; the result is cut to 32 bits, so callers bound the value. The
// alignment must not be zero.
uint32_t alignUp(uint64_t value, uint32_t alignment) {
    return uint32_t((value + alignment - 1) / alignment * alignment);
}

// Does no range check: callers compare the offset with the image's or the tree's size first.
const uint8_t* at(const std::string& bytes, size_t offset) {
    return reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
}
// Overwrites four existing bytes, low byte first, where put32 is used to append. The string must
// already reach past offset + 3.
void set32(std::string* bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[offset + i] = char((value >> (8 * i)) & 0xFF);
}
void set16(std::string* bytes, size_t offset, uint32_t value) {
    (*bytes)[offset] = char(value & 0xFF);
    (*bytes)[offset + 1] = char((value >> 8) & 0xFF);
}

// A copy of the row's values as they were read. Writing a row in the image does not change it,
// which is why writeResources reads the headers again at its end.
struct Section {
    size_t row;  // file offset of its row in the section table
    uint32_t virtualSize, virtualAddress, rawSize, rawPointer;
};

// The headers of a PE32 image, checked against its size.
struct Headers {
    // File offsets of the PE signature, the optional header and the section table.
    size_t signatureAt = 0, optionalAt = 0, tableAt = 0;
    uint32_t sectionAlignment = 0, fileAlignment = 0, headersSize = 0, directoryCount = 0;
    std::vector<Section> sections;
    uint32_t directoryRva(int index) const { return directory(index, 0); }
    uint32_t directorySize(int index) const { return directory(index, 4); }
    // Not owned. Directory entries are read from this string when asked for, so it must outlive
    // the Headers, and a change to its bytes shows in later calls.
    const std::string* image = nullptr;
    // A directory slot is eight bytes, the address at field 0 and the size at field 4. An index
    // past the slots present gives 0, so a missing slot looks the same as an empty one to callers.
    uint32_t directory(int index, int field) const {
        if (uint32_t(index) >= directoryCount) return 0;
        return get32(at(*image, optionalAt + pe::optHdr::directories + 8 * index + field));
    }
};

// Returns false so that a check can set its message and leave in one statement.
bool fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
}

// The order of the checks matters: a field is read only after an earlier test has shown that its
// bytes are inside the image. The sections are added to h as they pass, so after a failure h is
// only partly filled.
bool readHeaders(const std::string& image, Headers* h, std::string* error) {
    h->image = &image;
    if (image.size() < size_t(pe::dosHdr::size) || get16(at(image, 0)) != pe::dosHdr::magic)
        return fail(error, "not a Windows program (no MZ header)");
    h->signatureAt = get32(at(image, pe::dosHdr::newHeaderOffset));
    h->optionalAt = h->signatureAt + pe::optHdr::at;
    // The first test keeps the subtraction from wrapping below zero. The extra 2 bytes are the
    // optional header's magic; the file header lies before it and is covered by the same test.
    if (h->signatureAt > image.size() || image.size() - h->signatureAt < size_t(pe::optHdr::at) + 2 ||
        get32(at(image, h->signatureAt)) != pe::signature)
        return fail(error, "not a PE image (no PE signature)");
    uint32_t sectionCount = get16(at(image, h->signatureAt + pe::fileHdr::at + pe::fileHdr::sectionCount));
    uint32_t optionalSize = get16(at(image, h->signatureAt + pe::fileHdr::at + pe::fileHdr::optionalHeaderSize));
    if (get16(at(image, h->optionalAt)) != pe::optHdr::magicPe32)
        return fail(error, "not a 32-bit PE image");
    if (optionalSize < uint32_t(pe::optHdr::directories) || image.size() - h->optionalAt < optionalSize)
        return fail(error, "the optional header is cut short");
    h->sectionAlignment = get32(at(image, h->optionalAt + pe::optHdr::sectionAlignment));
    h->fileAlignment = get32(at(image, h->optionalAt + pe::optHdr::fileAlignment));
    h->headersSize = get32(at(image, h->optionalAt + pe::optHdr::headersSize));
    h->directoryCount = get32(at(image, h->optionalAt + pe::optHdr::directoryCount));
    // The count in the file may claim more slots than the optional header holds. With a header of
    // 224 bytes and the slots starting at 96, at most (224 - 96) / 8 = 16 are believed.
    h->directoryCount = std::min(h->directoryCount, (optionalSize - pe::optHdr::directories) / 8);
    // A power of two has one bit set, so x & (x - 1) is 0. Zero would pass that test as well and
    // is ruled out separately, since alignUp divides by these values.
    bool powerOfTwo = h->fileAlignment && !(h->fileAlignment & (h->fileAlignment - 1)) && h->sectionAlignment &&
                      !(h->sectionAlignment & (h->sectionAlignment - 1));
    if (!powerOfTwo || h->fileAlignment < 0x200 || h->sectionAlignment < h->fileAlignment)
        return fail(error, "unusual section or file alignment");
    if (sectionCount == 0 || sectionCount > uint32_t(maxSections)) return fail(error, "unusual number of sections");
    h->tableAt = h->optionalAt + optionalSize;
    if (image.size() - h->tableAt < size_t(sectionCount) * pe::sectionRow::size)
        return fail(error, "the section table is cut short");
    for (uint32_t i = 0; i < sectionCount; ++i) {
        size_t row = h->tableAt + size_t(i) * pe::sectionRow::size;
        Section s{row, get32(at(image, row + pe::sectionRow::virtualSize)),
                  get32(at(image, row + pe::sectionRow::virtualAddress)), get32(at(image, row + pe::sectionRow::rawSize)),
                  get32(at(image, row + pe::sectionRow::rawPointer))};
        // A section without file data may hold any pointer, so it is checked only when rawSize is
        // not 0.
        if (s.rawSize && (s.rawPointer > image.size() || image.size() - s.rawPointer < s.rawSize))
            return fail(error, "a section lies beyond the end of the file");
        // Equal addresses pass here; writeResources makes the stricter test for overlap, which
        // reading does not need.
        if (i > 0 && s.virtualAddress < h->sections.back().virtualAddress)
            return fail(error, "the sections are not in address order");
        h->sections.push_back(s);
    }
    return true;
}

// The file offset of the bytes at rva and how many of that section's bytes
// follow it in the file; false when rva lies in no section's file data.
bool locate(const Headers& h, uint32_t rva, size_t* offset, size_t* available) {
    for (const Section& s : h.sections) {
        // Measures against rawSize, as memory beyond it has no bytes in the file. For a section at
        // 0x4000 with 0x800 bytes at file offset 0x600, rva 0x4010 gives offset 0x610 with 0x7F0
        // bytes available. Testing the lower bound first keeps the subtraction from wrapping.
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize) {
            *offset = s.rawPointer + (rva - s.virtualAddress);
            *available = s.rawSize - (rva - s.virtualAddress);
            return true;
        }
    }
    return false;
}

// Walks the resource tree: three levels (type, name, language), the last
// of data entries. Every offset is checked against the section's bytes.
struct TreeReader {
    // Names, directories and data entries are found by offsets from the root, but the data itself
    // by its address in the image, which is why the reader needs the headers too.
    const std::string& image;
    const Headers& h;
    size_t root = 0, span = 0;  // the root's file offset and the bytes after it
    std::vector<Resource>* out;
    std::string* error;

    // With the high bit clear the field is the number itself. Otherwise the rest is an offset to a
    // 16-bit count followed by that many UTF-16 units without a terminator: 0x80000120 with a
    // count of 4 reads the units at 0x122 to 0x129. Units are appended, so k must be new.
    bool key(uint32_t field, ResourceKey* k) {
        if (!(field & pe::resEntry::highBit)) {
            k->id = field;
            return true;
        }
        uint32_t offset = field & ~pe::resEntry::highBit;
        if (offset > span || span - offset < 2) return fail(error, "a resource name lies outside the resources");
        uint32_t length = get16(at(image, root + offset));
        // A name of length 0 is refused because an empty text would make the key look like a
        // number.
        if (length == 0 || span - offset - 2 < size_t(length) * 2) return fail(error, "a resource name is damaged");
        for (uint32_t i = 0; i < length; ++i) k->text += char16_t(get16(at(image, root + offset + 2 + 2 * i)));
        return true;
    }

    // Level 0 holds types, 1 names and 2 languages; path carries the type and name down to the
    // data entries. The recursion stops at level 2 even if a directory points back to itself,
    // since a subdirectory there is an error.
    bool directory(uint32_t offset, int level, Resource* path) {
        if (offset > span || span - offset < size_t(pe::resDir::size))
            return fail(error, "a resource directory lies outside the resources");
        size_t count = size_t(get16(at(image, root + offset + pe::resDir::namedCount))) +
                       get16(at(image, root + offset + pe::resDir::idCount));
        // Divides the room left by the entry size, so the entries read below all lie inside the
        // tree's bytes. The test above has made sure that the header fits and the subtraction
        // cannot wrap.
        if ((span - offset - pe::resDir::size) / pe::resEntry::size < count)
            return fail(error, "a resource directory is cut short");
        for (size_t i = 0; i < count; ++i) {
            size_t entry = root + offset + pe::resDir::size + i * pe::resEntry::size;
            ResourceKey k;
            if (!key(get32(at(image, entry + pe::resEntry::name)), &k)) return false;
            uint32_t target = get32(at(image, entry + pe::resEntry::target));
            bool isDirectory = (target & pe::resEntry::highBit) != 0;
            if (isDirectory != (level < 2)) return fail(error, "the resource tree is not three levels deep");
            // Overwritten by each entry in turn, so the resource below takes copies.
            if (level == 0) path->type = k;
            if (level == 1) path->name = k;
            if (level < 2) {
                if (!directory(target & ~pe::resEntry::highBit, level + 1, path)) return false;
                continue;
            }
            if (k.id > 0xFFFF || !k.text.empty()) return fail(error, "a resource language is not a number");
            // Several entries may share one subdirectory, so the size of the file alone does not
            // limit the list; this count does.
            if (out->size() >= maxResources) return fail(error, "too many resources");
            if (target > span || span - target < size_t(pe::resData::size))
                return fail(error, "a resource data entry lies outside the resources");
            uint32_t rva = get32(at(image, root + target + pe::resData::rva));
            uint32_t size = get32(at(image, root + target + pe::resData::dataSize));
            size_t dataOffset, available;
            // The whole of the data must lie in the file bytes of one section.
            if (!locate(h, rva, &dataOffset, &available) || available < size)
                return fail(error, "a resource's data lies outside the file");
            Resource r;
            r.type = path->type;
            r.name = path->name;
            r.language = uint16_t(k.id);
            r.codePage = get32(at(image, root + target + pe::resData::codePage));
            r.data = image.substr(dataOffset, size);
            out->push_back(std::move(r));
        }
        return true;
    }
};

// The index of the section that holds the resource directory, or -1.
int resourceSection(const Headers& h) {
    // Counts by the section's size in memory, the larger of the two sizes, where locate goes by
    // file data alone. The section found may therefore have no bytes in the file, a case that
    // writeResources treats as no section.
    uint32_t rva = h.directoryRva(pe::optHdr::resourceDirectory);
    if (rva == 0) return -1;
    for (size_t i = 0; i < h.sections.size(); ++i) {
        const Section& s = h.sections[i];
        if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize)) return int(i);
    }
    return -1;
}

// The resource tree as a section's bytes for the given RVA.
bool buildTree(const std::vector<Resource>& resources, uint32_t sectionRva, std::string* out, std::string* error) {
    using Languages = std::map<uint16_t, const Resource*>;
    using Names = std::map<ResourceKey, Languages>;
    // Sorting and grouping come from the maps: equal types and names fall together whatever the
    // order of the list. The leaves point into resources, which must stay unchanged until the tree
    // is written.
    std::map<ResourceKey, Names> tree;
    for (const Resource& r : resources) {
        // emplace reports false when the language is already there under that type and name, and
        // the tree has no room for a second one.
        if (!tree[r.type][r.name].emplace(r.language, &r).second)
            return fail(error, "two resources of the same type, name and language");
    }
    // Directories first, then data entries, then names, then the data.
    size_t directoriesSize = 0, leafCount = 0, namesSize = 0;
    // Must count exactly what nameField writes later: a 16-bit length and two bytes per unit, 10
    // bytes for a name of four letters. A name used under two types is counted twice and written
    // twice.
    auto countKey = [&](const ResourceKey& k) {
        if (!k.text.empty()) namesSize += 2 + 2 * k.text.size();
    };
    // All sizes are added up before anything is written, since the directories come first and
    // point forward. One resource with numbered keys needs three directories of 16 + 8 bytes, 72
    // in all, then a data entry of 16, so its data starts at 88.
    directoriesSize += pe::resDir::size + pe::resEntry::size * tree.size();
    for (const auto& [type, names] : tree) {
        countKey(type);
        directoriesSize += pe::resDir::size + pe::resEntry::size * names.size();
        for (const auto& [name, languages] : names) {
            countKey(name);
            directoriesSize += pe::resDir::size + pe::resEntry::size * languages.size();
            leafCount += languages.size();
        }
    }
    size_t leavesAt = directoriesSize;
    size_t namesAt = leavesAt + leafCount * pe::resData::size;
    size_t dataAt = alignUp(namesAt + namesSize, 8);

    std::string dirs, leaves, names, data;
    // Takes the offset before appending, so it points at the name's length. Each call writes the
    // name again, so it must be called once for each key that was counted.
    auto nameField = [&](const ResourceKey& k) -> uint32_t {
        if (k.text.empty()) return k.id;
        uint32_t offset = uint32_t(namesAt + names.size());
        put16(&names, uint32_t(k.text.size()));
        for (char16_t c : k.text) put16(&names, c);
        return offset | pe::resEntry::highBit;
    };
    auto directoryHeader = [&](std::string* d, size_t named, size_t numbered) {
        put32(d, 0);  // characteristics
        put32(d, 0);  // time stamp: none, so that the same input makes the same file
        put32(d, 0);  // version
        put16(d, uint32_t(named));
        put16(d, uint32_t(numbered));
    };
    // The named entries stand first in the maps, so the directory needs only the two counts to
    // tell them from the numbered ones.
    auto namedCount = [](const auto& m) {
        return size_t(std::count_if(m.begin(), m.end(), [](const auto& kv) { return !kv.first.text.empty(); }));
    };

    // Offsets of the directories, level by level, laid out in the same order.
    size_t nextDirectory = pe::resDir::size + pe::resEntry::size * tree.size();
    directoryHeader(&dirs, namedCount(tree), tree.size() - namedCount(tree));
    // nextDirectory runs ahead of the writing by adding up sizes in the order in which the later
    // loops write. With two types the root takes 32 bytes, so the first type's directory is at 32
    // and, if it has one name, the second's at 56. Changing the order of one loop alone would
    // break these offsets.
    for (const auto& [type, names_] : tree) {
        put32(&dirs, nameField(type));
        put32(&dirs, uint32_t(nextDirectory) | pe::resEntry::highBit);
        nextDirectory += pe::resDir::size + pe::resEntry::size * names_.size();
    }
    // nextDirectory now stands just past the last type's directory, where the first directory of
    // languages will go.
    for (const auto& [type, names_] : tree) {
        directoryHeader(&dirs, namedCount(names_), names_.size() - namedCount(names_));
        for (const auto& [name, languages] : names_) {
            put32(&dirs, nameField(name));
            put32(&dirs, uint32_t(nextDirectory) | pe::resEntry::highBit);
            nextDirectory += pe::resDir::size + pe::resEntry::size * languages.size();
        }
    }
    for (const auto& [type, names_] : tree) {
        for (const auto& [name, languages] : names_) {
            directoryHeader(&dirs, 0, languages.size());
            for (const auto& [language, r] : languages) {
                put32(&dirs, language);
                // Without the high bit, the offset means a data entry and not another directory.
                put32(&dirs, uint32_t(leavesAt + leaves.size()));
                size_t offset = dataAt + data.size();
                // The sum is made in 64 bits, so large data is refused here before it could wrap
                // the 32-bit address below.
                if (uint64_t(sectionRva) + offset + r->data.size() > 0x7FFFFFFFu)
                    return fail(error, "the resources are too large");
                // The only field that is an address in the image and not an offset from the root.
                // It ties the bytes to sectionRva: a tree built for one address cannot be placed
                // at another.
                put32(&leaves, uint32_t(sectionRva + offset));
                put32(&leaves, uint32_t(r->data.size()));
                put32(&leaves, r->codePage);
                put32(&leaves, 0);
                data += r->data;
                // The entry above keeps the true size, and the padding only aligns what follows:
                // 13 bytes take up 16. As dataAt is a multiple of 8 too, each resource starts on
                // one.
                data.resize(alignUp(data.size(), 8), '\0');
            }
        }
    }
    *out = dirs + leaves + names;
    // Adds at most the seven bytes by which dataAt was rounded up, so that the data begins where
    // the entries say.
    out->resize(dataAt, '\0');
    *out += data;
    return true;
}

}  // namespace

// Replaces what the list held. After a failure the list is empty and not partly filled.
bool readResources(const std::string& image, std::vector<Resource>* resources, std::string* error) {
    resources->clear();
    Headers h;
    if (!readHeaders(image, &h, error)) return false;
    uint32_t rva = h.directoryRva(pe::optHdr::resourceDirectory);
    // A program without resources is no error: the list is empty and the result true.
    if (rva == 0) return true;
    TreeReader reader{image, h, 0, 0, resources, error};
    // The tree's bytes end with the file data of the section it starts in; span is the limit for
    // each offset in the tree.
    if (!locate(h, rva, &reader.root, &reader.span)) return fail(error, "the resource directory lies outside the file");
    Resource path;
    if (!reader.directory(0, 0, &path)) {
        resources->clear();
        return false;
    }
    return true;
}

bool writeResources(std::string* image, const std::vector<Resource>& resources, std::string* error) {
    Headers h;
    if (!readHeaders(*image, &h, error)) return false;
    const int count = int(h.sections.size());
    // The sections' data follows the headers in table order, each after the
    // one before: the last section's data ends the image.
    if (h.headersSize < h.tableAt + size_t(count) * pe::sectionRow::size || h.headersSize > image->size())
        return fail(error, "the headers' size is damaged");
    // In memory too, each section after the one before, the last one well
    // below 2 GiB, so that a new section after it has room.
    uint64_t end = h.headersSize, memoryEnd = h.headersSize;
    // Goes through the sections in table order, keeping the end reached so far in the file and in
    // memory. Gaps are allowed, overlaps are not, since cutting the file at a section's start must
    // not touch an earlier one.
    for (const Section& s : h.sections) {
        if (s.virtualAddress < memoryEnd) return fail(error, "the sections overlap in memory");
        memoryEnd = uint64_t(s.virtualAddress) + std::max(s.virtualSize, s.rawSize);
        if (!s.rawSize) continue;
        if (s.rawPointer < end) return fail(error, "the sections' data overlap or are out of order");
        end = uint64_t(s.rawPointer) + s.rawSize;
    }
    if (memoryEnd > 0x40000000u) return fail(error, "the image is larger than a program can be");
    // A certificate table or other data behind the last section ends up here: the new section
    // would take its place or move it.
    if (end != image->size()) return fail(error, "bytes follow the last section of the image");

    int old = resourceSection(h);
    if (old >= 0 && h.sections[old].rawSize == 0) old = -1;  // no data to reuse the place of
    int relocations = -1;
    uint32_t relocationRva = h.directoryRva(pe::optHdr::relocationDirectory);
    // The old place can be reused only if nothing but the relocations follows it. Other sections
    // cannot move, as code and tables refer to their addresses.
    if (old >= 0 && old == count - 2 && relocationRva && h.sections[count - 1].rawSize) {
        const Section& next = h.sections[count - 1];
        if (relocationRva >= next.virtualAddress &&
            relocationRva - next.virtualAddress < std::max(next.virtualSize, next.rawSize))
            relocations = count - 1;
    }

    std::string out;
    uint32_t freeRva, freeRaw;  // where the next section goes
    if (old >= 0 && (old == count - 1 || relocations == count - 1)) {
        // The resources' old place is reused; the relocations move down into it.
        const Section& s = h.sections[old];
        // Keeps what lies before the resources and drops the rest. The relocations' data goes too,
        // and is taken again from the unchanged image below.
        out = image->substr(0, s.rawPointer);
        freeRva = s.virtualAddress;
        freeRaw = s.rawPointer;
        if (relocations >= 0) {
            Section r = h.sections[relocations];
            std::string bytes = image->substr(r.rawPointer, r.rawSize);
            uint32_t newRva = freeRva;
            // Relocation blocks name the pages they patch and not their own place, so their bytes
            // move unchanged; only the row and the directory entry get new addresses. The entry
            // keeps its distance from the section's start.
            set32(&out, r.row + pe::sectionRow::virtualAddress, newRva);
            set32(&out, r.row + pe::sectionRow::rawPointer, freeRaw);
            set32(&out, h.optionalAt + pe::optHdr::directories + 8 * pe::optHdr::relocationDirectory,
                  relocationRva - r.virtualAddress + newRva);
            out += bytes;
            // With the resources at 0x5000, relocations of 0x1200 bytes and an alignment of
            // 0x1000, the relocations go to 0x5000 and the new resources to 0x7000.
            freeRva = alignUp(uint64_t(newRva) + std::max(r.virtualSize, r.rawSize), h.sectionAlignment);
            freeRaw += r.rawSize;
            // The resources' row now follows the relocations' row.
            std::string rowOfResources = image->substr(s.row, pe::sectionRow::size);
            // Taken from out, which has the new addresses, while the resources' row comes from the
            // image. Swapping them keeps the table in address order, which readHeaders asks of the
            // result.
            std::string rowOfRelocations = out.substr(r.row, pe::sectionRow::size);
            out.replace(s.row, pe::sectionRow::size, rowOfRelocations);
            out.replace(r.row, pe::sectionRow::size, rowOfResources);
        }
    } else {
        // A new section after the last: its row goes after the last row.
        size_t row = h.tableAt + size_t(count) * pe::sectionRow::size;
        // The space for another row ends where the first section's data begins, or at the headers'
        // stated size if that is smaller.
        uint32_t firstRaw = image->size();
        for (const Section& s : h.sections)
            if (s.rawSize) firstRaw = std::min(firstRaw, s.rawPointer);
        if (row + pe::sectionRow::size > std::min(h.headersSize, firstRaw))
            return fail(error, "no room in the headers for another section");
        out = *image;
        std::string newRow(pe::sectionRow::size, '\0');
        // Replaces five of the name's eight bytes with five others, so the row keeps its length
        // and the name its zero padding.
        newRow.replace(0, 5, ".rsrc");
        set32(&newRow, pe::sectionRow::characteristics, pe::sectionRow::initializedData | pe::sectionRow::readable);
        out.replace(row, pe::sectionRow::size, newRow);
        set16(&out, h.signatureAt + pe::fileHdr::at + pe::fileHdr::sectionCount, uint32_t(count + 1));
        const Section& last = h.sections.back();
        freeRva = alignUp(uint64_t(last.virtualAddress) + std::max(last.virtualSize, last.rawSize), h.sectionAlignment);
        // The file ends with the last section's data, as checked above, so the new data goes at
        // the very end.
        freeRaw = uint32_t(out.size());
        // Adding to the vector may move its elements, so last must not be used after this. The
        // entry is only there for its row, which the code below looks up through old.
        h.sections.push_back(Section{row, 0, 0, 0, 0});
        old = count;
    }

    std::string tree;
    // Built only now because the tree holds addresses that depend on freeRva. A failure here
    // leaves *image as it was.
    if (!buildTree(resources, freeRva, &tree, error)) return false;
    // After the swap, the row that belonged to the relocations is the one for the resources.
    size_t row = (relocations >= 0) ? h.sections[relocations].row : h.sections[old].row;
    // The file size is rounded up and the size in memory is exact: a tree of 0x1234 bytes takes
    // 0x1400 in the file with an alignment of 0x200.
    uint32_t rawSize = alignUp(tree.size(), h.fileAlignment);
    set32(&out, row + pe::sectionRow::virtualSize, uint32_t(tree.size()));
    set32(&out, row + pe::sectionRow::virtualAddress, freeRva);
    set32(&out, row + pe::sectionRow::rawSize, rawSize);
    set32(&out, row + pe::sectionRow::rawPointer, freeRaw);
    out += tree;
    out.resize(freeRaw + size_t(rawSize), '\0');

    const size_t dirAt = h.optionalAt + pe::optHdr::directories + 8 * pe::optHdr::resourceDirectory;
    // Must come before the writes: without the slot, dirAt would lie past the directories the
    // header has, where other data stands.
    if (h.directoryCount <= uint32_t(pe::optHdr::resourceDirectory))
        return fail(error, "the image has no resource directory slot");
    set32(&out, dirAt, freeRva);
    set32(&out, dirAt + 4, uint32_t(tree.size()));
    // The new section is the last one in memory on either path, so its end is the end of the
    // image.
    set32(&out, h.optionalAt + pe::optHdr::imageSize,
          alignUp(uint64_t(freeRva) + tree.size(), h.sectionAlignment));

    // The initialised data: every section that says it holds some.
    Headers after;
    // Reads the finished bytes again, since h still has the old rows. This also puts the result
    // through the same checks as the input.
    if (!readHeaders(out, &after, error)) return false;
    uint32_t initialized = 0;
    for (const Section& s : after.sections)
        if (get32(at(out, s.row + pe::sectionRow::characteristics)) & pe::sectionRow::initializedData)
            initialized += s.rawSize;
    set32(&out, h.optionalAt + pe::optHdr::initializedDataSize, initialized);
    set32(&out, h.optionalAt + pe::optHdr::checkSum, 0);
    // The checksum covers the whole file, so no byte may change after this line.
    set32(&out, h.optionalAt + pe::optHdr::checkSum, peChecksum(out));
    *image = std::move(out);
    return true;
}

// Takes the first match in whatever language, and null when there is none; a resource with a named
// type or name does not match. The pointer goes into the vector, so adding or removing resources
// may leave it dangling.
Resource* findResource(std::vector<Resource>* resources, uint32_t type, uint32_t name) {
    for (Resource& r : *resources)
        if (r.type.text.empty() && r.type.id == type && r.name.text.empty() && r.name.id == name) return &r;
    return nullptr;
}

const Resource* findResource(const std::vector<Resource>& resources, uint32_t type, uint32_t name) {
    // Casts const away only to share the search, which changes nothing; the result is const again.
    return findResource(const_cast<std::vector<Resource>*>(&resources), type, name);
}

// Replaces the data in every language the resource has and leaves their languages and code pages
// alone. The language given is used only when there was no match and a new resource is added.
void setResource(std::vector<Resource>* resources, uint32_t type, uint32_t name, uint16_t language,
                 const std::string& data) {
    bool found = false;
    for (Resource& r : *resources) {
        if (r.type.text.empty() && r.type.id == type && r.name.text.empty() && r.name.id == name) {
            r.data = data;
            found = true;
        }
    }
    if (found) return;
    Resource r;
    r.type.id = type;
    r.name.id = name;
    r.language = language;
    r.data = data;
    resources->push_back(std::move(r));
}

// Removes the resource in all its languages, and does nothing when there is none.
void removeResource(std::vector<Resource>* resources, uint32_t type, uint32_t name) {
    resources->erase(std::remove_if(resources->begin(), resources->end(),
                                    [&](const Resource& r) {
                                        return r.type.text.empty() && r.type.id == type && r.name.text.empty() &&
                                               r.name.id == name;
                                    }),
                     resources->end());
}

// False means that nothing was changed, be it because the headers are unreadable, there is no
// table, or the table is not the last thing in the file.
bool dropCertificates(std::string* image) {
    Headers h;
    std::string ignored;
    if (!readHeaders(*image, &h, &ignored)) return false;
    // For certificates this field is an offset in the file and not an address in memory, as the
    // table is not loaded with the program.
    uint32_t offset = h.directoryRva(pe::optHdr::certificateDirectory);
    uint32_t size = h.directorySize(pe::optHdr::certificateDirectory);
    size_t sectionsEnd = h.headersSize;
    for (const Section& s : h.sections) sectionsEnd = std::max(sectionsEnd, size_t(s.rawPointer) + s.rawSize);
    // The table must begin after the last section's data and reach exactly to the end, so that
    // cutting it off takes nothing else away.
    if (offset == 0 || size == 0 || offset < sectionsEnd || uint64_t(offset) + size != image->size()) return false;
    // The signer pads the file to a multiple of eight bytes before the table.
    size_t end = offset;
    while (end > sectionsEnd && offset - end < 7 && (*image)[end - 1] == '\0') --end;
    // Up to seven zero bytes before the table go too, but none that belong to a section: with the
    // table at 0x2008 and five zeros before it, the file ends at 0x2003.
    image->resize(end);
    const size_t entry = h.optionalAt + pe::optHdr::directories + 8 * pe::optHdr::certificateDirectory;
    set32(image, entry, 0);
    set32(image, entry + 4, 0);
    // Comes after the cut and the cleared entry, both of which change the sum.
    set32(image, h.optionalAt + pe::optHdr::checkSum, peChecksum(*image));
    return true;
}

// Adds the file's 16-bit words with the carry folded back in, then adds the file's length. The
// checksum field counts as zero, so the result does not depend on the value stored there. If the
// headers cannot be read, the bytes are summed as they are.
uint32_t peChecksum(const std::string& image) {
    Headers h;
    std::string ignored, copy = image;
    if (readHeaders(image, &h, &ignored)) set32(&copy, h.optionalAt + pe::optHdr::checkSum, 0);
    uint64_t sum = 0;
    for (size_t i = 0; i < copy.size(); i += 2) {
        // At an odd end, the missing high byte counts as zero.
        sum += uint8_t(copy[i]) | (i + 1 < copy.size() ? uint8_t(copy[i + 1]) << 8 : 0);
        // Folds at each step: 0xFFFF + 2 is 0x10001, which becomes 1 + 1 = 2.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return uint32_t(((sum & 0xFFFF) + (sum >> 16)) + copy.size());
}

}  // namespace ombrex::writer

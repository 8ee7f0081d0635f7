#include "catalogue/image_end.h"

#include "common/little_endian.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint32_t peSignature = 0x00004550;  // "PE\0\0"

// Offsets in the PE headers of the stub layout: the PE signature stands at a
// fixed place, the optional header follows the 20-byte file header.
namespace pe {
constexpr uint64_t signatureAt = 0x80;
constexpr uint64_t sectionCount = signatureAt + 6;
constexpr uint64_t optionalHeaderSize = signatureAt + 0x14;
constexpr uint64_t optionalHeader = signatureAt + 0x18;
constexpr uint64_t fileAlignment = signatureAt + 0x3C;
constexpr uint64_t headersSize = signatureAt + 0x54;
constexpr uint64_t debugDirectoryRva = signatureAt + 0xA8;
constexpr uint64_t debugDirectorySize = signatureAt + 0xAC;
}  // namespace pe

// A section table row, 40 bytes.
namespace section {
constexpr uint64_t size = 40;
constexpr uint64_t virtualAddress = 12;
constexpr uint64_t rawSize = 16;
constexpr uint64_t rawPointer = 20;
}  // namespace section

// A debug directory entry, 28 bytes.
namespace debugEntry {
constexpr uint64_t size = 28;
constexpr uint64_t dataSize = 16;
constexpr uint64_t dataPointer = 24;
}  // namespace debugEntry

// Bounds-checked reads from the mapped image: false when any byte lies outside.
struct Image {
    const uint8_t* bytes;
    uint32_t size;
    bool has(uint64_t offset, uint64_t length) const { return offset + length <= size; }
    bool read16(uint64_t offset, uint32_t* value) const {
        if (!has(offset, 2)) return false;
        *value = get16(bytes + offset);
        return true;
    }
    bool read32(uint64_t offset, uint32_t* value) const {
        if (!has(offset, 4)) return false;
        *value = get32(bytes + offset);
        return true;
    }
};

// The image end of the executable in image, 0 when it cannot be told.
uint32_t imageEnd(const Image& image) {
    uint32_t signature, headersSize, sectionCount, optionalSize, fileAlignment, debugRva, debugSize;
    if (!image.read32(pe::signatureAt, &signature) || signature != peSignature) return 0;
    if (!image.read16(pe::sectionCount, &sectionCount) || !image.read16(pe::optionalHeaderSize, &optionalSize) ||
        !image.read32(pe::fileAlignment, &fileAlignment) || !image.read32(pe::headersSize, &headersSize) ||
        !image.read32(pe::debugDirectoryRva, &debugRva) || !image.read32(pe::debugDirectorySize, &debugSize))
        return 0;

    uint64_t end = headersSize;
    bool debugSection = false;
    uint32_t debugPointer = 0;
    uint64_t table = pe::optionalHeader + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint64_t row = table + uint64_t(i) * section::size;
        uint32_t virtualAddress, rawSize, rawPointer;
        if (!image.read32(row + section::virtualAddress, &virtualAddress) ||
            !image.read32(row + section::rawSize, &rawSize) || !image.read32(row + section::rawPointer, &rawPointer))
            return 0;
        end += rawSize;
        if (virtualAddress == debugRva && rawPointer != 0 && rawSize != 0) {
            debugSection = true;
            debugPointer = rawPointer;
        }
    }

    // Debug information after the sections: the image ends with the data of
    // the last debug directory entry, rounded up to the file alignment.
    uint32_t debugEntries = debugSize / debugEntry::size;
    if (debugEntries >= 1 && debugSection && debugPointer < image.size) {
        if (!image.has(debugPointer, uint64_t(debugEntries) * debugEntry::size) || fileAlignment == 0) return 0;
        uint64_t last = debugPointer + uint64_t(debugEntries - 1) * debugEntry::size;
        uint64_t sum = uint64_t(get32(image.bytes + last + debugEntry::dataPointer)) +
                       get32(image.bytes + last + debugEntry::dataSize);
        end = (sum + fileAlignment - 1) / fileAlignment * fileAlignment;
    }
    return end <= image.size ? uint32_t(end) : 0;
}

}  // namespace

uint32_t findArchiveStart(FileHandle handle) {
    platform::MappedView view;
    if (!platform::mapReadOnly(handle, &view)) return 0;
    uint32_t end = imageEnd(Image{view.bytes, view.size});
    platform::unmap(&view);
    return end;
}

}  // namespace ombrex

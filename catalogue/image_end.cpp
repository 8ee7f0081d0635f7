#include "catalogue/image_end.h"

#include "common/little_endian.h"
#include "common/pe_records.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// The PE signature's fixed place in the stub layout, and the fields read from
// the headers after it.
constexpr uint64_t signatureAt = 0x80;
constexpr uint64_t fileHeader = signatureAt + pe::fileHdr::at;
constexpr uint64_t optionalHeader = signatureAt + pe::optHdr::at;
constexpr uint64_t debugDirectory = optionalHeader + pe::optHdr::directories + 8 * pe::optHdr::debugDirectory;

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
    if (!image.read32(signatureAt, &signature) || signature != pe::signature) return 0;
    if (!image.read16(fileHeader + pe::fileHdr::sectionCount, &sectionCount) ||
        !image.read16(fileHeader + pe::fileHdr::optionalHeaderSize, &optionalSize) ||
        !image.read32(optionalHeader + pe::optHdr::fileAlignment, &fileAlignment) ||
        !image.read32(optionalHeader + pe::optHdr::headersSize, &headersSize) ||
        !image.read32(debugDirectory, &debugRva) || !image.read32(debugDirectory + 4, &debugSize))
        return 0;

    uint64_t end = headersSize;
    bool debugSection = false;
    uint32_t debugPointer = 0;
    uint64_t table = optionalHeader + optionalSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        uint64_t row = table + uint64_t(i) * pe::sectionRow::size;
        uint32_t virtualAddress, rawSize, rawPointer;
        if (!image.read32(row + pe::sectionRow::virtualAddress, &virtualAddress) ||
            !image.read32(row + pe::sectionRow::rawSize, &rawSize) || !image.read32(row + pe::sectionRow::rawPointer, &rawPointer))
            return 0;
        end += rawSize;
        if (virtualAddress == debugRva && rawPointer != 0 && rawSize != 0) {
            debugSection = true;
            debugPointer = rawPointer;
        }
    }

    // Debug information after the sections: the image ends with the data of
    // the last debug directory entry, rounded up to the file alignment.
    uint32_t debugEntries = debugSize / pe::debugEntry::size;
    if (debugEntries >= 1 && debugSection && debugPointer < image.size) {
        if (!image.has(debugPointer, uint64_t(debugEntries) * pe::debugEntry::size) || fileAlignment == 0) return 0;
        uint64_t last = debugPointer + uint64_t(debugEntries - 1) * pe::debugEntry::size;
        uint64_t sum = uint64_t(get32(image.bytes + last + pe::debugEntry::dataPointer)) +
                       get32(image.bytes + last + pe::debugEntry::dataSize);
        end = (sum + fileAlignment - 1) / fileAlignment * fileAlignment;
    }
    return end <= image.size ? uint32_t(end) : 0;
}

}  // namespace

uint32_t findArchiveStart(FileHandle handle) {
    // The program's image lies in the file's head: an archive of gigabytes
    // after it is never mapped. No extractor's image is larger than this.
    constexpr uint32_t mostImageBytes = uint32_t(64) << 20;
    platform::MappedView view;
    if (!platform::mapReadOnly(handle, &view, mostImageBytes)) return 0;
    uint32_t end = imageEnd(Image{view.bytes, view.size});
    platform::unmap(&view);
    return end;
}

}  // namespace ombrex

/*
 * Lays out a small PE file in a string: buildPeImage zero-fills the whole size, then writes the
 * headers, the section table and any debug entries over it through put16 and put32. Both store the
 * low byte first and drop a field that would cross the end, so a short image is cut off, not
 * grown.
 */
#include "tests/support/pe_image.h"

namespace ombrex::test {

void put16(std::string& bytes, size_t offset, uint16_t value) {
    if (offset + 2 > bytes.size()) return;
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char(value >> 8);
}

void put32(std::string& bytes, size_t offset, uint32_t value) {
    if (offset + 4 > bytes.size()) return;
    for (int i = 0; i < 4; ++i) bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

PeLayout plainLayout() {
    PeLayout layout;
    layout.sections = {{0x1000, 0x200, 0x200}, {0x2000, 0x200, 0x400}};
    return layout;
}

PeLayout debugLayout() {
    PeLayout layout = plainLayout();
    layout.debugRva = 0x2000;
    layout.debugSize = 28;
    layout.debugEntries = {{0x123, 0x600}};
    return layout;
}

std::string buildPeImage(const PeLayout& layout, uint32_t fileSize) {
    std::string bytes(fileSize, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put32(bytes, 0x3C, layout.peOffset);
    const size_t pe = layout.peOffset;
    put32(bytes, pe, 0x00004550);
    put16(bytes, pe + 4, 0x014C);  // i386
    put16(bytes, pe + 6, uint16_t(layout.sections.size()));
    put16(bytes, pe + 0x14, layout.optionalHeaderSize);
    put16(bytes, pe + 0x16, 0x0102);  // executable, 32-bit
    put16(bytes, pe + 0x18, 0x010B);  // PE32
    put32(bytes, pe + 0x3C, layout.fileAlignment);
    put32(bytes, pe + 0x38, 0x1000);  // section alignment
    put32(bytes, pe + 0x54, layout.headersSize);
    put32(bytes, pe + 0x74, 16);      // data directories
    put32(bytes, pe + 0xA8, layout.debugRva);
    put32(bytes, pe + 0xAC, layout.debugSize);
    // By default the table starts at 0x80 + 0x18 + 0xE0 = 0x178. The fields above keep their
    // offsets, so a smaller optionalHeaderSize can make section entries overwrite them.
    size_t table = pe + 0x18 + layout.optionalHeaderSize;
    for (size_t i = 0; i < layout.sections.size(); ++i) {
        const PeSection& s = layout.sections[i];
        size_t at = table + i * 40;
        // The explicit length copies the padding NULs too; the check keeps replace from
        // lengthening the string.
        if (at + 8 <= bytes.size()) bytes.replace(at, 8, i == 0 ? ".text\0\0\0" : ".rdata\0\0", 8);
        put32(bytes, at + 8, s.rawSize);  // virtual size
        put32(bytes, at + 12, s.virtualAddress);
        put32(bytes, at + 16, s.rawSize);
        put32(bytes, at + 20, s.rawPointer);
        // A debugRva of 0 means no directory, even for a section at address 0. In debugLayout the
        // entry starts at 0x400, with its size at 0x410 and its data pointer at 0x418.
        if (s.virtualAddress == layout.debugRva && layout.debugRva) {
            for (size_t e = 0; e < layout.debugEntries.size(); ++e) {
                size_t entry = s.rawPointer + e * 28;
                put32(bytes, entry + 12, 2);  // CodeView
                put32(bytes, entry + 16, layout.debugEntries[e].sizeOfData);
                put32(bytes, entry + 24, layout.debugEntries[e].pointerToRawData);
            }
        }
    }
    return bytes;
}

}  // namespace ombrex::test

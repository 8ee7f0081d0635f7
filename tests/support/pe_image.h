// Small 32-bit PE images built byte by byte, for the image-end rule: headers,
// a section table, and optionally a debug directory whose data lies after the
// sections, as linkers leave it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ombrex::test {

struct PeSection {
    uint32_t virtualAddress;
    uint32_t rawSize;
    uint32_t rawPointer;
};

struct PeDebugEntry {
    uint32_t sizeOfData;
    uint32_t pointerToRawData;
};

struct PeLayout {
    uint32_t peOffset = 0x80;         // e_lfanew, and where the PE signature goes
    uint16_t optionalHeaderSize = 0xE0;
    uint32_t fileAlignment = 0x200;
    uint32_t headersSize = 0x200;
    uint32_t debugRva = 0;            // debug data directory
    uint32_t debugSize = 0;
    std::vector<PeSection> sections;
    // Written at the raw pointer of the section whose virtual address is debugRva.
    std::vector<PeDebugEntry> debugEntries;
};

// Sections of 0x200 bytes at 0x200 and 0x400 (the second holding the debug
// directory at RVA 0x2000), with one debug entry whose data (0x123 bytes at
// 0x600) ends at 0x723: the image ends at 0x800.
PeLayout debugLayout();
// The same sections without debug information: the image ends at 0x600.
PeLayout plainLayout();

// The image bytes, zero-filled up to fileSize (at least the headers and the
// section table). Fields outside fileSize are left out.
std::string buildPeImage(const PeLayout& layout, uint32_t fileSize);

void put16(std::string& bytes, size_t offset, uint16_t value);
void put32(std::string& bytes, size_t offset, uint32_t value);

}  // namespace ombrex::test

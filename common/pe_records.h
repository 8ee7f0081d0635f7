// The parts of a 32-bit PE image that the image-end locator reads and the
// resource editor reads and rewrites: the headers, the section table, the debug
// and resource directories. Offsets count
// from the start of their record.
#pragma once
#include <cstdint>

namespace ombrex::pe {

// The MS-DOS header: "MZ", and where the PE signature stands.
namespace dosHdr {
constexpr uint32_t magic = 0x5A4D;      // "MZ"
constexpr int newHeaderOffset = 0x3C;   // e_lfanew
constexpr int size = 0x40;
}  // namespace dosHdr

constexpr uint32_t signature = 0x00004550;  // "PE\0\0"

// The file header, right after the signature.
namespace fileHdr {
constexpr int at = 4;  // from the signature
constexpr int sectionCount = 2;
constexpr int optionalHeaderSize = 16;
constexpr int size = 20;
}  // namespace fileHdr

// The PE32 optional header, right after the file header.
namespace optHdr {
constexpr int at = fileHdr::at + fileHdr::size;  // from the signature
constexpr uint32_t magicPe32 = 0x10B;
constexpr int magic = 0;
constexpr int initializedDataSize = 8;
constexpr int sectionAlignment = 32;
constexpr int fileAlignment = 36;
constexpr int imageSize = 56;
constexpr int headersSize = 60;
constexpr int checkSum = 64;
constexpr int directoryCount = 92;
constexpr int directories = 96;  // 8 bytes each: RVA, size
constexpr int resourceDirectory = 2;
constexpr int certificateDirectory = 4;  // a file offset, not an RVA: the signature after the image
constexpr int relocationDirectory = 5;
constexpr int debugDirectory = 6;
}  // namespace optHdr

// A section table row.
namespace sectionRow {
constexpr int name = 0;  // 8 bytes, NUL-padded
constexpr int virtualSize = 8;
constexpr int virtualAddress = 12;
constexpr int rawSize = 16;
constexpr int rawPointer = 20;
constexpr int characteristics = 36;
constexpr int size = 40;
constexpr uint32_t initializedData = 0x00000040;
constexpr uint32_t readable = 0x40000000;
}  // namespace sectionRow

// A debug directory entry.
namespace debugEntry {
constexpr int dataSize = 16;
constexpr int dataPointer = 24;
constexpr int size = 28;
}  // namespace debugEntry

// A resource directory table, followed by its entries: first those with
// names, then those with numbers, each group in ascending order.
namespace resDir {
constexpr int namedCount = 12;
constexpr int idCount = 14;
constexpr int size = 16;
}  // namespace resDir

// A resource directory entry: a name (bit 31 set: the offset of a counted
// UTF-16 string) or a number, and the offset of a subdirectory (bit 31 set)
// or of a data entry. Offsets count from the section's resource root.
namespace resEntry {
constexpr int name = 0;
constexpr int target = 4;
constexpr int size = 8;
constexpr uint32_t highBit = 0x80000000;
}  // namespace resEntry

// A resource data entry: where the bytes are (an RVA) and how many.
namespace resData {
constexpr int rva = 0;
constexpr int dataSize = 4;
constexpr int codePage = 8;
constexpr int size = 16;
}  // namespace resData

// Resource types by number.
namespace resType {
constexpr uint32_t icon = 3;
constexpr uint32_t dialog = 5;
constexpr uint32_t string = 6;
constexpr uint32_t rcdata = 10;
constexpr uint32_t groupIcon = 14;
constexpr uint32_t version = 16;
constexpr uint32_t manifest = 24;
}  // namespace resType

}  // namespace ombrex::pe

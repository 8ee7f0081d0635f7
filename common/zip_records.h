// The fixed-size ZIP records: their signatures, sizes and field offsets. Every
// offset counts from the first byte of the record's signature.
#pragma once
#include <cstdint>

namespace ombrex {

namespace signature {
constexpr uint32_t localHeader = 0x04034B50;      // "PK\3\4"
constexpr uint32_t centralHeader = 0x02014B50;    // "PK\1\2"
constexpr uint32_t endRecord = 0x06054B50;        // "PK\5\6"
constexpr uint32_t zip64EndRecord = 0x06064B50;   // "PK\6\6"
constexpr uint32_t zip64Locator = 0x07064B50;     // "PK\6\7"
constexpr uint32_t dataDescriptor = 0x08074B50;   // "PK\7\10"
}  // namespace signature

// The central directory file header, 46 bytes before its name; the catalogue
// parses it into the fields of every entry.
namespace hdr {
constexpr int versionMadeBy = 4;
constexpr int versionNeeded = 6;
constexpr int flags = 8;
constexpr int method = 10;
constexpr int modTime = 12;
constexpr int modDate = 14;
constexpr int crc32 = 16;
constexpr int compressedSize = 20;
constexpr int uncompressedSize = 24;
constexpr int nameLength = 28;
constexpr int extraLength = 30;
constexpr int commentLength = 32;
constexpr int diskNumberStart = 34;
constexpr int internalAttributes = 36;
constexpr int externalAttributes = 38;
constexpr int localHeaderOffset = 42;
constexpr int size = 46;
}  // namespace hdr

// The local file header, 30 bytes before its name and extra field.
namespace localHdr {
constexpr int versionNeeded = 4;
constexpr int flags = 6;
constexpr int method = 8;
constexpr int modTime = 10;
constexpr int modDate = 12;
constexpr int crc32 = 14;
constexpr int compressedSize = 18;
constexpr int uncompressedSize = 22;
constexpr int nameLength = 26;
constexpr int extraLength = 28;
constexpr int size = 30;
}  // namespace localHdr

// The end of central directory record, 22 bytes before its comment.
namespace endRec {
constexpr int diskNumber = 4;
constexpr int centralDisk = 6;
constexpr int entriesOnDisk = 8;
constexpr int entryCount = 10;
constexpr int centralSize = 12;
constexpr int centralOffset = 16;
constexpr int commentLength = 20;
constexpr int size = 22;
}  // namespace endRec

// The ZIP64 end of central directory locator, 20 bytes.
namespace zip64Loc {
constexpr int endRecordDisk = 4;
constexpr int endRecordOffset = 8;
constexpr int diskCount = 16;
constexpr int size = 20;
}  // namespace zip64Loc

// The ZIP64 end of central directory record, 56 bytes before its extensible data.
namespace zip64End {
constexpr int recordSize = 4;  // the size of what follows this field
constexpr int versionMadeBy = 12;
constexpr int versionNeeded = 14;
constexpr int diskNumber = 16;
constexpr int centralDisk = 20;
constexpr int entriesOnDisk = 24;
constexpr int entryCount = 32;
constexpr int centralSize = 40;
constexpr int centralOffset = 48;
constexpr int size = 56;
}  // namespace zip64End

// Extra-field blocks: each field is a 16-bit id, a 16-bit size and its data.
namespace extraField {
constexpr uint16_t zip64 = 0x0001;        // 64-bit sizes, offset and disk
constexpr uint16_t unicodePath = 0x7075;  // version 1, CRC-32 of the stored name, UTF-8 name
constexpr uint16_t aes = 0x9901;          // WinZip AES: version, vendor, strength, method
constexpr uint16_t ntfsTimes = 0x000a;    // reserved, then tag 1: 64-bit times since 1601
constexpr uint16_t unixTimes = 0x5455;    // flags, then 32-bit Unix times ("UT")
constexpr int headerSize = 4;
}  // namespace extraField

// The WinZip AES field's data, after its id and size.
namespace aesField {
constexpr int version = 0;
constexpr int vendor = 2;
constexpr int strength = 4;
constexpr int method = 5;
constexpr int size = 7;
}  // namespace aesField

// What a 32-bit size or offset, or a 16-bit count, holds when its value is in
// the ZIP64 record instead.
constexpr uint32_t zip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t zip64Marker16 = 0xFFFF;

// The high byte of "version made by": the system that wrote the entry.
namespace hostSystem {
constexpr uint8_t unixHost = 3;
constexpr uint8_t macOsHost = 19;
}  // namespace hostSystem

// The file type and permission bits of a Unix mode (st_mode), as a Unix host
// stores them in the high half of the external attributes.
namespace unixModeBits {
constexpr uint32_t typeMask = 0170000;
constexpr uint32_t regular = 0100000;
constexpr uint32_t folder = 0040000;
constexpr uint32_t symlink = 0120000;
constexpr uint32_t setIds = 07000;       // set-user-id, set-group-id, sticky
constexpr uint32_t permissions = 0777;   // read, write, execute for owner, group, others
}  // namespace unixModeBits

// General purpose flag bits.
namespace zipFlag {
constexpr uint16_t encrypted = 0x0001;
constexpr uint16_t dataDescriptor = 0x0008;
constexpr uint16_t utf8Names = 0x0800;
}  // namespace zipFlag

}  // namespace ombrex

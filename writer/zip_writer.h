// Builds ZIP archives and self-extracting files from a list of entries.
// Used by `ombrex pack` and by the tests; not part of the Windows program.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace ombrex::writer {

enum class Mode {
    Stored,     // data kept as it is (method 0)
    Deflate,    // data deflated at `level` (method 8)
    Raw,        // `data` is already compressed with `method`; crc32 and
                // uncompressedSize are taken as given
    Deflate64,  // method 9, by the writer's own encoder; `level` sets its search
    BZip2,      // method 12, libbz2; `level` 1 to 9 is the block size in 100 kB
    Lzma,       // method 14, liblzma with its end marker (flag bit 1); `level` 0 to 9 is the preset
    Xz,         // method 95, an .xz file of liblzma's (CRC-64 checks); `level` 0 to 9 is the preset
    Zstd,       // method 93, a Zstandard frame of libzstd's with its checksum; `level` 1 to 22
};
// BZip2, LZMA, XZ and Zstandard need libraries that the Linux build links;
// elsewhere the writer refuses them with a reason.
bool modeAvailable(Mode mode);

// What the writer can write files with, one row per mode, in the order that
// `ombrex pack` names them (the method table gives each its word).
struct WritableMethod {
    Mode mode;
    uint16_t method;       // the ZIP method it writes
    int mostLevel;         // the highest level it takes
    int defaultLevel;      // its level when none is asked for
    bool available;        // this build has its encoder
    const char* readers;   // who reads it and who cannot, for a note when packing; null: everyone
};
// Every row.
const WritableMethod* writableMethods(size_t* count);
// The row of a ZIP method, or null for one the writer does not write.
const WritableMethod* writableMethod(uint16_t method);
// The row of a mode, or null for Raw.
const WritableMethod* writableMethod(Mode mode);

enum class Encryption {
    Traditional,  // the 12-byte header with the CRC-32's high byte as check byte
    Aes,          // WinZip AES: method 99 with a 0x9901 extra field; the salt
                  // always comes from the system's random source
};

// The AE version the writer gives an entry of size bytes: AE-2 (no CRC-32)
// below aesSmallEntry bytes, whose CRC-32 would narrow their contents down
// to a few candidates, AE-1 (CRC-32 kept, a second check) for the rest.
constexpr uint32_t aesSmallEntry = 20;
uint16_t chosenAesVersion(uint32_t size);

struct WriterEntry {
    std::string name;            // stored name as written, '/' between folders
    bool utf8Name = false;       // name is UTF-8: flag bit 11 is set unless it is ASCII
    bool isFolder = false;       // a folder entry (its name should end in '/')
    std::string data;            // contents, or the compressed bytes for Raw
    Mode mode = Mode::Stored;
    int level = 6;               // deflate level 0 to 12 (libdeflate; zlib takes 9 for 10 to 12);
                                 // the other methods map it into their own range
    bool storeWhenLarger = false; // any compressing mode: keep the data stored
                                  // when compressing does not make it smaller
    uint16_t method = 0;         // Raw only
    uint32_t crc32 = 0;          // Raw only
    uint64_t uncompressedSize = 0;  // Raw only
    uint16_t flags = 0;          // further general purpose bits (implode's 1 and 2, ...)
    uint16_t dosDate = 0x5A21;   // 2025-01-01
    uint16_t dosTime = 0x6000;   // 12:00:00
    uint8_t attributes = 0x20;   // MS-DOS attribute byte (archive); isFolder adds 0x10
    std::string password;        // not empty: the stored, deflated or raw
                                 // bytes are encrypted as `encryption` says
    Encryption encryption = Encryption::Traditional;
    uint8_t aesStrength = 3;     // Aes: 1, 2 or 3 for keys of 128, 192 or 256 bits
    uint16_t aesVersion = 0;     // Aes: 1 (AE-1) or 2 (AE-2); 0 lets the writer choose
    std::string extra;           // extra field of both headers
    std::string comment;         // file comment
    uint16_t versionMadeBy = 20; // host 0 (MS-DOS), version 2.0
    uint16_t versionNeeded = 0;  // 0: 1.0 for plain stored files, 4.5 with ZIP64
                                 // fields, else 2.0
    uint32_t hostAttributes = 0; // bits 8 to 31 of the external attributes (the
                                 // mode of a Unix host), kept when copying
    bool unixTimes = false;      // write an extended timestamp field (0x5455) of
    int64_t modified = 0;        // these Unix times: both in the local header,
    int64_t accessed = 0;        // the modification time alone in the central record;
                                 // an access time that the field cannot hold is left out
};
constexpr int64_t noUnixTime = INT64_MIN;
// Whether a Unix time fits the extended timestamp field's signed 32 bits
// (noUnixTime does not).
bool fitsUnixTimeField(int64_t seconds);

struct ArchiveOptions {
    std::string stub;            // an executable image written before the archive
    std::string comment;         // archive comment
    uint32_t encryptionSeed = 1; // seeds the random bytes of encryption headers
    bool systemRandom = false;   // take those bytes from the system's random
                                 // source instead (what real archives need)
    bool createNew = false;      // beginArchiveFile fails (errno EEXIST) when
                                 // anything, a link included, stands at the path
    bool (*stopRequested)() = nullptr;  // asked between blocks of a file entry;
                                        // true abandons the file (`stopped`)
};

// Shorthands for the usual kinds of entry.
WriterEntry fileEntry(const std::string& name, const std::string& data, Mode mode = Mode::Stored, int level = 6);
// name ends in '/'.
WriterEntry folderEntry(const std::string& name);
// Data already compressed with method, with its CRC-32 and size as given.
WriterEntry rawEntry(const std::string& name, uint16_t method, const std::string& data, uint32_t crc32,
                     uint64_t uncompressedSize);

// The whole file: stub, then the archive, every offset counted from the start
// of the file. On failure returns false and says why in *error.
bool buildArchive(const std::vector<WriterEntry>& entries, const ArchiveOptions& options,
                  std::string* out, std::string* error);
// The same, written to path.
bool writeArchiveFile(const std::string& path, const std::vector<WriterEntry>& entries,
                      const ArchiveOptions& options, std::string* error);

// An archive written to its file one entry at a time, so that no more than
// one entry's data is held at once: begin, add each entry, finish.
struct ArchiveFileWriter {
    std::FILE* file = nullptr;
    std::string path;
    std::string central;   // the central directory records so far
    std::string comment;   // the archive comment, written by finish
    uint64_t size = 0;     // bytes written so far, the stub included
    uint32_t count = 0;    // entries added
    uint64_t random = 0;   // state of the encryption headers' random bytes
    uint64_t furthest = 0; // the furthest position written (data written again may end before it)
    int inputErrno = 0;    // after a failed addArchiveFileEntry: the error reading its
                           // source, 0 when the failure was another
    bool (*stopRequested)() = nullptr;
    bool stopped = false;  // a failure because stopRequested said so
    // Called by addArchiveFileEntry after each block it reads, with the bytes
    // of the source read so far in the current pass over it.
    void (*onRead)(void* context, uint64_t read) = nullptr;
    void* onReadContext = nullptr;
};
// Creates path and writes the stub. A failure to create the file leaves
// whatever stands at path as it was.
bool beginArchiveFile(ArchiveFileWriter* w, const std::string& path, const ArchiveOptions& options,
                      std::string* error);
bool addArchiveEntry(ArchiveFileWriter* w, const WriterEntry& entry, std::string* error);
// The part of a source file that an entry's data is: the whole file, or the
// compressed bytes of another archive's entry for a Raw entry.
struct SourceRange {
    uint64_t offset = 0;
    uint64_t size = ~uint64_t(0);  // all of the file from offset
};
// An entry whose data is the file at source (a UTF-8 name), read in blocks of
// 1 MiB, compressed, encrypted and written block by block: memory stays
// bounded whatever the file's size. entry.data is not used; the mode is
// Stored, Raw (range given, crc32 and uncompressedSize as they are) or a
// compressing one. The local header is written before the data and again,
// with the CRC-32 and sizes, after it; a file whose size, with the
// encryption's bytes, reaches 4 GiB gets ZIP64 fields in both headers. With
// storeWhenLarger, a file that does not shrink is read again and stored.
// Deflate goes through zlib (levels up to 9), except in the Linux build for
// files up to wholeDeflateLimit, which are read whole for libdeflate.
bool addArchiveFileEntry(ArchiveFileWriter* w, const WriterEntry& entry, const std::string& source,
                         std::string* error, SourceRange range = {});
constexpr uint64_t wholeDeflateLimit = 8u << 20;
// Writes the central directory and the end record and closes the file.
bool finishArchiveFile(ArchiveFileWriter* w, std::string* error);
// Closes and removes a file that will not be finished. Every failure of the
// three calls above has already done so.
void abandonArchiveFile(ArchiveFileWriter* w);

// Seeks f to position, beyond 2 GiB too.
bool seekFile(std::FILE* f, uint64_t position);

// A Unix time as the local date and time. False when the system cannot
// convert it.
bool localTimeOf(int64_t unixSeconds, std::tm* local);

// A file's modification time as a DOS date and time (local time); false when
// the DOS form cannot hold it (before 1980 or after 2107), which then holds its
// earliest or latest time.
bool dosDateTimeOf(int64_t unixSeconds, uint16_t* dosDate, uint16_t* dosTime);

}  // namespace ombrex::writer

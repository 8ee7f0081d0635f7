#include "writer/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "common/zip_numbers.h"
#include "common/crc32.h"
#include "common/little_endian.h"
#include "common/zip_records.h"
#include "methods/method_table.h"
#include "methods/winzip_aes.h"
#include "methods/zip_crypto.h"
#include "platform/crypto.h"
#include "platform/dos_time.h"

#include "writer/stream_encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#ifndef OMBREX_WRITER_ZLIB
#include <libdeflate.h>
#endif

namespace ombrex::writer {
namespace {

constexpr int encryptionHeaderSize = 12;

// True for a count that a 32-bit field cannot hold (never on 32-bit hosts).
// Whether a size or offset needs its ZIP64 field: 0xFFFFFFFF itself is the
// mark that the field holds the value.
bool beyond32Bits(uint64_t n) { return n >= 0xFFFFFFFFull; }

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// A file by its UTF-8 name (through the W call on Windows).
FILE* openByName(const std::string& path, bool output) {
#ifdef _WIN32
    return _wfopen(std::filesystem::u8path(path).c_str(), output ? L"wb" : L"rb");
#else
    return std::fopen(path.c_str(), output ? "wb" : "rb");
#endif
}

// A new file for writing, created only where nothing stands (a link there
// is not followed).
FILE* createByName(const std::string& path) {
#ifdef _WIN32
    int fd = _wopen(std::filesystem::u8path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
    FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (fd >= 0 && !f) _close(fd);
#else
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (fd >= 0 && !f) close(fd);
#endif
    return f;
}

bool truncateFile(FILE* f, uint64_t size) {
    if (std::fflush(f) != 0) return false;
#ifdef _WIN32
    return _chsize_s(_fileno(f), int64_t(size)) == 0;
#else
    return ftruncate(fileno(f), off_t(size)) == 0;
#endif
}

void removeOutput(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
}

// The random bytes of encryption headers: splitmix64, so that one seed always
// gives the same archive; seeded from the system for real archives.
uint8_t nextRandom(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint8_t((z ^ (z >> 31)) >> 56);
}

uint64_t randomStart(const ArchiveOptions& options) {
    if (!options.systemRandom) return options.encryptionSeed;
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device();
}

uint32_t crcOf(const std::string& data) {
    return crc32UpdateLong(reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0xFFFFFFFFu) ^
           0xFFFFFFFFu;
}

// The whole compressed form of in through the stream encoder.
bool encodeWhole(Mode mode, int level, const std::string& in, std::string* out, uint16_t* method, uint16_t* flags,
                 std::string* error) {
    StreamEncoder encoder;
    if (!encoderBegin(&encoder, mode, level, error)) return false;
    out->clear();
    bool ok = encoderPut(&encoder, reinterpret_cast<const uint8_t*>(in.data()), in.size(), true, out, error);
    *method = encoder.method;
    *flags = encoder.flags;
    encoderEnd(&encoder);
    return ok;
}

// The compressed form of a compressing mode, its method and its flag bits.
// Deflate takes libdeflate where the build has it (levels up to 12, over the
// whole data at once), zlib elsewhere.
bool compressData(const WriterEntry& e, std::string* out, uint16_t* method, uint16_t* flags,
                  std::string* error) {
#ifndef OMBREX_WRITER_ZLIB
    if (e.mode == Mode::Deflate) {
        if (e.level < 0 || e.level > 12)
            return fail(error, "deflate level " + std::to_string(e.level) + " is outside 0 to 12");
        *method = 8;
        *flags = levelFlags(e.level);
        libdeflate_compressor* c = libdeflate_alloc_compressor(e.level);
        if (!c) return fail(error, "cannot start the deflate encoder");
        out->resize(libdeflate_deflate_compress_bound(c, e.data.size()));
        size_t produced = libdeflate_deflate_compress(c, e.data.data(), e.data.size(), &(*out)[0], out->size());
        libdeflate_free_compressor(c);
        if (produced == 0) return fail(error, "the deflate encoder failed");
        out->resize(produced);
        return true;
    }
#endif
    return encodeWhole(e.mode, e.level, e.data, out, method, flags, error);
}

// Traditional encryption: the 12-byte header (11 random bytes and the high
// byte of the CRC-32 as check byte), then the data, through the engine's key
// schedule, whose state carries from one piece to the next.
// The writer's own keys and AES state for the entry being written.
struct WriterCipher {
    ZipKeys keys{};
    AesCipher aes{};
    WriterCipher() = default;
    WriterCipher(const WriterCipher&) = delete;
    WriterCipher& operator=(const WriterCipher&) = delete;
    ~WriterCipher() { aesEnd(aes); }  // keys of an entry given up
};

std::string encryptionHeader(ZipKeys& keys, const std::string& password, uint32_t crc, uint64_t* random) {
    initKeys(keys, password.c_str());
    std::string header(encryptionHeaderSize, '\0');
    for (int i = 0; i < encryptionHeaderSize; ++i) {
        uint8_t plain = i < encryptionHeaderSize - 1 ? nextRandom(random) : uint8_t(crc >> 24);
        header[size_t(i)] = char(plain ^ decryptByte(keys));
        updateKeys(keys, plain);
    }
    return header;
}

void encryptInPlace(ZipKeys& keys, char* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        uint8_t plain = uint8_t(bytes[i]);
        bytes[i] = char(plain ^ decryptByte(keys));
        updateKeys(keys, plain);
    }
}

std::string encrypt(const std::string& password, uint32_t crc, const std::string& data, uint64_t* random) {
    ZipKeys keys{};
    std::string out = encryptionHeader(keys, password, crc, random) + data;
    encryptInPlace(keys, &out[encryptionHeaderSize], data.size());
    return out;
}

// The host byte of "version made by" for Windows NTFS.
constexpr uint16_t ntfsHost = 11;

// The extended timestamp field: flags 1 (modification) and 2 (access, when
// it fits), the times that follow; the central record's copy holds the
// modification time alone.
std::string unixTimesField(const WriterEntry& e, bool local) {
    bool accessed = fitsUnixTimeField(e.accessed);
    std::string field;
    put16(&field, extraField::unixTimes);
    put16(&field, local && accessed ? 9 : 5);
    field += char(accessed ? 3 : 1);
    put32(&field, uint32_t(int32_t(e.modified)));
    if (local && accessed) put32(&field, uint32_t(int32_t(e.accessed)));
    return field;
}

// A ZIP64 extended information field holding data.
std::string zip64Field(const std::string& data) {
    std::string field;
    put16(&field, extraField::zip64);
    put16(&field, uint32_t(data.size()));
    return field + data;
}

// WinZip AES: salt and verifier, the encrypted data, the authentication code.
bool aesStart(AesCipher& aes, const WriterEntry& e, std::string* out, std::string* error) {
    uint32_t saltSize = aesSaltSize(e.aesStrength);
    if (saltSize == 0) return fail(error, "AES strength " + std::to_string(e.aesStrength) + " is not 1, 2 or 3");
    uint8_t salt[16], verifier[aesVerifierSize];
    if (!platform::randomBytes(salt, saltSize) || !aesBeginEncrypt(aes, e.password.c_str(), e.aesStrength, salt, verifier))
        return fail(error, "AES encryption is not available on this system");
    out->assign(reinterpret_cast<const char*>(salt), saltSize);
    out->append(reinterpret_cast<const char*>(verifier), aesVerifierSize);
    return true;
}

bool aesPiece(AesCipher& aes, char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        uint32_t n = size - done > 0x40000000 ? 0x40000000u : uint32_t(size - done);
        if (!aesEncrypt(aes, reinterpret_cast<uint8_t*>(bytes + done), n)) return false;
        done += n;
    }
    return true;
}

bool aesStop(AesCipher& aes, bool ok, std::string* out, std::string* error) {
    uint8_t code[aesCodeSize];
    if (!aesEndEncrypt(aes, code) || !ok) return fail(error, "AES encryption failed");
    out->append(reinterpret_cast<const char*>(code), aesCodeSize);
    return true;
}

bool encryptAes(const WriterEntry& e, const std::string& data, std::string* out, std::string* error) {
    WriterCipher cipher;
    if (!aesStart(cipher.aes, e, out, error)) return false;
    size_t start = out->size();
    *out += data;
    return aesStop(cipher.aes, aesPiece(cipher.aes, &(*out)[start], data.size()), out, error);
}

// The 0x9901 extra field: AE version, vendor "AE", strength, real method.
std::string aesExtraField(uint16_t version, uint8_t strength, uint16_t method) {
    std::string f;
    put16(&f, aesFieldTag);
    put16(&f, 7);
    put16(&f, version);
    f += "AE";
    f += char(strength);
    put16(&f, method);
    return f;
}


// The version a reader needs: the method's own (6.3 for LZMA, 4.6 for BZip2,
// 2.1 for Deflate64), 5.1 for AES, 4.5 for ZIP64 fields, at least 2.0 but for
// plain stored files (1.0).
uint16_t versionNeededFor(uint16_t method, bool aes, bool zip64, const WriterEntry& e) {
    const MethodInfo* m = findMethod(method);
    uint16_t v = m && m->versionNeeded > 20 ? m->versionNeeded : 20;
    if (aes && v < 51) v = 51;
    if (zip64 && v < 45) v = 45;
    if (v == 20 && method == zipMethod::stored && !e.isFolder && e.password.empty()) v = 10;
    return v;
}

// What an entry's data came to: the values its headers record.
struct DataFacts {
    uint16_t method = 0;      // as the headers give it (99 under AES)
    uint16_t dataMethod = 0;  // the method of the data itself
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t uncompressed = 0;
    uint64_t compressed = 0;  // the bytes that follow the local header
    uint16_t aesVersion = 0;  // 1 or 2 under AES, else 0
    bool sizes64 = false;     // both sizes stand in ZIP64 fields
};

std::string entryWhere(const WriterEntry& e) { return "entry \"" + e.name + "\": "; }

bool checkLengths(const WriterEntry& e, std::string* error) {
    const std::string where = entryWhere(e);
    if (e.name.size() > 0xFFFF) return fail(error, where + "name longer than 65535 bytes");
    if (e.extra.size() > 0xFFFF) return fail(error, where + "extra field longer than 65535 bytes");
    if (e.comment.size() > 0xFFFF) return fail(error, where + "comment longer than 65535 bytes");
    return true;
}

// The entry's local header (its data not included) and its central
// directory record; offset is where the local header stands. Sizes that 32
// bits cannot hold go to ZIP64 fields: both sizes in the local header's, the
// full ones in the central record's, together with an offset beyond 4 GiB.
bool headerRecords(const WriterEntry& e, const DataFacts& d, uint64_t offset, std::string* local,
                   std::string* central, std::string* error) {
    const std::string where = entryWhere(e);
    std::string extra = e.extra;
    if (d.aesVersion) extra += aesExtraField(d.aesVersion, e.aesStrength, d.dataMethod);
    bool offset64 = beyond32Bits(offset);
    std::string localExtra = extra, centralExtra = extra;
    if (e.unixTimes && fitsUnixTimeField(e.modified)) {
        localExtra += unixTimesField(e, true);
        centralExtra += unixTimesField(e, false);
    }
    if (d.sizes64) {
        std::string field;
        put64(&field, d.uncompressed);
        put64(&field, d.compressed);
        localExtra = zip64Field(field) + localExtra;
    }
    if (d.sizes64 || offset64) {
        std::string field;
        if (d.sizes64) {
            put64(&field, d.uncompressed);
            put64(&field, d.compressed);
        }
        if (offset64) put64(&field, offset);
        centralExtra = zip64Field(field) + centralExtra;
    }
    if (localExtra.size() > 0xFFFF || centralExtra.size() > 0xFFFF)
        return fail(error, where + "extra field longer than 65535 bytes");

    uint16_t needed =
        e.versionNeeded ? e.versionNeeded : versionNeededFor(d.dataMethod, d.aesVersion != 0, d.sizes64 || offset64, e);
    uint32_t attributes = e.attributes | (e.isFolder ? 0x10 : 0) | (e.hostAttributes & 0xFFFFFF00u);

    // A name that is not ASCII is stored as UTF-8 and says so. Its entry is
    // made on NTFS rather than MS-DOS (the same attributes): readers that turn
    // every MS-DOS name from the OEM code page, flag or not (Info-ZIP unzip),
    // then take the name as it is.
    uint16_t flags = d.flags;
    uint16_t madeBy = e.versionMadeBy;
    if (!std::all_of(e.name.begin(), e.name.end(), [](char c) { return uint8_t(c) < 0x80; }) && e.utf8Name) {
        flags |= zipFlag::utf8Names;
        if ((madeBy >> 8) == 0) madeBy = uint16_t((ntfsHost << 8) | (madeBy & 0xFF));
    }

    // The fields that local and central headers share, from version needed on
    // to the name length.
    std::string common;
    put16(&common, needed);
    put16(&common, flags);
    put16(&common, d.method);
    put16(&common, e.dosTime);
    put16(&common, e.dosDate);
    put32(&common, d.crc);
    put32(&common, d.sizes64 ? zip64Marker32 : uint32_t(d.compressed));
    put32(&common, d.sizes64 ? zip64Marker32 : uint32_t(d.uncompressed));
    put16(&common, uint32_t(e.name.size()));

    put32(local, signature::localHeader);
    *local += common;
    put16(local, uint32_t(localExtra.size()));
    *local += e.name;
    *local += localExtra;

    put32(central, signature::centralHeader);
    put16(central, madeBy);
    *central += common;
    put16(central, uint32_t(centralExtra.size()));
    put16(central, uint32_t(e.comment.size()));
    put16(central, 0);  // disk number start
    put16(central, 0);  // internal attributes
    put32(central, attributes);
    put32(central, offset64 ? zip64Marker32 : uint32_t(offset));
    *central += e.name;
    *central += centralExtra;
    *central += e.comment;
    return true;
}

// The AE version of an AES entry of size bytes.
uint16_t aesVersionOf(const WriterEntry& e, uint64_t size) {
    return e.aesVersion ? e.aesVersion : chosenAesVersion(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size));
}

bool usesAes(const WriterEntry& e) { return !e.password.empty() && e.encryption == Encryption::Aes; }

// Appends the entry's local header and data to *local and its central
// directory record to *central; offset is where the local header stands.
bool appendEntry(const WriterEntry& e, uint64_t offset, uint64_t* random, std::string* local, std::string* central,
                 std::string* error) {
    const std::string where = entryWhere(e);
    if (!checkLengths(e, error)) return false;

    DataFacts d;
    d.flags = e.flags;
    std::string transformed;               // deflated or encrypted data
    const std::string* body = &e.data;     // what follows the local header
    switch (e.mode) {
        case Mode::Stored:
            d.crc = crcOf(e.data);
            d.uncompressed = e.data.size();
            break;
        case Mode::Raw:
            d.method = e.method;
            d.crc = e.crc32;
            d.uncompressed = e.uncompressedSize;
            break;
        default: {  // a compressing mode
            d.crc = crcOf(e.data);
            d.uncompressed = e.data.size();
            uint16_t compressedMethod = 0, methodFlags = 0;
            if (!compressData(e, &transformed, &compressedMethod, &methodFlags, error))
                return fail(error, where + *error);
            if (!e.storeWhenLarger || transformed.size() < e.data.size()) {
                d.method = compressedMethod;
                d.flags |= methodFlags;
                body = &transformed;
            }
            break;
        }
    }
    d.dataMethod = d.method;
    if (usesAes(e)) {
        d.aesVersion = aesVersionOf(e, d.uncompressed);
        std::string sealed;
        if (!encryptAes(e, *body, &sealed, error)) return fail(error, where + *error);
        transformed = std::move(sealed);
        body = &transformed;
        d.method = aesMethod;
        if (d.aesVersion == 2) d.crc = 0;  // the authentication code is AE-2's only check
        d.flags |= 0x0001;
    } else if (!e.password.empty()) {
        transformed = encrypt(e.password, d.crc, *body, random);
        body = &transformed;
        d.flags |= 0x0001;
    }
    d.compressed = body->size();
    d.sizes64 = beyond32Bits(d.uncompressed) || beyond32Bits(d.compressed);
    if (!headerRecords(e, d, offset, local, central, error)) return false;
    *local += *body;
    return true;
}

// The central directory and the end record, for a directory that begins at
// centralOffset.
bool appendDirectory(const std::string& central, uint64_t count, uint64_t centralOffset, const std::string& comment,
                     std::string* out, std::string* error) {
    if (comment.size() > 0xFFFF) return fail(error, "the archive comment is longer than 65535 bytes");
    *out += central;
    // More entries than 16 bits count, or a directory beyond 4 GiB: the ZIP64
    // end record and its locator come first, and the end record's fields that
    // cannot hold their values say so.
    bool zip64 = count >= zip64Marker16 || beyond32Bits(central.size()) || beyond32Bits(centralOffset);
    if (zip64) {
        uint64_t at = centralOffset + central.size();
        put32(out, signature::zip64EndRecord);
        put64(out, zip64End::size - 12);
        put16(out, 45);  // version made by
        put16(out, 45);  // version needed
        put32(out, 0);   // this disk
        put32(out, 0);   // disk of the central directory
        put64(out, count);
        put64(out, count);
        put64(out, central.size());
        put64(out, centralOffset);
        put32(out, signature::zip64Locator);
        put32(out, 0);  // disk of the ZIP64 end record
        put64(out, at);
        put32(out, 1);  // disks in all
    }
    put32(out, signature::endRecord);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the central directory
    put16(out, zip64 ? zip64Marker16 : uint32_t(count));
    put16(out, zip64 ? zip64Marker16 : uint32_t(count));
    put32(out, zip64 && beyond32Bits(central.size()) ? zip64Marker32 : uint32_t(central.size()));
    put32(out, zip64 ? zip64Marker32 : uint32_t(centralOffset));
    put16(out, uint32_t(comment.size()));
    *out += comment;
    return true;
}

}  // namespace

bool seekFile(FILE* f, uint64_t position) {
#ifdef _WIN32
    return _fseeki64(f, int64_t(position), SEEK_SET) == 0;
#else
    return fseeko(f, off_t(position), SEEK_SET) == 0;
#endif
}

bool modeAvailable(Mode mode) {
    const WritableMethod* row = writableMethod(mode);
    return !row || row->available;  // Raw: the bytes are written as they come
}

uint16_t chosenAesVersion(uint32_t size) { return size < aesSmallEntry ? 2 : 1; }

WriterEntry fileEntry(const std::string& name, const std::string& data, Mode mode, int level) {
    WriterEntry e;
    e.name = name;
    e.data = data;
    e.mode = mode;
    e.level = level;
    return e;
}

WriterEntry folderEntry(const std::string& name) {
    WriterEntry e;
    e.name = name;
    e.isFolder = true;
    e.attributes = 0x10;
    return e;
}

WriterEntry rawEntry(const std::string& name, uint16_t method, const std::string& data, uint32_t crc32,
                     uint64_t uncompressedSize) {
    WriterEntry e;
    e.name = name;
    e.mode = Mode::Raw;
    e.method = method;
    e.data = data;
    e.crc32 = crc32;
    e.uncompressedSize = uncompressedSize;
    return e;
}

bool buildArchive(const std::vector<WriterEntry>& entries, const ArchiveOptions& options,
                  std::string* out, std::string* error) {
    std::string file = options.stub;
    std::string central;
    uint64_t random = randomStart(options);
    for (const WriterEntry& e : entries)
        if (!appendEntry(e, file.size(), &random, &file, &central, error)) return false;
    if (!appendDirectory(central, entries.size(), file.size(), options.comment, &file, error)) return false;
    *out = std::move(file);
    return true;
}

bool writeArchiveFile(const std::string& path, const std::vector<WriterEntry>& entries,
                      const ArchiveOptions& options, std::string* error) {
    ArchiveFileWriter w;
    if (!beginArchiveFile(&w, path, options, error)) return false;
    for (const WriterEntry& e : entries)
        if (!addArchiveEntry(&w, e, error)) return false;
    return finishArchiveFile(&w, error);
}

namespace {

// A failed write or seek of the output: abandons the file and says why.
bool outputFailed(ArchiveFileWriter* w, std::string* error) {
    std::string why = w->path + ": " + std::strerror(errno);
    abandonArchiveFile(w);
    return fail(error, why);
}

// Writes bytes; on failure abandons the file and says why.
bool writeOut(ArchiveFileWriter* w, const std::string& bytes, std::string* error) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), w->file) != bytes.size()) return outputFailed(w, error);
    w->size += bytes.size();
    return true;
}

}  // namespace

bool beginArchiveFile(ArchiveFileWriter* w, const std::string& path, const ArchiveOptions& options,
                      std::string* error) {
    *w = ArchiveFileWriter{};
    w->path = path;
    w->comment = options.comment;
    w->random = randomStart(options);
    w->stopRequested = options.stopRequested;
    w->file = options.createNew ? createByName(path) : openByName(path, true);
    if (!w->file) return fail(error, path + ": " + std::strerror(errno));
    return writeOut(w, options.stub, error);
}

bool addArchiveEntry(ArchiveFileWriter* w, const WriterEntry& entry, std::string* error) {
    std::string local;
    if (!appendEntry(entry, w->size, &w->random, &local, &w->central, error)) {
        abandonArchiveFile(w);
        return false;
    }
    ++w->count;
    return writeOut(w, local, error);
}

namespace {

constexpr size_t blockSize = size_t(1) << 20;

// A failure to read the entry's source: abandons the file and says why.
bool inputFailed(ArchiveFileWriter* w, const std::string& source, int err, std::string* error) {
    abandonArchiveFile(w);
    w->inputErrno = err ? err : EIO;
    return fail(error, source + ": " + (err == ENOENT ? "no such file" : std::strerror(w->inputErrno)));
}

bool seekOut(ArchiveFileWriter* w, uint64_t position, std::string* error) {
    return seekFile(w->file, position) || outputFailed(w, error);
}

// One pass over the source, from its start: the CRC-32 of what it reads,
// and, with an encoder, the compressed bytes written as they come, encrypted
// when the entry says so.
struct Pass {
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t read = 0;        // bytes of the source
    uint64_t compressed = 0;  // bytes the encoder gave out, before encryption
    uint64_t written = 0;     // bytes written after the local header
    bool gaveUp = false;      // the compressed form reached the source's size
};

// What a pass does with the data.
struct PassPlan {
    StreamEncoder* encoder = nullptr;  // null: the data is stored
    uint64_t giveUpAt = 0;             // with an encoder, the compressed size that stops it (0: never)
    bool write = true;                 // false: only the CRC-32 is taken
    bool aes = false;
    bool traditional = false;
    WriterCipher* cipher = nullptr;    // with aes or traditional: the entry's keys
};

bool runPass(ArchiveFileWriter* w, FILE* in, const std::string& source, SourceRange range, const PassPlan& plan,
             Pass* p, std::string* error) {
    *p = Pass{};
    std::clearerr(in);
    if (!seekFile(in, range.offset)) return inputFailed(w, source, errno, error);
    std::vector<char> block(blockSize);
    std::string out;
    for (bool last = false; !last;) {
        if (w->stopRequested && w->stopRequested()) {
            abandonArchiveFile(w);
            w->stopped = true;
            return fail(error, "interrupted");
        }
        uint64_t left = range.size - p->read;
        size_t want = left < block.size() ? size_t(left) : block.size();
        size_t got = want ? std::fread(block.data(), 1, want, in) : 0;
        if (got < want && std::ferror(in)) return inputFailed(w, source, errno, error);
        if (got < block.size()) last = true;
        p->crc = crc32UpdateLong(reinterpret_cast<const uint8_t*>(block.data()), got, p->crc);
        p->read += got;
        if (w->onRead) w->onRead(w->onReadContext, p->read);
        if (!plan.write) continue;
        const char* data = block.data();
        size_t size = got;
        if (plan.encoder) {
            out.clear();
            if (!encoderPut(plan.encoder, reinterpret_cast<const uint8_t*>(block.data()), got, last, &out, error)) {
                abandonArchiveFile(w);
                return false;
            }
            p->compressed += out.size();
            if (plan.giveUpAt && p->compressed >= plan.giveUpAt) {
                p->gaveUp = true;
                return true;
            }
            data = out.data();
            size = out.size();
        }
        // The block is encrypted in place: it is not read again.
        char* bytes = plan.encoder ? &out[0] : block.data();
        if (plan.aes && !aesPiece(plan.cipher->aes, bytes, size)) {
            abandonArchiveFile(w);
            return fail(error, "AES encryption failed");
        }
        if (plan.traditional) encryptInPlace(plan.cipher->keys, bytes, size);
        if (size > 0 && std::fwrite(data, 1, size, w->file) != size) return outputFailed(w, error);
        p->written += size;
        w->size += size;
    }
    p->crc ^= 0xFFFFFFFFu;
    return true;
}

}  // namespace

bool addArchiveFileEntry(ArchiveFileWriter* w, const WriterEntry& entry, const std::string& source,
                         std::string* error, SourceRange range) {
    const std::string where = entryWhere(entry);
    w->inputErrno = 0;
    if (!checkLengths(entry, error)) {
        abandonArchiveFile(w);
        return false;
    }
    FILE* in = openByName(source, false);
    if (!in) return inputFailed(w, source, errno, error);
    struct Closer {
        FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    std::error_code ec;
    uint64_t fileSize = std::filesystem::file_size(std::filesystem::u8path(source), ec);
    if (ec) return inputFailed(w, source, ec.value(), error);
    if (range.offset > fileSize || (range.size != ~uint64_t(0) && range.size > fileSize - range.offset)) {
        abandonArchiveFile(w);
        return fail(error, where + "its data runs past the end of " + source);
    }
    if (range.size == ~uint64_t(0)) range.size = fileSize - range.offset;
    const uint64_t size = range.size;
    const bool raw = entry.mode == Mode::Raw;

    const bool aes = usesAes(entry);
    const bool traditional = !entry.password.empty() && !aes;
    const bool compressing = entry.mode != Mode::Stored && entry.mode != Mode::Raw;
#ifndef OMBREX_WRITER_ZLIB
    // Deflate by libdeflate needs the whole data at once; up to this size it
    // is read whole, for libdeflate's ratio and its levels 10 to 12.
    if (entry.mode == Mode::Deflate && size <= wholeDeflateLimit) {
        if (!seekFile(in, range.offset)) return inputFailed(w, source, errno, error);
        WriterEntry whole = entry;
        whole.data.resize(size_t(size));
        size_t got = size ? std::fread(&whole.data[0], 1, whole.data.size(), in) : 0;
        if (std::ferror(in)) return inputFailed(w, source, errno, error);
        whole.data.resize(got);
        if (w->onRead) w->onRead(w->onReadContext, got);
        return addArchiveEntry(w, whole, error);
    }
#endif
    // The check byte of the traditional encryption is the CRC-32's high byte:
    // it is known before the data only by a pass of its own.
    Pass first;
    first.crc = entry.crc32;
    if (traditional && !raw) {
        PassPlan crcOnly;
        crcOnly.write = false;
        if (!runPass(w, in, source, range, crcOnly, &first, error)) return false;
    }

    // The local header goes out first with the sizes unknown, and is written
    // again over itself once the data is out. A file that may need 64-bit
    // sizes (its stored form does) gets its ZIP64 field now, so that the
    // header keeps its length.
    const uint64_t offset = w->size;
    const uint64_t overhead = aes ? aesOverhead(entry.aesStrength) : traditional ? encryptionHeaderSize : 0;
    DataFacts d;
    d.flags = uint16_t(entry.flags | (aes || traditional ? 0x0001 : 0));
    d.uncompressed = raw ? entry.uncompressedSize : size;
    d.method = raw ? entry.method : 0;
    d.sizes64 = beyond32Bits(d.uncompressed) || beyond32Bits(size + overhead);
    d.aesVersion = aes ? aesVersionOf(entry, d.uncompressed) : 0;
    std::string local, central;
    if (!headerRecords(entry, d, offset, &local, &central, error) || !writeOut(w, local, error)) {
        abandonArchiveFile(w);
        return false;
    }
    const uint64_t dataStart = w->size;

    StreamEncoder encoder;
    Pass pass;
    WriterCipher cipher;
    bool stored = !compressing;
    const uint64_t random = w->random;  // a second, stored pass takes the same header bytes
    for (;;) {
        w->random = random;
        PassPlan plan;
        plan.aes = aes;
        plan.traditional = traditional;
        plan.cipher = &cipher;
        if (!stored) {
            if (!encoderBegin(&encoder, entry.mode, entry.level, error)) {
                abandonArchiveFile(w);
                return fail(error, where + *error);
            }
            plan.encoder = &encoder;
            plan.giveUpAt = entry.storeWhenLarger ? (size ? size : 1) : 0;
        }
        std::string head;
        if (aes && !aesStart(cipher.aes, entry, &head, error)) {
            encoderEnd(&encoder);
            abandonArchiveFile(w);
            return fail(error, where + *error);
        }
        if (traditional) head = encryptionHeader(cipher.keys, entry.password, first.crc, &w->random);
        bool ok = writeOut(w, head, error) && runPass(w, in, source, range, plan, &pass, error);
        pass.written += head.size();
        encoderEnd(&encoder);
        if (!ok) {
            if (aes) aesEnd(cipher.aes);
            return false;
        }
        // Stored as a file that does not shrink is, even when only the end
        // of the data tells.
        bool larger = !stored && entry.storeWhenLarger && (pass.gaveUp || pass.compressed >= pass.read);
        if (!larger) {
            std::string code;
            if (aes && !aesStop(cipher.aes, true, &code, error)) {
                abandonArchiveFile(w);
                return fail(error, where + *error);
            }
            if (!writeOut(w, code, error)) return false;
            pass.written += code.size();
            if (!stored) {
                d.method = encoder.method;
                d.flags |= encoder.flags;
            }
            break;
        }
        if (aes) aesEnd(cipher.aes);
        w->furthest = std::max(w->furthest, w->size);
        if (!seekOut(w, dataStart, error)) return false;
        w->size = dataStart;
        stored = true;
    }
    if (pass.read != size) {
        abandonArchiveFile(w);
        return fail(error, source + ": changed while it was being packed");
    }
    if (traditional && !raw && pass.crc != first.crc) {
        abandonArchiveFile(w);
        return fail(error, source + ": changed while it was being packed");
    }
    // Only a compressed form larger than the file, kept without
    // storeWhenLarger, can outgrow the header written before it.
    if (!d.sizes64 && beyond32Bits(pass.written)) {
        abandonArchiveFile(w);
        return fail(error, where + "compressed beyond 4 GiB, larger than the file itself; store it instead");
    }
    d.dataMethod = d.method;
    if (aes) d.method = aesMethod;
    d.crc = d.aesVersion == 2 ? 0 : raw ? entry.crc32 : pass.crc;  // the authentication code is AE-2's only check
    if (!raw) d.uncompressed = pass.read;
    d.compressed = pass.written;
    std::string final;
    central.clear();
    if (!headerRecords(entry, d, offset, &final, &central, error)) {
        abandonArchiveFile(w);
        return false;
    }
    const uint64_t end = w->size;
    w->furthest = std::max(w->furthest, end);
    if (!seekOut(w, offset, error) || !writeOut(w, final, error) || !seekOut(w, end, error)) return false;
    w->size = end;
    w->central += central;
    ++w->count;
    return true;
}

bool finishArchiveFile(ArchiveFileWriter* w, std::string* error) {
    std::string tail;
    if (!appendDirectory(w->central, w->count, w->size, w->comment, &tail, error)) {
        abandonArchiveFile(w);
        return false;
    }
    if (!writeOut(w, tail, error)) return false;
    // A file that did not shrink was written again, stored, over its
    // compressed form: what was beyond the end goes.
    if (w->furthest > w->size && !truncateFile(w->file, w->size)) {
        std::string why = w->path + ": " + std::strerror(errno);
        abandonArchiveFile(w);
        return fail(error, why);
    }
    int closed = std::fclose(w->file);
    w->file = nullptr;
    if (closed != 0) {
        std::string why = w->path + ": " + std::strerror(errno);
        removeOutput(w->path);
        return fail(error, why);
    }
    return true;
}

void abandonArchiveFile(ArchiveFileWriter* w) {
    if (!w->file) return;
    std::fclose(w->file);
    w->file = nullptr;
    removeOutput(w->path);
}

bool fitsUnixTimeField(int64_t seconds) { return seconds >= INT32_MIN && seconds <= INT32_MAX; }

bool localTimeOf(int64_t unixSeconds, std::tm* local) {
    std::time_t t = std::time_t(unixSeconds);
    *local = std::tm{};
#ifdef _WIN32
    return localtime_s(local, &t) == 0;
#else
    return localtime_r(&t, local) != nullptr;
#endif
}

bool dosDateTimeOf(int64_t unixSeconds, uint16_t* dosDate, uint16_t* dosTime) {
    std::tm tm{};
    bool ok = localTimeOf(unixSeconds, &tm);
    int year = ok ? tm.tm_year + 1900 : 1980;
    if (!ok || year < 1980) {
        // The earliest time a DOS date can hold.
        *dosDate = packDosDate(1980, 1, 1);
        *dosTime = 0;
        return false;
    }
    if (year > 2107) {
        // The latest one.
        *dosDate = packDosDate(2107, 12, 31);
        *dosTime = packDosTime(23, 59, 58);
        return false;
    }
    *dosDate = packDosDate(year, tm.tm_mon + 1, tm.tm_mday);
    *dosTime = packDosTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
    return true;
}

}  // namespace ombrex::writer

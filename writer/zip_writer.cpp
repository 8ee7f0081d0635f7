#include "writer/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>

#include "common/crc32.h"
#include "common/little_endian.h"
#include "common/zip_records.h"
#include "methods/winzip_aes.h"
#include "methods/zip_crypto.h"
#include "platform/crypto.h"
#include "platform/dos_time.h"

#include "writer/deflate64_encoder.h"

#ifdef OMBREX_WRITER_ZLIB
#include <zlib.h>
#else
#include <bzlib.h>
#include <libdeflate.h>
#include <lzma.h>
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

// The output file by its UTF-8 name (through the W call on Windows).
FILE* createOutput(const std::string& path) {
#ifdef _WIN32
    return _wfopen(std::filesystem::u8path(path).c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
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

bool deflateData(const std::string& in, int level, std::string* out, std::string* error) {
    if (level < 0 || level > 12) return fail(error, "deflate level " + std::to_string(level) + " is outside 0 to 12");
#ifdef OMBREX_WRITER_ZLIB
    if (level > 9) level = 9;
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail(error, "cannot start the deflate encoder");
    out->resize(deflateBound(&z, uLong(in.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    z.avail_out = uInt(out->size());
    int rc = deflate(&z, Z_FINISH);
    size_t produced = z.total_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return fail(error, "the deflate encoder failed");
    out->resize(produced);
#else
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return fail(error, "cannot start the deflate encoder");
    out->resize(libdeflate_deflate_compress_bound(c, in.size()));
    size_t produced = libdeflate_deflate_compress(c, in.data(), in.size(), &(*out)[0], out->size());
    libdeflate_free_compressor(c);
    if (produced == 0) return fail(error, "the deflate encoder failed");
    out->resize(produced);
#endif
    return true;
}

// The deflate level in bits 1 and 2 of the flags, as zip tools note it.
uint16_t levelFlags(int level) {
    if (level >= 8) return 0x0002;
    if (level == 2) return 0x0004;
    if (level == 1) return 0x0006;
    return 0;
}

#ifndef OMBREX_WRITER_ZLIB
bool bzip2Data(const std::string& in, int level, std::string* out, std::string* error) {
    int blockSize = level < 1 ? 1 : level > 9 ? 9 : level;
    // libbz2's own bound: 1% more and 600 bytes.
    unsigned int room = unsigned(in.size() + in.size() / 100 + 601);
    out->resize(room);
    int rc = BZ2_bzBuffToBuffCompress(&(*out)[0], &room, const_cast<char*>(in.data()), unsigned(in.size()),
                                      blockSize, 0, 0);
    if (rc != BZ_OK) return fail(error, "the BZip2 encoder failed (" + std::to_string(rc) + ")");
    out->resize(room);
    return true;
}

// LZMA in a ZIP entry: the encoder's version (2 bytes), the size of the
// properties (2 bytes, 5), the properties (lc/lp/pb byte, dictionary size),
// then the raw LZMA stream, which ends with its end marker.
bool lzmaData(const std::string& in, int level, std::string* out, std::string* error) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, uint32_t(level < 0 ? 0 : level > 9 ? 9 : level)))
        return fail(error, "the LZMA encoder has no preset " + std::to_string(level));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream z = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&z, filters) != LZMA_OK) return fail(error, "cannot start the LZMA encoder");
    out->clear();
    *out += char(LZMA_VERSION_MAJOR);
    *out += char(LZMA_VERSION_MINOR);
    put16(out, 5);
    *out += char((options.pb * 5 + options.lp) * 9 + options.lc);
    put32(out, options.dict_size);
    size_t header = out->size();
    out->resize(header + in.size() + in.size() / 2 + 1024);
    z.next_in = reinterpret_cast<const uint8_t*>(in.data());
    z.avail_in = in.size();
    z.next_out = reinterpret_cast<uint8_t*>(&(*out)[header]);
    z.avail_out = out->size() - header;
    lzma_ret rc;
    while ((rc = lzma_code(&z, LZMA_FINISH)) == LZMA_OK) {
        size_t done = out->size() - z.avail_out;
        out->resize(out->size() * 2);
        z.next_out = reinterpret_cast<uint8_t*>(&(*out)[done]);
        z.avail_out = out->size() - done;
    }
    size_t produced = out->size() - z.avail_out;
    lzma_end(&z);
    if (rc != LZMA_STREAM_END) return fail(error, "the LZMA encoder failed (" + std::to_string(int(rc)) + ")");
    out->resize(produced);
    return true;
}
#endif

// The compressed form of a compressing mode, its method and its flag bits.
bool compressData(const WriterEntry& e, std::string* out, uint16_t* method, uint16_t* flags,
                  std::string* error) {
    switch (e.mode) {
        case Mode::Deflate:
            *method = 8;
            *flags = levelFlags(e.level);
            return deflateData(e.data, e.level, out, error);
        case Mode::Deflate64:
            *method = 9;
            *flags = levelFlags(e.level);
            *out = deflate64Compress(e.data, e.level);
            return true;
#ifndef OMBREX_WRITER_ZLIB
        case Mode::BZip2:
            *method = 12;
            return bzip2Data(e.data, e.level, out, error);
        case Mode::Lzma:
            *method = 14;
            *flags = 0x0002;  // the stream ends with its end marker
            return lzmaData(e.data, e.level, out, error);
#endif
        default:
            return fail(error, "this build has no encoder for the method");
    }
}

// Traditional encryption: the 12-byte header (11 random bytes and the high
// byte of the CRC-32 as check byte), then the data, through the engine's key
// schedule.
std::string encrypt(const std::string& password, uint32_t crc, const std::string& data, uint64_t* random) {
    initKeys(password.c_str());
    std::string out;
    out.reserve(encryptionHeaderSize + data.size());
    auto put = [&out](uint8_t plain) {
        out.push_back(char(plain ^ decryptByte()));
        updateKeys(plain);
    };
    for (int i = 0; i < encryptionHeaderSize - 1; ++i) put(nextRandom(random));
    put(uint8_t(crc >> 24));
    for (char c : data) put(uint8_t(c));
    return out;
}

// The host byte of "version made by" for Windows NTFS.
constexpr uint16_t ntfsHost = 11;

// A ZIP64 extended information field holding data.
std::string zip64Field(const std::string& data) {
    std::string field;
    put16(&field, extraField::zip64);
    put16(&field, uint32_t(data.size()));
    return field + data;
}

// WinZip AES: salt, verifier, the encrypted data and the authentication code.
bool encryptAes(const WriterEntry& e, const std::string& data, std::string* out, std::string* error) {
    uint32_t saltSize = aesSaltSize(e.aesStrength);
    if (saltSize == 0) return fail(error, "AES strength " + std::to_string(e.aesStrength) + " is not 1, 2 or 3");
    uint8_t salt[16], verifier[aesVerifierSize], code[aesCodeSize];
    if (!platform::randomBytes(salt, saltSize) || !aesBeginEncrypt(e.password.c_str(), e.aesStrength, salt, verifier))
        return fail(error, "AES encryption is not available on this system");
    out->assign(reinterpret_cast<const char*>(salt), saltSize);
    out->append(reinterpret_cast<const char*>(verifier), aesVerifierSize);
    size_t start = out->size();
    *out += data;
    bool ok = data.empty() || aesEncrypt(reinterpret_cast<uint8_t*>(&(*out)[start]), uint32_t(data.size()));
    if (!aesEndEncrypt(code) || !ok) return fail(error, "AES encryption failed");
    out->append(reinterpret_cast<const char*>(code), aesCodeSize);
    return true;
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


// The version a reader needs: 6.3 for LZMA, 5.1 for AES, 4.6 for BZip2, 4.5
// for ZIP64 fields, 2.1 for Deflate64, 2.0 for the rest but plain stored
// files (1.0).
uint16_t versionNeededFor(uint16_t method, bool aes, bool zip64, const WriterEntry& e) {
    uint16_t v = method == 14 ? 63 : method == 12 ? 46 : method == 9 ? 21 : 20;
    if (aes && v < 51) v = 51;
    if (zip64 && v < 45) v = 45;
    if (v == 20 && method == 0 && !e.isFolder && e.password.empty()) v = 10;
    return v;
}

// Appends the entry's local header and data to *local and its central
// directory record to *central; offset is where the local header stands.
bool appendEntry(const WriterEntry& e, uint64_t offset, uint64_t* random, std::string* local, std::string* central,
                 std::string* error) {
    const std::string where = "entry \"" + e.name + "\": ";
    if (e.name.size() > 0xFFFF) return fail(error, where + "name longer than 65535 bytes");
    if (e.extra.size() > 0xFFFF) return fail(error, where + "extra field longer than 65535 bytes");
    if (e.comment.size() > 0xFFFF) return fail(error, where + "comment longer than 65535 bytes");

    uint16_t method = 0;
    uint16_t flags = e.flags;
    uint32_t crc = 0;
    uint32_t size = 0;
    std::string transformed;               // deflated or encrypted data
    const std::string* body = &e.data;     // what follows the local header
    switch (e.mode) {
        case Mode::Stored:
            crc = crcOf(e.data);
            size = uint32_t(e.data.size());
            break;
        case Mode::Deflate:
        case Mode::Deflate64:
        case Mode::BZip2:
        case Mode::Lzma: {
            crc = crcOf(e.data);
            size = uint32_t(e.data.size());
            uint16_t compressedMethod = 0, methodFlags = 0;
            if (!compressData(e, &transformed, &compressedMethod, &methodFlags, error))
                return fail(error, where + *error);
            if (!e.storeWhenLarger || transformed.size() < e.data.size()) {
                method = compressedMethod;
                flags |= methodFlags;
                body = &transformed;
            }
            break;
        }
        case Mode::Raw:
            method = e.method;
            crc = e.crc32;
            size = e.uncompressedSize;
            break;
    }
    std::string extra = e.extra;
    uint16_t dataMethod = method;  // under AES, the method of the 0x9901 field
    bool aes = !e.password.empty() && e.encryption == Encryption::Aes;
    if (aes) {
        uint16_t version = e.aesVersion ? e.aesVersion : chosenAesVersion(size);
        std::string sealed;
        if (!encryptAes(e, *body, &sealed, error)) return fail(error, where + *error);
        transformed = std::move(sealed);
        body = &transformed;
        extra += aesExtraField(version, e.aesStrength, method);
        if (extra.size() > 0xFFFF) return fail(error, where + "extra field longer than 65535 bytes");
        dataMethod = method;
        method = aesMethod;
        if (version == 2) crc = 0;  // the authentication code is AE-2's only check
        flags |= 0x0001;
    } else if (!e.password.empty()) {
        transformed = encrypt(e.password, crc, *body, random);
        body = &transformed;
        flags |= 0x0001;
    }
    // Sizes and an offset that 32 bits cannot hold go to ZIP64 fields: both
    // sizes in the local header's, the full ones in the central record's.
    uint64_t uncompressed = e.mode == Mode::Raw ? e.uncompressedSize : e.data.size();
    bool sizes64 = beyond32Bits(uncompressed) || beyond32Bits(body->size());
    bool offset64 = beyond32Bits(offset);
    std::string localExtra = extra, centralExtra = extra;
    if (sizes64) {
        std::string field;
        put64(&field, uncompressed);
        put64(&field, body->size());
        localExtra = zip64Field(field) + localExtra;
    }
    if (sizes64 || offset64) {
        std::string field;
        if (sizes64) {
            put64(&field, uncompressed);
            put64(&field, body->size());
        }
        if (offset64) put64(&field, offset);
        centralExtra = zip64Field(field) + centralExtra;
    }
    if (localExtra.size() > 0xFFFF || centralExtra.size() > 0xFFFF)
        return fail(error, where + "extra field longer than 65535 bytes");

    uint16_t needed = e.versionNeeded ? e.versionNeeded : versionNeededFor(dataMethod, aes, sizes64 || offset64, e);
    uint32_t attributes = e.attributes | (e.isFolder ? 0x10 : 0) | (e.hostAttributes & 0xFFFFFF00u);

    // A name that is not ASCII is stored as UTF-8 and says so. Its entry is
    // made on NTFS rather than MS-DOS (the same attributes): readers that turn
    // every MS-DOS name from the OEM code page, flag or not (Info-ZIP unzip),
    // then take the name as it is.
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
    put16(&common, method);
    put16(&common, e.dosTime);
    put16(&common, e.dosDate);
    put32(&common, crc);
    put32(&common, sizes64 ? zip64Marker32 : uint32_t(body->size()));
    put32(&common, sizes64 ? zip64Marker32 : size);
    put16(&common, uint32_t(e.name.size()));

    put32(local, signature::localHeader);
    *local += common;
    put16(local, uint32_t(localExtra.size()));
    *local += e.name;
    *local += localExtra;
    *local += *body;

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

bool modeAvailable(Mode mode) {
#ifdef OMBREX_WRITER_ZLIB
    return mode != Mode::BZip2 && mode != Mode::Lzma;
#else
    (void)mode;
    return true;
#endif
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
                     uint32_t uncompressedSize) {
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

// Writes bytes; on failure abandons the file and says why.
bool writeOut(ArchiveFileWriter* w, const std::string& bytes, std::string* error) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), w->file) == bytes.size()) {
        w->size += bytes.size();
        return true;
    }
    std::string why = w->path + ": " + std::strerror(errno);
    abandonArchiveFile(w);
    return fail(error, why);
}

}  // namespace

bool beginArchiveFile(ArchiveFileWriter* w, const std::string& path, const ArchiveOptions& options,
                      std::string* error) {
    *w = ArchiveFileWriter{};
    w->path = path;
    w->comment = options.comment;
    w->random = randomStart(options);
    w->file = createOutput(path);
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

bool finishArchiveFile(ArchiveFileWriter* w, std::string* error) {
    std::string tail;
    if (!appendDirectory(w->central, w->count, w->size, w->comment, &tail, error)) {
        abandonArchiveFile(w);
        return false;
    }
    if (!writeOut(w, tail, error)) return false;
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

void dosDateTimeOf(int64_t unixSeconds, uint16_t* dosDate, uint16_t* dosTime) {
    std::time_t t = std::time_t(unixSeconds);
    std::tm tm{};
#ifdef _WIN32
    bool ok = localtime_s(&tm, &t) == 0;
#else
    bool ok = localtime_r(&t, &tm) != nullptr;
#endif
    int year = ok ? tm.tm_year + 1900 : 1980;
    if (!ok || year < 1980) {
        // The earliest time a DOS date can hold.
        *dosDate = packDosDate(1980, 1, 1);
        *dosTime = 0;
        return;
    }
    if (year > 2107) {
        // The latest one.
        *dosDate = packDosDate(2107, 12, 31);
        *dosTime = packDosTime(23, 59, 58);
        return;
    }
    *dosDate = packDosDate(year, tm.tm_mon + 1, tm.tm_mday);
    *dosTime = packDosTime(tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace ombrex::writer

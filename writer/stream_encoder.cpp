/*
 * Compresses an entry's data piece by piece through zlib, libbz2, liblzma, Zstandard or the
 * Deflate64 encoder, behind one set of calls. encoderBegin looks the mode up in a table, starts
 * the matching library and hangs its state on the StreamEncoder. encoderPut then picks the same
 * library by the stored mode and appends its output to the caller's string. The calls go in that
 * order: begin, any number of puts of which the final one has last set, then encoderEnd. A begin
 * that fails leaves no state behind.
 */
#include "writer/stream_encoder.h"

#include <zlib.h>

#include "common/little_endian.h"
#include "common/zip_numbers.h"
#include "writer/deflate64_encoder.h"

#ifndef OMBREX_WRITER_ZLIB
#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>
#endif

namespace ombrex::writer {

// One of the libraries' streams, by the method being written.
struct EncoderState {
    // Tells which of the streams below is in use; encoderPut and encoderEnd choose by it, so it
    // must match what encoderBegin started.
    Mode mode = Mode::Stored;
    z_stream zlib{};
    // Owned here: made by deflate64Begin and released by deflate64End in encoderEnd.
    Deflate64Encoder* deflate64 = nullptr;
#ifndef OMBREX_WRITER_ZLIB
    bz_stream bzip2{};
    lzma_stream lzma = LZMA_STREAM_INIT;
    bool lzmaHeader = false;  // the properties go out before the first bytes
    // Filled from the preset in encoderBegin and kept, because lzmaPut writes the header from it
    // later.
    lzma_options_lzma lzmaOptions{};
    ZSTD_CStream* zstd = nullptr;
#endif
};

namespace {

constexpr size_t outputStep = 65536;

// Returns false so that a failing call can set the reason and return in one expression, as
// encoderPut does after ||.
bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// Lends the library outputStep bytes at the end of *out; give() keeps the
// part it filled.
struct OutputRoom {
    std::string* out;
    size_t before = 0;
    // The resize can move the string's storage, so the pointer holds only until *out changes
    // again. Every lend() is paired with a give() before the next one.
    uint8_t* lend() {
        before = out->size();
        out->resize(before + outputStep);
        return reinterpret_cast<uint8_t*>(&(*out)[before]);
    }
    // With 65000 bytes unused, 65536 - 65000 = 536 bytes stay after the old end.
    void give(size_t unused) { out->resize(before + outputStep - unused); }
};

// zlib and libbz2 count their input in 32 bits: larger pieces go in parts.
constexpr size_t largestPart = size_t(1) << 30;

// zlib's and libbz2's streams name their fields alike. step(finish) makes
// one call of the library: 1 once the stream has ended, 0 while it goes on,
// -1 on a failure.
template <typename Stream, typename Step>
bool putInParts(Stream& z, const uint8_t* data, size_t size, bool last, std::string* out, Step step) {
    OutputRoom room{out};
    for (size_t done = 0;;) {
        // A piece of 2.5 GiB goes in as parts of 1, 1 and 0.5 GiB; finish is set for the third
        // alone, and only if last is set.
        size_t part = size - done < largestPart ? size - done : largestPart;
        bool finish = last && done + part == size;
        // The cast drops const only to fit the libraries' field types; they read the input and do
        // not write to it.
        z.next_in = reinterpret_cast<decltype(z.next_in)>(const_cast<uint8_t*>(data + done));
        z.avail_in = unsigned(part);
        int rc;
        do {
            z.next_out = reinterpret_cast<decltype(z.next_out)>(room.lend());
            z.avail_out = unsigned(outputStep);
            rc = step(finish);
            // Trimmed before the result is looked at, so that a failure too leaves no unfilled
            // bytes in *out.
            room.give(z.avail_out);
            if (rc < 0) return false;
        } while (finish ? rc == 0 : z.avail_in > 0 || z.avail_out == 0);
        done += part;
        // Tested after the work, not before it: an empty last piece still gets the finishing calls
        // that close the stream.
        if (done == size) return true;
    }
}

bool zlibPut(EncoderState* s, const uint8_t* data, size_t size, bool last, std::string* out) {
    return putInParts(s->zlib, data, size, last, out, [s](bool finish) {
        int rc = deflate(&s->zlib, finish ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR counts as going on. It only means that a call had nothing to do, which
        // happens when the call before filled the output exactly.
        return rc == Z_STREAM_END ? 1 : rc == Z_STREAM_ERROR ? -1 : 0;
    });
}

#ifndef OMBREX_WRITER_ZLIB
bool bzip2Put(EncoderState* s, const uint8_t* data, size_t size, bool last, std::string* out) {
    return putInParts(s->bzip2, data, size, last, out, [s](bool finish) {
        int rc = BZ2_bzCompress(&s->bzip2, finish ? BZ_FINISH : BZ_RUN);
        return rc == BZ_STREAM_END ? 1 : rc == BZ_RUN_OK || rc == BZ_FINISH_OK ? 0 : -1;
    });
}

// LZMA in a ZIP entry: the encoder's version (2 bytes), the size of the
// properties (2 bytes, 5), the properties (lc/lp/pb byte, dictionary size),
// then the raw LZMA stream, which ends with its end marker.
bool lzmaPut(EncoderState* s, const uint8_t* data, size_t size, bool last, std::string* out) {
    // Only a raw LZMA entry needs this header, and once; an XZ stream carries its own properties.
    if (s->mode == Mode::Lzma && !s->lzmaHeader) {
        const lzma_options_lzma& o = s->lzmaOptions;
        *out += char(LZMA_VERSION_MAJOR);
        *out += char(LZMA_VERSION_MINOR);
        // The 5 covers the packed byte and the four bytes of dictionary size. With lc 3, lp 0 and
        // pb 2 the byte is (2 * 5 + 0) * 9 + 3 = 93.
        put16(out, 5);
        *out += char((o.pb * 5 + o.lp) * 9 + o.lc);
        put32(out, o.dict_size);
        s->lzmaHeader = true;
    }
    lzma_stream& z = s->lzma;
    OutputRoom room{out};
    z.next_in = data;
    // liblzma counts its input in size_t, so the piece needs no splitting as in putInParts.
    z.avail_in = size;
    lzma_ret rc;
    do {
        z.next_out = room.lend();
        z.avail_out = outputStep;
        rc = lzma_code(&z, last ? LZMA_FINISH : LZMA_RUN);
        room.give(z.avail_out);
        if (rc != LZMA_OK && rc != LZMA_STREAM_END) return false;
    } while (last ? rc != LZMA_STREAM_END : z.avail_in > 0 || z.avail_out == 0);
    return true;
}

bool zstdPut(EncoderState* s, const uint8_t* data, size_t size, bool last, std::string* out) {
    OutputRoom room{out};
    // The library advances in.pos, so the position carries over from round to round.
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
        ZSTD_outBuffer o{room.lend(), outputStep, 0};
        size_t left = ZSTD_compressStream2(s->zstd, &o, &in, last ? ZSTD_e_end : ZSTD_e_continue);
        room.give(outputStep - o.pos);
        if (ZSTD_isError(left)) return false;
        // At the end, 0 left means the frame is complete. Before that, the input must be used up
        // and the output not full, as a full buffer can mean that more is waiting.
        if (last ? left == 0 : in.pos == in.size && o.pos < outputStep) return true;
    }
}
#endif

// Libraries that only the Linux build links.
#ifdef OMBREX_WRITER_ZLIB
constexpr bool linked = false;
#else
// Goes into the table's rows, which stay listed in either build.
constexpr bool linked = true;
#endif

// LZMA's preset 9 packs at well under 1 MB/s for a few per cent: 6 is the
// preset xz and 7-Zip take by default. Level 6 of the others packs the
// benchmark corpus in less than half the time of 9 for an output 0.5 % larger
// (bench/pack_levels.sh); Zstandard's default is its own.
const WritableMethod writable[] = {
    {Mode::Deflate, zipMethod::deflated, 12, 6, true, nullptr},
    {Mode::Deflate64, zipMethod::deflate64, 12, 6, true, nullptr},
    {Mode::BZip2, zipMethod::bzip2, 12, 6, linked, nullptr},
    {Mode::Lzma, zipMethod::lzma, 9, 6, linked, nullptr},
    {Mode::Xz, zipMethod::xz, 9, 6, linked,
     "XZ entries; 7-Zip, WinZip and the extractor read them, Info-ZIP unzip, Windows' own folders and Python "
     "cannot"},
    {Mode::Zstd, zipMethod::zstd, 22, 3, linked,
     "Zstandard entries; 7-Zip, WinZip and Python 3.14 read them, Info-ZIP unzip, Windows' own folders and "
     "Python before 3.14 cannot"},
    {Mode::Stored, zipMethod::stored, 12, 6, true, nullptr},
};

}  // namespace

const WritableMethod* writableMethods(size_t* count) {
    *count = sizeof writable / sizeof writable[0];
    return writable;
}

// A row comes back even when its library is not linked, so a result other than null does not
// promise an encoder.
const WritableMethod* writableMethod(uint16_t method) {
    for (const WritableMethod& w : writable)
        if (w.method == method) return &w;
    return nullptr;
}

const WritableMethod* writableMethod(Mode mode) {
    for (const WritableMethod& w : writable)
        if (w.mode == mode) return &w;
    return nullptr;
}

// Level 8 and up sets bit 1, level 2 sets bit 2, level 1 sets both; 0 and 3 to 7 leave them clear.
uint16_t levelFlags(int level) {
    if (level >= 8) return 0x0002;
    if (level == 2) return 0x0004;
    if (level == 1) return 0x0006;
    return 0;
}

// Overwrites *c without releasing anything, so an encoder still in use must go through encoderEnd
// first.
bool encoderBegin(StreamEncoder* c, Mode mode, int level, std::string* error) {
    *c = StreamEncoder{};
    const WritableMethod* row = writableMethod(mode);
    c->method = row ? row->method : 0;
    auto* s = new EncoderState;
    s->mode = mode;
    bool ok = false;
    switch (mode) {
        case Mode::Deflate:
            c->flags = levelFlags(level);
            if (level < 0 || level > 12) {
                delete s;
                return fail(error, "deflate level " + std::to_string(level) + " is outside 0 to 12");
            }
            // Window bits of -15 give raw Deflate with a 32 KiB window and no zlib header or
            // trailer, as ZIP stores it. Levels 10 to 12 run as 9.
            ok = deflateInit2(&s->zlib, level > 9 ? 9 : level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
            if (!ok) *error = "cannot start the deflate encoder";
            break;
        case Mode::Deflate64:
            c->flags = levelFlags(level);
            // Needs no range check: deflate64Begin limits the search itself, from 4 candidates at
            // level 1 and below to 1024 at 12 and above. Level 6 gives 4 << 3 = 32.
            s->deflate64 = deflate64Begin(level);
            ok = true;
            break;
#ifndef OMBREX_WRITER_ZLIB
        case Mode::BZip2:
            // Levels outside 1 to 9 are moved to the nearest end, so 12 runs as 9.
            ok = BZ2_bzCompressInit(&s->bzip2, level < 1 ? 1 : level > 9 ? 9 : level, 0, 0) == BZ_OK;
            if (!ok) *error = "cannot start the BZip2 encoder";
            break;
        case Mode::Lzma: {
            c->flags = 0x0002;  // the stream ends with its end marker
            // lzma_lzma_preset returns true when it fails.
            if (lzma_lzma_preset(&s->lzmaOptions, uint32_t(level < 0 ? 0 : level > 9 ? 9 : level))) {
                *error = "the LZMA encoder has no preset " + std::to_string(level);
                break;
            }
            // The list must end with LZMA_VLI_UNKNOWN. The raw encoder writes no header of its
            // own, which is why lzmaPut does.
            lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &s->lzmaOptions}, {LZMA_VLI_UNKNOWN, nullptr}};
            ok = lzma_raw_encoder(&s->lzma, filters) == LZMA_OK;
            if (!ok) *error = "cannot start the LZMA encoder";
            break;
        }
        case Mode::Xz:
            if (level < 0 || level > 9) {
                *error = "xz level " + std::to_string(level) + " is outside 0 to 9";
                break;
            }
            ok = lzma_easy_encoder(&s->lzma, uint32_t(level), LZMA_CHECK_CRC64) == LZMA_OK;
            if (!ok) *error = "cannot start the XZ encoder";
            break;
        case Mode::Zstd:
            if (level < 1 || level > ZSTD_maxCLevel()) {
                *error = "zstd level " + std::to_string(level) + " is outside 1 to " + std::to_string(ZSTD_maxCLevel());
                break;
            }
            s->zstd = ZSTD_createCStream();
            // The null test comes first, so no parameter is set on a stream that was not created.
            // The checksum flag ends the frame with a checksum of the content.
            ok = s->zstd && !ZSTD_isError(ZSTD_CCtx_setParameter(s->zstd, ZSTD_c_compressionLevel, level)) &&
                 !ZSTD_isError(ZSTD_CCtx_setParameter(s->zstd, ZSTD_c_checksumFlag, 1));
            if (!ok) *error = "cannot start the Zstandard encoder";
            break;
#endif
        default:
            *error = "this build has no encoder for the method";
            break;
    }
    if (!ok) {
        delete s;
        return false;
    }
    c->state = s;
    return true;
}

bool encoderPut(StreamEncoder* c, const uint8_t* data, size_t size, bool last, std::string* out,
                std::string* error) {
    EncoderState* s = c->state;
    // An empty last piece is let through, since the stream has still to be closed.
    if (size == 0 && !last) return true;  // libbz2 takes a step with nothing to do for an error
    switch (s->mode) {
        case Mode::Deflate:
            return zlibPut(s, data, size, last, out) || fail(error, "the deflate encoder failed");
        case Mode::Deflate64:
            deflate64Put(s->deflate64, data, size, last, out);
            return true;
#ifndef OMBREX_WRITER_ZLIB
        case Mode::BZip2:
            return bzip2Put(s, data, size, last, out) || fail(error, "the BZip2 encoder failed");
        case Mode::Lzma:
            return lzmaPut(s, data, size, last, out) || fail(error, "the LZMA encoder failed");
        case Mode::Xz:
            return lzmaPut(s, data, size, last, out) || fail(error, "the XZ encoder failed");
        case Mode::Zstd:
            return zstdPut(s, data, size, last, out) || fail(error, "the Zstandard encoder failed");
#endif
        default:
            return fail(error, "this build has no encoder for the method");
    }
}

// Clears the state at the end, so a second call, or one after a failed encoderBegin, does nothing.
void encoderEnd(StreamEncoder* c) {
    EncoderState* s = c->state;
    if (!s) return;
    switch (s->mode) {
        case Mode::Deflate: deflateEnd(&s->zlib); break;
        case Mode::Deflate64: deflate64End(s->deflate64); break;
#ifndef OMBREX_WRITER_ZLIB
        case Mode::BZip2: BZ2_bzCompressEnd(&s->bzip2); break;
        case Mode::Lzma:
        case Mode::Xz: lzma_end(&s->lzma); break;
        case Mode::Zstd: ZSTD_freeCStream(s->zstd); break;
#endif
        default: break;
    }
    delete s;
    c->state = nullptr;
}

}  // namespace ombrex::writer

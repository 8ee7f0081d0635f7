// What the decoding of one entry needs, in one value: where its compressed
// data is read from and how it is decrypted, the stream buffers with the
// output window, its history and CRC, where the output goes, the progress
// budget with its observer, and the routine's tables. Every routine takes
// the context of its entry and touches nothing else; contexts share nothing,
// so entries may be decoded on several threads at once, one context each.
#pragma once
#include <cstdint>

#include "files/file_io.h"
#include "methods/method_refusal.h"
#include "methods/stream_state.h"
#include "methods/winzip_aes.h"
#include "methods/zip_crypto.h"

namespace ombrex {

// Told of an entry's decoding as it goes; each answer is true to go on and
// false to stop (the routine then ends with Aborted after its final report).
class DecodeObserver {
public:
    // The routine begins to produce the entry's output.
    virtual bool entryBegin() = 0;
    // The share of the entry produced so far, 0 to 100.
    virtual bool progress(int percent) = 0;

protected:
    ~DecodeObserver() = default;
};

// Output kept in memory in place of a file's writes: by a routine running
// ahead of the driver (engine/decode_ahead.h), and by the driver for a file
// that is written later on another thread (engine/output_finisher.h). The
// bytes themselves where `bytes` is given, their count in any case.
struct KeptOutput {
    uint8_t* bytes;     // room for `room` bytes, or null to count them only
    uint64_t room;
    uint64_t size;      // bytes kept (or counted) so far
    bool overflow;      // more came than the room holds
};

// Where an entry's output goes: a file, kept memory, or neither (a test).
struct OutputSink {
    FileHandle file;   // the file being written, or noFile
    KeptOutput* kept;  // or null: the output goes to the file as it comes
};

// Writes a piece of output to the sink. With kept memory the piece goes
// there while it has room and the file gets nothing (bytes only counted go
// to the file as well); the first piece that does not fit marks the
// overflow, and a file then takes what was kept, that piece and everything
// after it. WriteError when a write fails.
ResultCode sinkWrite(OutputSink& sink, const uint8_t* bytes, uint32_t count);

// The value of ProgressBudget::step that marks a stop request.
constexpr uint16_t progressCancel = 65535;

struct ProgressBudget {
    uint16_t step;  // bytes between two percent events, or progressCancel
    DecodeObserver* observer;  // or null: nobody is told
    // Set when the entry's begin has been told already and answered with a
    // stop (a replay that could not go on, see engine/decode_ahead.h): the
    // routine's beginEntryProgress tells nothing, takes the stop and clears it.
    bool beginStopped;
};

// Entries of the lookup tables that inflate and explode build.
constexpr uint32_t maxTableEntries = 65536;

struct DecodeContext {
    StreamState stream;
    EntrySource source;   // the entry's data in the archive
    OutputSink sink;
    ProgressBudget progress;
    ZipKeys keys;         // a traditionally encrypted entry's, once checkPassword has set them
    AesCipher aes;        // an AES entry's, between aesCheckEntry and aesFinish/aesEnd
    const char* password;     // the run's key, or null
    const char* aesPassword;  // the key for AES entries, or null
    MethodRefusal refusal;    // why the last routine refused its entry
    uint32_t* tables;         // tableRoom entries, taken on first use, or null
    uint32_t tableRoom;
};

// A zero-filled context with its read limit set and no file; null when the
// memory is not to be had. freeDecodeContext releases it with its tables and
// keys (null is harmless).
DecodeContext* newDecodeContext();
void freeDecodeContext(DecodeContext* c);

// Makes c ready for an entry whose data of compressedSize bytes begins at
// dataOffset of archive: the source there, an empty sink, the CRC register
// all ones, empty method slots, the flags and sizes.
void prepareDecode(DecodeContext& c, FileHandle archive, uint64_t dataOffset, uint16_t entryFlags,
                   uint64_t compressedSize, uint64_t uncompressedSize);

// Room for the tables of the routine running on c: `entries` entries, at most
// maxTableEntries, not zeroed (a build fills every entry it makes). Null when
// more is asked or the memory is not to be had.
uint32_t* tableStorage(DecodeContext& c, uint32_t entries);

// Notes why c's entry is refused; the routine then returns Skipped.
void noteRefusal(DecodeContext& c, Refusal why, uint64_t declared = 0, uint64_t allowed = 0);

}  // namespace ombrex

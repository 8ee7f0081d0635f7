// What a run tells its caller, and what the caller answers: the begin of each
// entry, its progress, the question about a file that is already there, and
// each entry's outcome with its kind and reason; then the run's own end.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "methods/method_refusal.h"

namespace ombrex {

// Why an entry is skipped.
enum class SkipReason : uint8_t {
    None,
    UnsupportedMethod,   // no routine decodes its method (the refusal says why)
    AesEncryption,       // AES encryption, which no routine decrypts
    Overlaps,            // its data is shared with another entry's
    NoLocalHeader,       // no local header stands where its record points
    LocalDisagrees,      // its local header names another name, method or size
    UnsafeName,          // its name would leave the destination or cannot be a file's
    NameTooLong,         // its name, with the destination, does not fit
    ExistingFileRules,   // hidden, or the file there is kept by the run's options
    KeptExisting,        // the question about the file there was answered Keep
    TheArchive,          // it would overwrite the archive itself
    CannotCreate,        // its output file cannot be created
    FolderInTheWay,      // a folder stands where its file goes
    CannotCreateFolder,  // a folder of its output path cannot be made
    LinkInTheWay,        // a link stands at its file, or leads a folder of it outside
    VolumeLabel,         // a volume label, which is not extracted
    // A symbolic link, whose data is its target:
    LinkLeadsOut,        // its target leads out of the destination (absolute, a drive,
                         // ".." past it, through a link of this run or one outside)
    LinkTargetEmpty,     // its target is empty
    LinkTargetNul,       // its target holds a NUL byte
    LinkTargetTooLong,   // its target is longer than the system or the engine takes
    LinkNotMade,         // the system made no link (systemError says why)
};

// What became of one entry.
enum class OutcomeKind : uint8_t {
    Done,              // extracted (or tested) and checked; its file may still
                       // be written on a worker until the run returns
    Skipped,           // not extracted: the reason says why
    DamagedData,       // its routine found the compressed data invalid, or the
                       // AES authentication code did not match
    ChecksumMismatch,  // decoded whole, but not to the entry's CRC-32
    BadPassword,       // the password check failed; nothing was written
};

struct EntryOutcome {
    OutcomeKind kind = OutcomeKind::Done;
    SkipReason reason = SkipReason::None;  // Skipped
    // Skipped for what the system refused (a file or folder that cannot be
    // made): its error value, Win32 numbering; else 0.
    uint32_t systemError = 0;
    // Skipped as UnsupportedMethod: the method's own reason.
    MethodRefusal refusal{Refusal::None, 0, 0, 0};
};

// The answer to an event: go on, or end the run (Aborted).
enum class Reply : uint8_t { GoOn, Stop };
// The answer to the question about a file that is already there. Replace:
// the file is replaced once the entry is complete and checked. Keep: the entry
// is skipped, unless the observer has removed the file itself.
enum class OverwriteChoice : uint8_t { Replace, Keep, Stop };

// The events of a run, in this order for each entry: [existingFile],
// entryBegin, progress (ending with 100 for an entry that reached its
// routine, also after a failure), entryEnd. A skipped entry or a wrong
// password gets entryBegin and entryEnd alone; damaged data or a checksum
// mismatch gets its entryEnd after the routine's events. Every call is made
// on the thread that called extractEntries.
class ExtractObserver {
public:
    virtual Reply entryBegin(const EntryRecord& entry);
    virtual Reply progress(const EntryRecord& entry, int percent);
    virtual OverwriteChoice existingFile(const EntryRecord& entry);
    virtual Reply entryEnd(const EntryRecord& entry, const EntryOutcome& outcome);

protected:
    ~ExtractObserver() = default;
};

// How a run ended, in the engine's words.
enum class RunEnd : uint8_t {
    Clean,             // every processed entry was extracted (or none was processed)
    Failed,            // a file or memory operation failed: `failure` says which
    EndedEarly,        // the archive ends before an entry's data or records do
    Aborted,           // the observer asked to stop
    // The run went through; the worst outcome of its entries:
    DamagedData,
    ChecksumMismatch,
    BadPassword,
    Skipped,           // `skip` holds the outcome of that entry
};

struct RunResult {
    RunEnd end = RunEnd::Clean;
    // Failed: the code of what failed (NoMemory, ReadError, WriteError,
    // SeekError ...: never a per-entry code, Aborted or EndOfFile); else Ok.
    ResultCode failure = ResultCode::Ok;
    EntryOutcome skip;  // Skipped: the outcome of the skip that decided it
};

}  // namespace ombrex

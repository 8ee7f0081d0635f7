// The extraction driver: walks the catalogue's entries, decides where each one
// goes, runs the routine of its method and reports every outcome.
#include "engine/extract_driver.h"

#include <cstddef>
#include <cstring>

#include "catalogue/catalogue.h"
#include "common/zip_numbers.h"
#include "engine/decode_ahead.h"
#include "engine/existing_file.h"
#include "engine/output_finisher.h"
#include "engine/output_folders.h"
#include "engine/link_entry.h"
#include "engine/folder_stamps.h"
#include "engine/output_names.h"
#include "engine/output_stamp.h"
#include "engine/paths.h"
#include "engine/routine_events.h"
#include "methods/decode_context.h"
#include "methods/method_refusal.h"
#include "methods/method_table.h"
#include "methods/progress.h"
#include "methods/winzip_aes.h"
#include "methods/zip_crypto.h"
#include "platform/crypto.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// The working block of one run: one zero-filled allocation.
struct WorkArea {
    char nameBuffer[pathBufferSize];     // the entry's output name
    char folderBuffer[pathBufferSize];   // scratch for folder paths
    char destinationBuffer[pathBufferSize];
    char outputPath[pathBufferSize];     // the full path of the output file
    char writtenPath[pathBufferSize];    // the file written: outputPath, or a
                                         // new name beside it that replaces it
    OutputFolders folders;                   // the folders being filled, kept open
    uint8_t scratch[localCheckScratchSize];  // for the check of each local header
    char password[passwordSize];             // the run's key
    char aesPassword[aesPasswordSize];       // ... as the AES entries take it
};

// What happened to one entry.
enum class Outcome { Extracted, Skipped, BadPassword, DamagedData, ChecksumMismatch, RunEnds };

// The state of the run in progress.
struct Run {
    const Archive* archive;
    WorkArea* work;
    const ExtractOptions& options;
    ExtractObserver* observer;     // null: nobody is told, nothing is asked
    DecodeContext* ctx;            // the context of every entry of the run, in turn
    RoutineEvents events;          // the routines' events, for the observer
    bool destinationFits;          // the prepared destination left room for a name
    ResultCode ending;             // the run-ending code once Outcome::RunEnds is given
    EntryOutcome outcome;          // the current entry's, with the reason of a skip
    const EntryRecord* entry;      // the entry being worked on
    bool folder;                   // it is a folder entry
    bool replacing;                // the entry is written beside a file it replaces
    uint64_t dataOffset;           // where the entry's data begins in the archive
    bool begun;                    // its EntryBegin has been sent
    const platform::FileIdentity* archiveIdentity;  // the open archive's, or null: not known
    MadeLinks* links = nullptr;    // the links the run has made
    FolderStamps folders = {};     // the folders to stamp at the end of the run
};

// Whether name is made of "." components only: the destination itself.
bool onlyThisFolder(const char* name) {
    bool dot = false;
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '/') continue;
        bool alone = (p == name || p[-1] == '\\' || p[-1] == '/') && (p[1] == 0 || p[1] == '\\' || p[1] == '/');
        if (*p != '.' || !alone) return false;
        dot = true;
    }
    return dot;
}

// Skipped, with the reason that its outcome carries.
Outcome skip(Run& run, SkipReason reason) {
    run.outcome.reason = reason;
    return Outcome::Skipped;
}

// Skipped for what the system refused, with its error value.
Outcome skipRefused(Run& run, SkipReason reason) {
    run.outcome.systemError = platform::lastError();
    return skip(run, reason);
}

// Skipped because no routine decodes the method, with the method's reason.
Outcome skipRefusedMethod(Run& run) {
    run.outcome.refusal = run.ctx->refusal;
    return skip(run, SkipReason::UnsupportedMethod);
}

bool stops(Reply reply) { return reply == Reply::Stop; }

// Makes the folder path of an output, unless what stands of it already leads
// out of the destination through a link. makeFolders leaves some failures
// (no permission, a file in the way) to the file's creation: the entry is
// told here that its folder is missing, and why. The slow way, by path.
Outcome makeOutputFolders(Run& run, const char* folder) {
    if (!existingPartStaysInside(folder, run.work->destinationBuffer)) return skip(run, SkipReason::LinkInTheWay);
    if (!makeFolders(folder)) return skipRefused(run, SkipReason::CannotCreateFolder);
    uint32_t error = platform::lastError();
    uint32_t attributes = 0;
    if (!findFileTime(folder, nullptr, nullptr, &attributes) || !(attributes & dosAttribute::folder)) {
        run.outcome.systemError = error;
        return skip(run, SkipReason::CannotCreateFolder);
    }
    return Outcome::Extracted;
}

// The folder of the first length bytes of the output name, made where
// missing when make is set, into *folder; folderBuffer then holds its whole
// path. Through the folders the run keeps open where it can; where a link, a
// file or a failure stands on the way, by path, with the checks of a link
// that leads out.
Outcome outputFolderOf(Run& run, uint32_t length, bool make, platform::Folder* folder) {
    WorkArea& w = *run.work;
    if (length > 0) {
        size_t d = std::strlen(w.destinationBuffer);
        std::memcpy(w.folderBuffer, w.destinationBuffer, d);
        std::memcpy(w.folderBuffer + d, w.nameBuffer, length);
        w.folderBuffer[d + length] = 0;
    } else {
        // The destination, without the closing '\' that a root keeps.
        splitPath(w.outputPath, w.folderBuffer, nullptr);
    }
    if (outputFolder(w.folders, w.nameBuffer, length, w.folderBuffer, make, folder) == FolderFound::Open)
        return Outcome::Extracted;
    size_t n = std::strlen(w.folderBuffer);
    if (make && n > 0 && w.folderBuffer[n - 1] != ':') {
        Outcome made = makeOutputFolders(run, w.folderBuffer);
        if (made != Outcome::Extracted) return made;
    }
    if (!staysInside(w.folderBuffer, w.destinationBuffer)) return skip(run, SkipReason::LinkInTheWay);
    *folder = passingFolder(w.folders, w.folderBuffer);
    if (*folder == platform::noFolder) return skipRefused(run, SkipReason::CannotCreate);
    return Outcome::Extracted;
}

// The bytes of the output name before its last component.
uint32_t folderPartLength(const char* name) {
    uint32_t last = 0;
    for (uint32_t i = 0; name[i]; ++i)
        if (name[i] == '\\') last = i;
    return last;
}

SkipReason reasonOf(EntryProblem problem) {
    switch (problem) {
        case EntryProblem::Overlaps: return SkipReason::Overlaps;
        case EntryProblem::NoLocalHeader: return SkipReason::NoLocalHeader;
        case EntryProblem::LocalDisagrees: return SkipReason::LocalDisagrees;
        case EntryProblem::UnsafeUtf8Name: return SkipReason::UnsafeName;
        default: return SkipReason::None;
    }
}

// The password check of an encrypted entry of any kind: crc holds the stored
// CRC-32 while it runs.
Outcome passwordCheck(Run& run) {
    const EntryRecord& e = *run.entry;
    uint16_t flags = e.flags;
    if (!(flags & zipFlag::encrypted)) return Outcome::Extracted;
    // With the sizes and CRC after the data, the writer knew no CRC when it
    // wrote the encryption header: its check byte is the high byte of the
    // entry's DOS time.
    DecodeContext& c = *run.ctx;
    c.stream.crc = (flags & zipFlag::dataDescriptor) ? uint32_t(e.modTime) << 16 : e.crc32;
    ResultCode rc = isAesEntry(*run.entry) ? aesCheckEntry(c, run.entry->aesStrength) : checkPassword(c);
    if (rc == ResultCode::Ok) return Outcome::Extracted;
    if (rc == ResultCode::BadPassword) return Outcome::BadPassword;
    // Data too short for the salt, verifier and code of its key size.
    if (rc == ResultCode::Skipped) return skip(run, SkipReason::AesEncryption);
    run.ending = rc;
    return Outcome::RunEnds;
}

// Tells the observer that the entry is done; true when it asks to stop.
bool entryDone(Run& run) {
    return run.observer && stops(run.observer->entryEnd(*run.entry, EntryOutcome{}));
}

// EntryBegin, 100 percent and EntryDone of an entry without data.
Outcome reportWithoutData(Run& run) {
    beginEntryProgress(*run.ctx);
    if (reportProgress(*run.ctx, 0) == progressCancel || entryDone(run)) {
        run.ending = ResultCode::Aborted;
        return Outcome::RunEnds;
    }
    return Outcome::Extracted;
}

Outcome folderEntry(Run& run) {
    WorkArea& w = *run.work;
    // A folder that names the destination itself has nothing to make.
    if (!run.options.testOnly && run.options.storedFolders && w.nameBuffer[0]) {
        uint32_t length = uint32_t(std::strlen(w.nameBuffer));
        while (length > 0 && w.nameBuffer[length - 1] == '\\') --length;
        platform::Folder folder = platform::noFolder;
        Outcome made = outputFolderOf(run, length, true, &folder);
        if (made != Outcome::Extracted) return made;
        noteFolderStamp(&run.folders, w.folderBuffer, *run.entry);
    }
    Outcome o = passwordCheck(run);
    if (o != Outcome::Extracted) return o;
    return reportWithoutData(run);
}

Outcome volumeLabelEntry(Run& run) {
    Outcome o = passwordCheck(run);
    if (o != Outcome::Extracted) return o;
    if (!run.options.testOnly) return skip(run, SkipReason::VolumeLabel);
    return reportWithoutData(run);
}

// The question for an existing file: the observer answers Replace, or Keep
// having removed the file itself, or Keep. Without an observer it is kept.
Outcome askOverwrite(Run& run) {
    OverwriteChoice answer = run.observer ? run.observer->existingFile(*run.entry) : OverwriteChoice::Keep;
    if (answer == OverwriteChoice::Replace) return Outcome::Extracted;
    if (answer == OverwriteChoice::Stop) {
        run.ending = ResultCode::Aborted;
        return Outcome::RunEnds;
    }
    return outputPathTaken(run.work->outputPath) ? skip(run, SkipReason::KeptExisting) : Outcome::Extracted;
}

// Makes the stored folders of the output path and creates the output file,
// new in its folder. Where something stands there already, the entry is
// written under a new name beside it, which takes its place once complete
// and checked.
Outcome createOutput(Run& run) {
    WorkArea& w = *run.work;
    OutputSink& sink = run.ctx->sink;
    uint32_t length = run.options.storedFolders ? folderPartLength(w.nameBuffer) : 0;
    platform::Folder folder = platform::noFolder;
    // A folder that cannot be made stops this entry, not the run.
    Outcome o = outputFolderOf(run, length, run.options.storedFolders, &folder);
    if (o != Outcome::Extracted) return o;
    const char* name = w.nameBuffer + (length ? length + 1 : 0);
    // The entry's attributes come with its times once the data is checked.
    uint8_t attributes = 0;
    run.replacing = false;
    std::memcpy(w.writtenPath, w.outputPath, std::strlen(w.outputPath) + 1);
    // The new file's creation tells whether anything stands there: it never
    // follows a link, and refuses whatever it finds.
    if (fileCreateIn(&sink.file, folder, name, w.writtenPath, attributes) == ResultCode::Ok) return Outcome::Extracted;
    sink.file = noFile;
    uint32_t error = platform::lastError();
    uint32_t taken = 0;
    bool found = findFileTime(w.outputPath, nullptr, nullptr, &taken) != 0;
    if (!found && !isLinkPath(w.outputPath)) {
        run.outcome.systemError = error;
        return skip(run, SkipReason::CannotCreate);
    }
    if (isTheArchive(*run.archive, w.outputPath, run.archiveIdentity)) return skip(run, SkipReason::TheArchive);
    // Never a write through a link at the file.
    if (isLinkPath(w.outputPath)) return skip(run, SkipReason::LinkInTheWay);
    // What stands there may be a file of this run still in the finisher's
    // hands: it is replaced once every file before it is finished.
    if ((run.ending = finisherWait()) != ResultCode::Ok) return Outcome::RunEnds;
    // What cannot be replaced (a folder, a read-only file, a file held open)
    // is known before anything is decoded.
    if (taken & dosAttribute::folder) return skip(run, SkipReason::FolderInTheWay);
    if (!fileReplaceable(w.outputPath)) return skipRefused(run, SkipReason::CannotCreate);
    run.replacing = true;
    ResultCode rc = ResultCode::CreateError;
    for (int attempt = 0; attempt < 16 && rc != ResultCode::Ok; ++attempt) {
        char replacement[32];
        replacementName(replacement);
        joinPath(w.writtenPath, w.folderBuffer, replacement);
        size_t written = std::strlen(w.writtenPath);
        if (written + 1 > size_t(maxPathBytes) || textChars(w.writtenPath, written) + 1 > size_t(maxPathChars)) break;
        rc = fileCreateIn(&sink.file, folder, replacement, w.writtenPath, attributes);
    }
    if (rc != ResultCode::Ok) {
        sink.file = noFile;
        return skipRefused(run, SkipReason::CannotCreate);
    }
    return Outcome::Extracted;
}

// Runs the entry's routine into the open output file and checks the CRC-32.
// A new file that passes goes to the finisher, to be written, dated and
// closed on a worker; any other is finished here, and a failed file deleted.
Outcome decodeEntry(Run& run) {
    WorkArea& w = *run.work;
    const EntryRecord& e = *run.entry;
    DecodeContext& c = *run.ctx;
    StreamState& s = c.stream;
    s.crc = 0xFFFFFFFF;
    for (void*& slot : s.methodSlots) slot = nullptr;
    const bool testOnly = run.options.testOnly;
    // An AES entry names its real method in its 0x9901 field; its
    // authentication code is checked after the data, and AE-2 keeps no CRC-32.
    bool aes = aesActive(c.aes);
    ResultCode rc = ResultCode::Ok;
    OutputJob* job = testOnly || run.replacing ? nullptr : finisherTake(e, c.sink.file, w.writtenPath);
    if (job) c.sink.kept = finisherOutput(job);
    // A file finished on a worker that failed ends the run before this one.
    else if (!testOnly) rc = finisherFailure();
    if (rc == ResultCode::Ok && !aheadReplay(c, run.entry, &rc)) rc = runMethod(c, aes ? e.aesMethod : e.method);
    c.sink.kept = nullptr;
    if (rc == ResultCode::Ok && aes) rc = aesFinish(c);
    bool crcKept = !(aes && e.aesVersion == 2);
    // The routine's CrcError is its verdict on the data; a clean decoding
    // to another CRC-32 is a mismatch.
    const bool crcDiffers = crcKept && (s.crc ^ 0xFFFFFFFF) != e.crc32;
    if (job && rc == ResultCode::Ok && !crcDiffers) {
        finisherHand(job);
    } else {
        if (job) finisherDrop(job);
        // Only a checked file takes the entry's times, attributes and mode.
        ResultCode closed = closeOutput(c.sink.file, e, rc == ResultCode::Ok && !crcDiffers);
        if (rc == ResultCode::Ok) rc = closed;
    }
    c.sink.file = noFile;
    bool mismatch = rc == ResultCode::Ok && crcDiffers;
    if (mismatch) rc = ResultCode::CrcError;
    if (rc == ResultCode::Ok && !testOnly && run.replacing && fileReplace(w.writtenPath, w.outputPath) != ResultCode::Ok) {
        // The file there stays as it was; the entry has been announced.
        Outcome refused = skipRefused(run, SkipReason::CannotCreate);
        ignore(fileDelete(w.writtenPath));
        run.begun = true;
        return refused;
    }
    if (rc != ResultCode::Ok) {
        // What was written goes, never a file that was there before.
        if (!testOnly) ignore(fileDelete(w.writtenPath));
        if (rc == ResultCode::Skipped) return skipRefusedMethod(run);
        if (rc == ResultCode::CrcError) return mismatch ? Outcome::ChecksumMismatch : Outcome::DamagedData;
        run.ending = rc;
        return Outcome::RunEnds;
    }
    if (entryDone(run)) {
        run.ending = ResultCode::Aborted;
        return Outcome::RunEnds;
    }
    return Outcome::Extracted;
}

// A symbolic link, made in place of the output file once its folders are
// there (engine/link_entry.h).
Outcome linkEntry(Run& run) {
    WorkArea& w = *run.work;
    platform::Folder folder = platform::noFolder;
    bool stored = run.options.storedFolders;
    Outcome o = outputFolderOf(run, stored ? folderPartLength(w.nameBuffer) : 0, stored, &folder);
    if (o != Outcome::Extracted) return o;
    // Made or renamed into its place, it would take the archive's name.
    if (isTheArchive(*run.archive, w.outputPath, run.archiveIdentity)) return skip(run, SkipReason::TheArchive);
    LinkPlace place{run.archive, run.entry, w.outputPath, w.nameBuffer, w.destinationBuffer, &run.links};
    LinkResult made = placeLink(*run.ctx, place, &run.outcome, &run.ending);
    // Every result but a failure follows the routine's events.
    run.begun = true;
    switch (made) {
        case LinkResult::Made:
            if (!entryDone(run)) return Outcome::Extracted;
            run.ending = ResultCode::Aborted;
            return Outcome::RunEnds;
        case LinkResult::DamagedData: return Outcome::DamagedData;
        case LinkResult::ChecksumMismatch: return Outcome::ChecksumMismatch;
        case LinkResult::Failed: return Outcome::RunEnds;
        default: return Outcome::Skipped;
    }
}

Outcome regularEntry(Run& run) {
    WorkArea& w = *run.work;
    StreamState& s = run.ctx->stream;

    bool mayExist = true;
    ExistingFileDecision decision = decideExistingFile(run.options, *run.entry, w.outputPath, &mayExist);
    // A file found there may be one of this run that a worker is finishing:
    // the decision looks at it again once it is finished.
    if (mayExist && !run.options.testOnly && run.options.existing != ExistingFiles::Replace) {
        if ((run.ending = finisherWait()) != ResultCode::Ok) return Outcome::RunEnds;
        decision = decideExistingFile(run.options, *run.entry, w.outputPath, &mayExist);
    }
    if (decision == ExistingFileDecision::Skip) return skip(run, SkipReason::ExistingFileRules);
    // The archive itself is neither asked about nor replaced. A path where
    // nothing stands cannot be it; where no look was made, a plain entry
    // learns it when its file's creation fails, as it does where anything
    // stands (an encrypted one is told before its key is checked).
    bool plain = !(run.entry->flags & zipFlag::encrypted) && run.entry->method != aesMethod;
    bool unlooked = run.options.existing == ExistingFiles::Replace;
    if (!run.options.testOnly && mayExist && !(unlooked && plain) &&
        isTheArchive(*run.archive, w.outputPath, run.archiveIdentity))
        return skip(run, SkipReason::TheArchive);
    // A link's target is held in memory while it is judged; a test decodes
    // it as any entry.
    const bool link = run.entry->isSymlink() && !run.options.testOnly;
    if (link && run.entry->uncompressedSize > linkTargetMost) return skip(run, SkipReason::LinkTargetTooLong);

    s.entryFlags = run.entry->flags;
    // An AES entry without a valid 0x9901 field, or on a system without AES,
    // is skipped for its encryption: it is never a wrong password.
    bool aes = isAesEntry(*run.entry);
    if (run.entry->method == aesMethod && (!aes || !platform::cryptoAvailable()))
        return skip(run, SkipReason::AesEncryption);
    const uint16_t method = aes ? run.entry->aesMethod : run.entry->method;
    if ((s.entryFlags & zipFlag::encrypted) && !hasRoutine(method)) {
        // No routine is asked: the reason is noted here.
        run.outcome.refusal = MethodRefusal{Refusal::NoRoutine, method, 0, 0};
        return skip(run, SkipReason::UnsupportedMethod);
    }
    // The key is checked before the question: a user who lets an existing
    // file go must get the entry in its place.
    Outcome o = passwordCheck(run);
    if (o != Outcome::Extracted) return o;
    if (decision == ExistingFileDecision::Ask) {
        o = askOverwrite(run);
        if (o != Outcome::Extracted) return o;
    }

    run.ctx->sink.file = noFile;
    if (link) return linkEntry(run);
    if (!run.options.testOnly) {
        o = createOutput(run);
        if (o != Outcome::Extracted) return o;
    }
    return decodeEntry(run);
}

// Checks the entry's local header and seeks to its data, and forms its output
// path. Skipped for an entry whose records disagree, and for a name that is
// cut, unsafe or too long for the buffers.
Outcome prepareEntry(Run& run, EntryRecord* entry) {
    WorkArea& w = *run.work;
    run.events.entry = entry;
    // The sizes serve the progress step of every event of the entry.
    DecodeContext& c = *run.ctx;
    prepareDecode(c, run.archive->file, 0, entry->flags, entry->compressedSize, entry->uncompressedSize);
    if (entry->problem != EntryProblem::None) return skip(run, reasonOf(entry->problem));

    uint64_t dataOffset = 0;
    EntryProblem problem = EntryProblem::None;
    ResultCode rc = ResultCode::Ok;
    if (!aheadLocalHeader(entry, &dataOffset, &problem, &entry->times))
        rc = catalogueLocalHeader(*run.archive, entry, w.scratch, &dataOffset, &problem, &entry->times);
    c.source.start = dataOffset;
    run.dataOffset = dataOffset;
    if (rc != ResultCode::Ok) {
        run.ending = rc;
        return Outcome::RunEnds;
    }
    if (problem != EntryProblem::None) return skip(run, reasonOf(problem));

    if (run.options.testOnly) return Outcome::Extracted;
    // Nothing is written under a shortened name.
    if (entry->nameCut) return skip(run, SkipReason::NameTooLong);
    const char* name = entry->name;
    bool stored = run.options.storedFolders;
    // A name longer than the system takes, whole or in one component.
    if (!run.destinationFits ||
        !formOutputName(w.outputPath, w.nameBuffer, w.destinationBuffer, name, stored) ||
        !componentsFit(w.nameBuffer, std::strlen(w.nameBuffer)))
        return skip(run, SkipReason::NameTooLong);
    // A folder that names the destination itself is done with nothing made.
    if (run.folder && onlyThisFolder(name)) return Outcome::Extracted;
    if (!acceptableOutputName(w.nameBuffer, stored, run.folder)) return skip(run, SkipReason::UnsafeName);
    return Outcome::Extracted;
}

Outcome processEntry(Run& run, EntryRecord* entry) {
    run.outcome = EntryOutcome{};
    run.begun = false;
    run.entry = entry;
    run.folder = entry->isFolder() || onlyThisFolder(entry->name);
    Outcome o = prepareEntry(run, entry);
    if (o != Outcome::Extracted) return o;
    // Nothing is written through a link of this run: a link entry at a
    // link's own name replaces that link, any other entry is skipped.
    if (!run.options.testOnly && throughMadeLink(run.links, run.work->nameBuffer, !entry->isSymlink()))
        return skip(run, SkipReason::LinkInTheWay);
    uint8_t kind = uint8_t(entry->externalAttributes);
    if (run.folder) o = folderEntry(run);
    else if (kind & dosAttribute::volumeLabel) o = volumeLabelEntry(run);
    else o = regularEntry(run);
    aesEnd(run.ctx->aes);  // keys accepted for an entry that ended early
    return o;
}

// Sends the events of an outcome other than success. False when the observer
// asked to stop.
bool reportOutcome(Run& run, Outcome o) {
    EntryOutcome& outcome = run.outcome;
    switch (o) {
        case Outcome::BadPassword: outcome.kind = OutcomeKind::BadPassword; break;
        case Outcome::Skipped: outcome.kind = OutcomeKind::Skipped; break;
        case Outcome::DamagedData: outcome.kind = OutcomeKind::DamagedData; break;
        case Outcome::ChecksumMismatch: outcome.kind = OutcomeKind::ChecksumMismatch; break;
        default: return true;
    }
    if (outcome.kind != OutcomeKind::Skipped) outcome.reason = SkipReason::None;
    if (outcome.reason != SkipReason::UnsupportedMethod) outcome.refusal = MethodRefusal{Refusal::None, 0, 0, 0};
    // The routine has sent EntryBegin and its percent events for a failed
    // decoding, and for a checked file that cannot take the place of the one
    // there; the other outcomes begin here.
    bool decoded = o == Outcome::DamagedData || o == Outcome::ChecksumMismatch;
    if (!decoded && !run.begun) beginEntryProgress(*run.ctx);
    if (run.observer && stops(run.observer->entryEnd(*run.entry, outcome))) return false;
    return decoded || run.ctx->progress.step != progressCancel;
}

// Whether outcome a is more severe than b: a failed decoding over a wrong
// password over a skip, so that a damaged file never hides behind a warning.
// Of two as severe, the first stays.
bool worseThan(const EntryOutcome& a, const EntryOutcome& b) {
    auto rank = [](OutcomeKind k) {
        return k == OutcomeKind::DamagedData || k == OutcomeKind::ChecksumMismatch ? 3
               : k == OutcomeKind::BadPassword                                     ? 2
               : k == OutcomeKind::Skipped                                         ? 1
                                                                                   : 0;
    };
    return rank(a.kind) > rank(b.kind);
}

// The run's end for what stopped it, or for its worst entry.
RunResult runResult(ResultCode ending, const EntryOutcome& worst) {
    RunResult r;
    if (ending == ResultCode::Aborted) {
        r.end = RunEnd::Aborted;
    } else if (ending == ResultCode::EndOfFile) {
        r.end = RunEnd::EndedEarly;
    } else if (ending != ResultCode::Ok) {
        r.end = RunEnd::Failed;
        r.failure = ending;
    } else {
        switch (worst.kind) {
            case OutcomeKind::Done: r.end = RunEnd::Clean; break;
            case OutcomeKind::Skipped:
                r.end = RunEnd::Skipped;
                r.skip = worst;
                break;
            case OutcomeKind::DamagedData: r.end = RunEnd::DamagedData; break;
            case OutcomeKind::ChecksumMismatch: r.end = RunEnd::ChecksumMismatch; break;
            case OutcomeKind::BadPassword: r.end = RunEnd::BadPassword; break;
        }
    }
    return r;
}

void copyKey(char* out, int size, const char* key) {
    out[0] = 0;
    if (!key) return;
    int n = 0;
    for (; n < size - 1 && key[n]; ++n) out[n] = key[n];
    out[n] = 0;
}

}  // namespace

Reply ExtractObserver::entryBegin(const EntryRecord&) { return Reply::GoOn; }
Reply ExtractObserver::progress(const EntryRecord&, int) { return Reply::GoOn; }
OverwriteChoice ExtractObserver::existingFile(const EntryRecord&) { return OverwriteChoice::Keep; }
Reply ExtractObserver::entryEnd(const EntryRecord&, const EntryOutcome&) { return Reply::GoOn; }

RunResult extractEntries(const Archive& archive, const ExtractOptions& options, ExtractObserver* observer) {
    auto* work = static_cast<WorkArea*>(platform::allocZeroed(sizeof(WorkArea)));
    DecodeContext* ctx = work ? newDecodeContext() : nullptr;
    if (!ctx) {
        platform::freeMemory(work);
        return runResult(ResultCode::NoMemory, EntryOutcome{});
    }
    copyKey(work->password, passwordSize, options.password);
    copyKey(work->aesPassword, aesPasswordSize, options.aesPassword ? options.aesPassword : options.password);
    Run run{&archive, work, options, observer, ctx, RoutineEvents(observer),
            prepareDestination(work->destinationBuffer, options.destination), ResultCode::Ok, EntryOutcome{},
            nullptr, false, false, 0, false, nullptr};
    // The archive is the same file throughout the run: told once.
    platform::FileIdentity archiveIdentity{};
    if (platform::handleIdentity(archive.file, &archiveIdentity)) run.archiveIdentity = &archiveIdentity;
    ctx->password = work->password;
    ctx->aesPassword = work->aesPassword;
    ctx->progress.observer = &run.events;
    // A routine that reports before it announces its entry starts from a step
    // of its own, never from a stop.
    ctx->progress.step = 1000;

    if (!options.testOnly) outputFoldersBegin(work->folders, work->destinationBuffer);
    EntryOutcome worst;
    EntryRecord* entry = archive.head;
    aheadBegin(archive, options.testOnly, options.allEntries);
    for (uint32_t index = 0; entry; entry = entry->next, ++index) {
        if (!options.allEntries && entry->selected == 0) continue;
        // A file that failed on a worker ends the run where it would have
        // ended in turn.
        if ((run.ending = finisherFailure()) != ResultCode::Ok) break;
        aheadLook(entry, index);
        Outcome o = processEntry(run, entry);
        if (o == Outcome::RunEnds) break;
        if (o == Outcome::Extracted) continue;
        bool going = reportOutcome(run, o);
        if (worseThan(run.outcome, worst)) worst = run.outcome;
        if (!going) {
            run.ending = ResultCode::Aborted;
            break;
        }
    }

    // Every file finished; one that failed outweighs whatever came after it.
    if (ResultCode late = finisherEnd(); late != ResultCode::Ok) run.ending = late;
    aheadEnd();
    if (!options.testOnly) outputFoldersEnd(work->folders);
    // Also after a stop: the folders made and whose entries came.
    applyFolderStamps(&run.folders);
    freeMadeLinks(run.links);
    freeDecodeContext(ctx);
    platform::freeMemory(work);
    return runResult(run.ending, worst);
}

}  // namespace ombrex

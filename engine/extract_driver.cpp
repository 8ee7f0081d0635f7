// The extraction driver: walks the catalogue's entries, decides where each one
// goes, runs the routine of its method and reports every outcome.
#include "engine/extract_driver.h"

#include <cstddef>
#include <cstring>

#include "catalogue/catalogue.h"
#include "engine/existing_file.h"
#include "engine/output_names.h"
#include "engine/paths.h"
#include "methods/method_table.h"
#include "methods/stream_state.h"
#include "methods/zip_crypto.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// The working block of one run: one zero-filled allocation.
struct WorkArea {
    uint8_t headerCopy[headerCopySize];  // header image, name, terminator
    char nameBuffer[pathBufferSize];     // the entry's output name
    char folderBuffer[pathBufferSize];   // scratch for folder paths
    char destinationBuffer[pathBufferSize];
    char outputPath[pathBufferSize];     // the full path of the output file
};

// What happened to one entry.
enum class Outcome { Extracted, Skipped, BadPassword, CrcError, RunEnds };

// The state of the run in progress.
struct Run {
    WorkArea* work;
    uint32_t flags;
    bool destinationFits;  // the prepared destination left room for a name
    ResultCode ending;     // the run-ending code once Outcome::RunEnds is given
};

bool has(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

// The password check of an encrypted entry of any kind: crc holds the stored
// CRC-32 while it runs.
Outcome passwordCheck(Run& run, const uint8_t* header) {
    if (!(get16(header + hdr::flags) & 1)) return Outcome::Extracted;
    streamState.crc = get32(header + hdr::crc32);
    ResultCode rc = checkPassword();
    if (rc == ResultCode::Ok) return Outcome::Extracted;
    if (rc == ResultCode::BadPassword) return Outcome::BadPassword;
    run.ending = rc;
    return Outcome::RunEnds;
}

// EntryBegin, 100 percent and EntryDone of an entry without data.
Outcome reportWithoutData(Run& run) {
    beginEntryProgress();
    if (reportProgress(0) == progressCancel || sendEvent(event::EntryDone, event::EntryDone) != 0) {
        run.ending = ResultCode::Aborted;
        return Outcome::RunEnds;
    }
    return Outcome::Extracted;
}

Outcome folderEntry(Run& run) {
    WorkArea& w = *run.work;
    if (!has(run.flags, ExtractFlags::TestOnly) && has(run.flags, ExtractFlags::UseStoredFolders)) {
        char closed[splitPartSize + 1];
        joinPath(closed, w.outputPath, "");
        splitPath(closed, w.folderBuffer, nullptr);
        if (!makeFolders(w.folderBuffer)) {
            run.ending = ResultCode::BadPathname;
            return Outcome::RunEnds;
        }
    }
    Outcome o = passwordCheck(run, w.headerCopy);
    if (o != Outcome::Extracted) return o;
    return reportWithoutData(run);
}

Outcome volumeLabelEntry(Run& run) {
    Outcome o = passwordCheck(run, run.work->headerCopy);
    if (o != Outcome::Extracted) return o;
    if (!has(run.flags, ExtractFlags::TestOnly)) return Outcome::Skipped;
    return reportWithoutData(run);
}

// The question for an existing file. The callback removes the file when it
// may be replaced.
Outcome askOverwrite(Run& run) {
    if (sendEvent(event::AskOverwrite, 0) != 0) {
        run.ending = ResultCode::Aborted;
        return Outcome::RunEnds;
    }
    return outputPathTaken(run.work->outputPath) ? Outcome::Skipped : Outcome::Extracted;
}

// Makes the stored folders of the output path and creates the output file.
Outcome createOutput(Run& run) {
    WorkArea& w = *run.work;
    StreamState& s = streamState;
    if (has(run.flags, ExtractFlags::UseStoredFolders)) {
        splitPath(w.outputPath, w.folderBuffer, nullptr);
        size_t n = std::strlen(w.folderBuffer);
        if (n > 0 && w.folderBuffer[n - 1] != ':' && !makeFolders(w.folderBuffer)) {
            run.ending = ResultCode::BadPathname;
            return Outcome::RunEnds;
        }
    }
    if (isTheArchive(w.outputPath)) return Outcome::Skipped;
    uint8_t attributes = uint8_t(get32(w.headerCopy + hdr::externalAttributes));
    if (fileCreate(&s.outputFile, w.outputPath, attributes) != ResultCode::Ok) {
        s.outputFile = noFile;
        return Outcome::Skipped;
    }
    return Outcome::Extracted;
}

// Runs the entry's routine into the open output file, closes it and checks
// the CRC-32; a failed file is deleted.
Outcome decodeEntry(Run& run) {
    WorkArea& w = *run.work;
    const uint8_t* header = w.headerCopy;
    StreamState& s = streamState;
    s.crc = 0xFFFFFFFF;
    for (void*& slot : s.methodSlots) slot = nullptr;
    ResultCode rc = runMethod(get16(header + hdr::method));
    if (rc == ResultCode::Ok) {
        // The entry's own time as the file's last-write time. An entry whose
        // date has no file-time form keeps the time of writing.
        ignore(fileSetTime(s.outputFile, get16(header + hdr::modDate),
                           get16(header + hdr::modTime)));
    }
    ResultCode closed = fileClose(s.outputFile);
    s.outputFile = noFile;
    if (rc == ResultCode::Ok) rc = closed;
    if (rc == ResultCode::Ok && (s.crc ^ 0xFFFFFFFF) != get32(header + hdr::crc32))
        rc = ResultCode::CrcError;
    if (rc != ResultCode::Ok) {
        if (!has(run.flags, ExtractFlags::TestOnly)) ignore(fileDelete(w.outputPath));
        if (rc == ResultCode::Skipped) return Outcome::Skipped;  // the method has no routine
        if (rc == ResultCode::CrcError) return Outcome::CrcError;
        run.ending = rc;
        return Outcome::RunEnds;
    }
    if (sendEvent(event::EntryDone, event::EntryDone) != 0) {
        run.ending = ResultCode::Aborted;
        return Outcome::RunEnds;
    }
    return Outcome::Extracted;
}

Outcome regularEntry(Run& run) {
    WorkArea& w = *run.work;
    const uint8_t* header = w.headerCopy;
    StreamState& s = streamState;

    ExistingFileDecision decision = decideExistingFile(run.flags, header, w.outputPath);
    if (decision == ExistingFileDecision::Skip) return Outcome::Skipped;

    s.uncompressedSize = get32(header + hdr::uncompressedSize);
    s.compressedSize = get32(header + hdr::compressedSize);
    s.entryFlags = get16(header + hdr::flags);
    // The key is checked before the question: a user who lets an existing
    // file go must get the entry in its place.
    Outcome o = passwordCheck(run, header);
    if (o != Outcome::Extracted) return o;
    if (decision == ExistingFileDecision::Ask) {
        o = askOverwrite(run);
        if (o != Outcome::Extracted) return o;
    }

    s.outputFile = noFile;
    if (!has(run.flags, ExtractFlags::TestOnly)) {
        o = createOutput(run);
        if (o != Outcome::Extracted) return o;
    }
    return decodeEntry(run);
}

// Seeks to the entry's data, copies its header and name, and forms its output
// path. Skipped for a name that is cut, unsafe or too long for the buffers.
Outcome prepareEntry(Run& run, EntryRecord* entry) {
    WorkArea& w = *run.work;
    FileHandle archive = streamState.archiveFile;
    ResultCode rc = fileSeek(archive, int32_t(entry->localHeaderOffset()), FILE_BEGIN_ORIGIN, nullptr);
    uint8_t local[localHdr::size];
    uint32_t got = 0;
    if (rc == ResultCode::Ok) rc = fileRead(archive, local, sizeof local, &got);
    if (rc == ResultCode::Ok && got != sizeof local) rc = ResultCode::EndOfFile;
    if (rc == ResultCode::Ok)
        rc = fileSeek(archive, int32_t(get16(local + localHdr::nameLength)) + get16(local + localHdr::extraLength), FILE_CURRENT_ORIGIN,
                      nullptr);
    if (rc != ResultCode::Ok) {
        run.ending = rc;
        return Outcome::RunEnds;
    }

    size_t nameLength = entry->nameLength();
    if (nameLength > size_t(maxPathChars)) nameLength = maxPathChars;
    std::memcpy(w.headerCopy, entry->header, hdr::size);
    std::memcpy(w.headerCopy + hdr::size, entry->name, nameLength);
    w.headerCopy[hdr::size + nameLength] = 0;
    currentHeader = w.headerCopy;
    catalogueSetCurrent(entry);
    // The sizes serve the progress step of every event of the entry.
    streamState.uncompressedSize = entry->uncompressedSize();
    streamState.compressedSize = entry->compressedSize();

    if (has(run.flags, ExtractFlags::TestOnly)) return Outcome::Extracted;
    // Nothing is written under a shortened name.
    if (entry->nameCut) return Outcome::Skipped;
    const char* name = reinterpret_cast<const char*>(w.headerCopy + hdr::size);
    bool stored = has(run.flags, ExtractFlags::UseStoredFolders);
    if (!run.destinationFits ||
        !formOutputName(w.outputPath, w.nameBuffer, w.destinationBuffer, name, stored))
        return Outcome::Skipped;
    bool folder = (get32(w.headerCopy + hdr::externalAttributes) & 0x18) == 0x10;
    if (!acceptableOutputName(w.nameBuffer, stored, folder)) return Outcome::Skipped;
    return Outcome::Extracted;
}

Outcome processEntry(Run& run, EntryRecord* entry) {
    Outcome o = prepareEntry(run, entry);
    if (o != Outcome::Extracted) return o;
    uint8_t kind = uint8_t(get32(run.work->headerCopy + hdr::externalAttributes));
    if (kind & 0x08) return volumeLabelEntry(run);
    if (kind & 0x10) return folderEntry(run);
    return regularEntry(run);
}

// Sends the events of an outcome other than success. False when the callback
// asked to stop.
bool reportOutcome(Outcome o) {
    switch (o) {
        case Outcome::BadPassword:
            beginEntryProgress();
            if (sendEvent(event::EntryBadPassword, event::EntryBadPassword) != 0) return false;
            break;
        case Outcome::Skipped:
            beginEntryProgress();
            if (sendEvent(event::EntrySkipped, event::EntrySkipped) != 0) return false;
            break;
        case Outcome::CrcError:
            // The routine has sent EntryBegin and its percent events.
            return sendEvent(event::EntryCrcFailed, event::EntryCrcFailed) == 0;
        default:
            return true;
    }
    return progressStep != progressCancel;
}

ResultCode outcomeCode(Outcome o) {
    switch (o) {
        case Outcome::Skipped: return ResultCode::Skipped;
        case Outcome::BadPassword: return ResultCode::BadPassword;
        case Outcome::CrcError: return ResultCode::CrcError;
        default: return ResultCode::Ok;
    }
}

}  // namespace

ResultCode extractEntries(const char* destination, const char* password, uint32_t flags,
                          ProgressCallback callback) {
    progressCallback = callback;
    // A stop asked for in an earlier run does not carry over, even to a routine
    // that reports before it announces its entry.
    progressStep = 1000;
    passwordText[0] = 0;
    if (password) {
        std::strncpy(passwordText, password, passwordSize - 1);
        passwordText[passwordSize - 1] = 0;
    }

    auto* work = static_cast<WorkArea*>(platform::allocZeroed(sizeof(WorkArea)));
    if (!work) return ResultCode::NoMemory;
    Run run{work, flags, prepareDestination(work->destinationBuffer, destination), ResultCode::Ok};

    StreamState& s = streamState;
    s.archiveFile = catalogueArchiveFile();
    s.outputFile = noFile;

    ResultCode lastOutcome = ResultCode::Ok;
    EntryRecord* entry = nullptr;
    catalogueEntries(&entry, nullptr, nullptr);
    for (; entry; entry = entry->next) {
        if (!has(flags, ExtractFlags::AllEntries) && entry->selected == 0) continue;
        Outcome o = processEntry(run, entry);
        if (o == Outcome::RunEnds) break;
        if (o == Outcome::Extracted) continue;
        lastOutcome = outcomeCode(o);
        if (!reportOutcome(o)) {
            run.ending = ResultCode::Aborted;
            break;
        }
    }

    currentHeader = nullptr;
    platform::freeMemory(work);
    return run.ending != ResultCode::Ok ? run.ending : lastOutcome;
}

}  // namespace ombrex

// The extraction driver: walks the catalogue's entries, decides where each one
// goes, runs the routine of its method and reports every outcome.
#include "engine/extract_driver.h"

#include <cstddef>
#include <cstring>

#include "catalogue/catalogue.h"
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

bool isSeparatorChar(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether the n characters at text spell word, ignoring letter case.
bool spells(const char* text, size_t n, const char* word) {
    size_t i = 0;
    for (; i < n && word[i]; ++i)
        if (upper(text[i]) != word[i]) return false;
    return i == n && word[i] == 0;
}

// A name that Windows takes for a device wherever it stands: CON, PRN, AUX,
// NUL, CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the superscript digits
// of the ANSI code page), with or without an extension, any letter case. The
// base name is what comes before the first '.', without trailing blanks.
bool deviceName(const char* component, size_t n) {
    size_t base = 0;
    while (base < n && component[base] != '.') ++base;
    while (base > 0 && component[base - 1] == ' ') --base;
    if (spells(component, base, "CON") || spells(component, base, "PRN") ||
        spells(component, base, "AUX") || spells(component, base, "NUL") ||
        spells(component, base, "CONIN$") || spells(component, base, "CONOUT$"))
        return true;
    if (base != 4 || !(spells(component, 3, "COM") || spells(component, 3, "LPT"))) return false;
    char digit = component[3];
    return (digit >= '0' && digit <= '9') || digit == '\xB9' || digit == '\xB2' || digit == '\xB3';
}

// Whether one component of an output name is refused. Windows drops trailing
// dots and blanks ("a." and "a" are one file, "..." climbs like ".."), opens a
// device for a device name, and has no file with a wildcard, a quote, a pipe,
// an angle bracket or a control character in its name; every build refuses
// the same components, so that an archive extracts alike everywhere.
bool refusedComponent(const char* component, size_t n) {
    if (n == 1 && component[0] == '.') return false;  // this folder: harmless inside a path
    if (n == 0 || component[n - 1] == '.' || component[n - 1] == ' ') return true;
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(component[i]);
        if (c < 0x20 || std::strchr("<>\"|?*:", c)) return true;
    }
    return deviceName(component, n);
}

// The name check of acceptableOutputName on one form of the name.
bool acceptableForm(const char* name, bool folder) {
    // A leading separator or a drive or stream ':' leaves the destination.
    if (isSeparatorChar(name[0]) || std::strchr(name, ':')) return false;
    size_t n = std::strlen(name);
    if (folder && n > 0 && isSeparatorChar(name[n - 1])) --n;  // the folder's closing '\'
    if (n == 0) return false;  // names nothing
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && !isSeparatorChar(name[i])) continue;
        const char* component = name + start;
        size_t length = i - start;
        bool last = i == n;
        if (length == 2 && component[0] == '.' && component[1] == '.') return false;
        // An empty component between two separators means nothing either way;
        // the last one must name the file or folder itself.
        if (length == 0 && !last) {
            start = i + 1;
            continue;
        }
        if (last && length == 1 && component[0] == '.') return false;
        if (refusedComponent(component, length)) return false;
        start = i + 1;
    }
    return true;
}

// Whether the output name (nameBuffer: the whole stored name, or its last
// component without stored folders) may be joined to the destination. A
// refused entry is skipped before anything is created or looked up for it.
// A folder entry without stored folders creates nothing and needs no name.
// The name is checked as it stands and in the OEM form that reaches the file
// system, which may hold other characters.
bool acceptableOutputName(const char* name, bool useStoredFolders, bool folder) {
    if (folder && !useStoredFolders) return true;
    if (!fitsPathBuffer(name)) return false;
    char oem[pathBufferSize];
    toOem(oem, name);
    return acceptableForm(name, folder) && acceptableForm(oem, folder);
}

// Forms out = prepared destination + the entry's output name (built in
// nameOut). False when the result would not fit.
bool formPath(char* out, char* nameOut, const char* preparedDestination, const char* storedName,
              bool useStoredFolders) {
    if (useStoredFolders) {
        size_t n = std::strlen(storedName);
        if (n > size_t(maxPathChars)) return false;
        // "." components and doubled separators inside the name mean nothing,
        // and the file systems differ on folders made through them: they are
        // left out. A leading separator stays, for the name check to refuse.
        size_t o = 0;
        for (size_t i = 0; i < n;) {
            size_t end = i;
            while (end < n && !isSeparatorChar(storedName[end])) ++end;
            bool dot = end - i == 1 && storedName[i] == '.';
            bool empty = end == i && i > 0;
            if (!dot && !empty) {
                std::memcpy(nameOut + o, storedName + i, end - i);
                o += end - i;
                if (end < n) nameOut[o++] = '\\';
            }
            i = end < n ? end + 1 : end;
        }
        nameOut[o] = 0;
    } else {
        char name[splitPartSize];
        splitPath(storedName, nullptr, name);
        size_t n = std::strlen(name);
        if (n > size_t(maxPathChars)) return false;
        std::memcpy(nameOut, name, n + 1);
    }
    size_t d = std::strlen(preparedDestination), n = std::strlen(nameOut);
    if (d + n > size_t(maxPathChars)) return false;
    std::memcpy(out, preparedDestination, d);
    std::memcpy(out + d, nameOut, n + 1);
    return true;
}

// destinationBuffer = the destination with '/' as '\' and a closing '\'
// unless empty or ending in ':' or '\'. False when it would not fit.
bool prepareDestination(char* out, const char* destination) {
    out[0] = 0;
    if (!destination) return true;
    // One more than a buffer's room, so that a cut is seen.
    char joined[splitPartSize + 1];
    size_t length = std::strlen(destination);
    if (length > size_t(maxPathChars)) return false;
    joinPath(joined, destination, "");
    size_t n = std::strlen(joined);
    if (n > size_t(maxPathChars)) return false;
    std::memcpy(out, joined, n + 1);
    return true;
}

// True when the entry's date and time are later than the file's, compared as
// unsigned 16-bit numbers, the date first.
bool entryIsNewer(uint16_t entryDate, uint16_t entryTime, uint16_t fileDate, uint16_t fileTime) {
    if (entryDate != fileDate) return entryDate > fileDate;
    return entryTime > fileTime;
}

// FileTimeToDosDateTime never gives month 15: this date marks a file whose
// time has no DOS form, which counts as older than any entry.
constexpr uint16_t noDosDate = 0xFFFF;

// Looks the output file up. Returns whether it exists; *newer tells whether
// the entry is newer than it.
bool existingFile(const char* path, const uint8_t* header, bool* newer) {
    uint16_t date = noDosDate, time = 0xFFFF;
    if (!findFileTime(path, &date, &time, nullptr)) return false;
    *newer = date == noDosDate ||
             entryIsNewer(get16(header + hdr::modDate), get16(header + hdr::modTime),
                          date, time);
    return true;
}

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

// What the existing-file rules make of a regular entry.
enum class Decision { Extract, Skip, Ask };

Decision decideRegular(const Run& run) {
    const WorkArea& w = *run.work;
    const uint8_t* header = w.headerCopy;
    uint32_t flags = run.flags;
    if (has(flags, ExtractFlags::TestOnly)) return Decision::Extract;
    if (!has(flags, ExtractFlags::IncludeHidden) && (get32(header + hdr::externalAttributes) & 0x02))
        return Decision::Skip;
    bool freshen = has(flags, ExtractFlags::FreshenOnly);
    bool update = has(flags, ExtractFlags::UpdateNewer);
    if (!freshen && !update && has(flags, ExtractFlags::OverwriteExisting)) return Decision::Extract;
    bool newer = false;
    bool exists = existingFile(w.outputPath, header, &newer);
    if (freshen) return exists && newer ? Decision::Extract : Decision::Skip;
    if (update) return !exists || newer ? Decision::Extract : Decision::Skip;
    return exists ? Decision::Ask : Decision::Extract;
}

// The question for an existing file. The callback removes the file when it
// may be replaced.
Outcome askOverwrite(Run& run) {
    if (sendEvent(event::AskOverwrite, 0) != 0) {
        run.ending = ResultCode::Aborted;
        return Outcome::RunEnds;
    }
    bool newer = false;
    return existingFile(run.work->outputPath, run.work->headerCopy, &newer) ? Outcome::Skipped
                                                                           : Outcome::Extracted;
}

// Drops "." components and empty ones and lets ".." take back the one before,
// so that two spellings of one path compare equal. The root ("C:\", "\" or
// "\\") stays.
void normalizeInPlace(char* path) {
    char* out = path;
    const char* in = path;
    if (in[0] && in[1] == ':') {
        *out++ = *in++;
        *out++ = *in++;
    }
    while (*in == '\\') *out++ = *in++;
    char* root = out;
    while (*in) {
        const char* end = in;
        while (*end && *end != '\\') ++end;
        size_t n = size_t(end - in);
        if (n == 2 && in[0] == '.' && in[1] == '.') {
            if (out > root) --out;  // the separator after the last component
            while (out > root && out[-1] != '\\') --out;
        } else if (n > 0 && !(n == 1 && in[0] == '.')) {
            std::memmove(out, in, n);
            out += n;
            if (*end) *out++ = '\\';
        }
        in = *end ? end + 1 : end;
    }
    if (out > root && out[-1] == '\\') --out;
    *out = 0;
}

// Whether path names the open archive, ignoring letter case.
bool isTheArchive(const char* path) {
    char a[pathBufferSize], b[pathBufferSize];
    fullPath(a, path);
    const char* archive = catalogueArchivePath();
    if (!a[0] || !archive[0] || std::strlen(archive) > size_t(maxPathChars)) return false;
    std::memcpy(b, archive, std::strlen(archive) + 1);
    normalizeInPlace(a);
    normalizeInPlace(b);
    for (const char *x = a, *y = b;; ++x, ++y) {
        char p = *x, q = *y;
        if (p >= 'a' && p <= 'z') p = char(p - 'a' + 'A');
        if (q >= 'a' && q <= 'z') q = char(q - 'a' + 'A');
        if (p != q) return false;
        if (p == 0) return true;
    }
}

Outcome regularEntry(Run& run) {
    WorkArea& w = *run.work;
    const uint8_t* header = w.headerCopy;
    bool testOnly = has(run.flags, ExtractFlags::TestOnly);
    StreamState& s = streamState;

    Decision decision = decideRegular(run);
    if (decision == Decision::Skip) return Outcome::Skipped;

    s.uncompressedSize = get32(header + hdr::uncompressedSize);
    s.compressedSize = get32(header + hdr::compressedSize);
    s.entryFlags = get16(header + hdr::flags);
    // The key is checked before the question: a user who lets an existing
    // file go must get the entry in its place.
    Outcome o = passwordCheck(run, header);
    if (o != Outcome::Extracted) return o;
    if (decision == Decision::Ask) {
        o = askOverwrite(run);
        if (o != Outcome::Extracted) return o;
    }

    s.outputFile = noFile;
    if (!testOnly) {
        if (has(run.flags, ExtractFlags::UseStoredFolders)) {
            splitPath(w.outputPath, w.folderBuffer, nullptr);
            size_t n = std::strlen(w.folderBuffer);
            if (n > 0 && w.folderBuffer[n - 1] != ':' && !makeFolders(w.folderBuffer)) {
                run.ending = ResultCode::BadPathname;
                return Outcome::RunEnds;
            }
        }
        if (isTheArchive(w.outputPath)) return Outcome::Skipped;
        uint8_t attributes = uint8_t(get32(header + hdr::externalAttributes));
        if (fileCreate(&s.outputFile, w.outputPath, attributes) != ResultCode::Ok) {
            s.outputFile = noFile;
            return Outcome::Skipped;
        }
    }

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
        if (!testOnly) ignore(fileDelete(w.outputPath));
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
        !formPath(w.outputPath, w.nameBuffer, w.destinationBuffer, name, stored))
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

bool formOutputPath(char* out, const char* destination, const char* storedName,
                    bool useStoredFolders) {
    char prepared[pathBufferSize];
    char name[pathBufferSize];
    out[0] = 0;
    if (!prepareDestination(prepared, destination)) return false;
    if (!formPath(out, name, prepared, storedName, useStoredFolders)) return false;
    // A name that ends in a separator is a folder's; any other is taken as a
    // file's, as the driver takes it before it asks about or writes the file.
    size_t n = std::strlen(storedName);
    bool folder = n > 0 && isSeparatorChar(storedName[n - 1]);
    if (acceptableOutputName(name, useStoredFolders, folder)) return true;
    out[0] = 0;
    return false;
}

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

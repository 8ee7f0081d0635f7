#include "engine/link_entry.h"

#include <cstddef>
#include <cstring>

#include "catalogue/utf8.h"
#include "common/cp437.h"
#include "common/zip_numbers.h"
#include "engine/output_names.h"
#include "engine/paths.h"
#include "files/file_io.h"
#include "methods/method_table.h"
#include "methods/winzip_aes.h"
#include "platform/platform.h"

namespace ombrex {

// A name that the run made a link under, in the chain of its hash.
struct MadeName {
    MadeName* next;
    char name[1];  // and the rest of it, with its terminator
};

struct MadeLinks {
    MadeName* chains[256];
};

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char folded(char c) { return platform::namesIgnoreCase && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The chain of the n bytes at name: the high byte of their FNV-1a hash.
uint32_t chainOf(const char* name, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(folded(name[i]))) * 16777619u;
    return h >> 24;
}

// Whether the set holds the n bytes at name.
bool holds(const MadeLinks* links, const char* name, size_t n) {
    for (const MadeName* m = links ? links->chains[chainOf(name, n)] : nullptr; m; m = m->next) {
        size_t k = 0;
        while (k < n && folded(m->name[k]) == folded(name[k])) ++k;
        if (k == n && m->name[n] == 0) return true;
    }
    return false;
}

#ifndef OMBREX_SIZE_BUILD
// A record of name for the set (made with it); null when the memory is not to be had.
MadeName* newName(MadeLinks** record, const char* name) {
    size_t n = std::strlen(name);
    if (!*record) *record = static_cast<MadeLinks*>(platform::allocZeroed(sizeof(MadeLinks)));
    auto* m = *record ? static_cast<MadeName*>(platform::allocZeroed(sizeof(MadeName) + n)) : nullptr;
    if (m) std::memcpy(m->name, name, n + 1);
    return m;
}

// Adds the record to the set, once.
void note(MadeLinks& links, MadeName* m) {
    size_t n = std::strlen(m->name);
    if (holds(&links, m->name, n)) {
        platform::freeMemory(m);
        return;
    }
    MadeName*& chain = links.chains[chainOf(m->name, n)];
    m->next = chain;
    chain = m;
}
#endif

LinkResult skipped(EntryOutcome* outcome, SkipReason reason, uint32_t systemError = 0) {
    outcome->reason = reason;
    outcome->systemError = systemError;
    return LinkResult::Skipped;
}

// The working room of one link entry, from the heap.
struct LinkWork {
    uint8_t data[linkTargetMost + 1];     // the target as stored
    char target[3 * linkTargetMost + 1];  // ... as UTF-8 text
    char resolved[pathBufferSize];        // where it leads, below the destination
    char probe[pathBufferSize];           // the destination and a part of a name
    char scratch[splitPartSize];          // the link's folder; a resolved name
    char beside[splitPartSize];           // the name the link is made under to replace what stands
};

#ifndef OMBREX_SIZE_BUILD
// The target's n bytes as UTF-8 text in w.target: as stored when they are
// well-formed UTF-8, else read in the OEM code page, as stored names are.
bool targetText(LinkWork& w, size_t n) {
    if (isWellFormedUtf8(w.data, n)) {
        std::memcpy(w.target, w.data, n);
        w.target[n] = 0;
        return true;
    }
#ifdef _WIN32
    uint32_t written = 0;
    return !platform::oemToText(w.target, sizeof w.target, linkTargetMost, w.data, n, &written);
#else
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) o += putUtf8(reinterpret_cast<uint8_t*>(w.target) + o, cp437CodePoint(w.data[i]));
    w.target[o] = 0;
    return o <= linkTargetMost;
#endif
}

// w.probe = the destination and the first n bytes of part; false when that
// is longer than a path buffer holds.
bool probeOf(LinkWork& w, const char* destination, const char* part, size_t n) {
    size_t d = std::strlen(destination);
    if (!fitsPathLength(destination, d, part, n)) return false;
    std::memcpy(w.probe, destination, d);
    std::memcpy(w.probe + d, part, n);
    w.probe[d + n] = 0;
    return true;
}

// Forms in w.resolved where the target leads, below the destination, counted
// from the link's folder in name; *climbed is the number of ".." it begins
// with. The reason to refuse it, or None.
SkipReason resolveTarget(LinkWork& w, const char* name, size_t* climbed) {
    const char* t = w.target;
    // An absolute target, or one on a drive, leads wherever it names.
    if (isSeparator(t[0]) || (t[0] && t[1] == ':')) return SkipReason::LinkLeadsOut;
    size_t n = 0;
    for (size_t i = 0; name[i]; ++i)
        if (isSeparator(name[i])) n = i;
    std::memcpy(w.resolved, name, n);
    w.resolved[n] = 0;
    bool named = false;
    *climbed = 0;
    for (const char* p = t; *p;) {
        const char* end = p;
        while (*end && !isSeparator(*end)) ++end;
        size_t length = size_t(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            // ".." is judged against the link's own folders alone: after a
            // name it would climb from wherever that name turns out to lead.
            if (named || n == 0) return SkipReason::LinkLeadsOut;
            while (n > 0 && w.resolved[n - 1] != '\\') --n;
            if (n > 0) --n;
            w.resolved[n] = 0;
            ++*climbed;
        } else if (length > 0 && !(length == 1 && p[0] == '.')) {
            if (n + length + 2 > sizeof w.resolved) return SkipReason::LinkTargetTooLong;
            if (n > 0) w.resolved[n++] = '\\';
            std::memcpy(w.resolved + n, p, length);
            w.resolved[n += length] = 0;
            named = true;
        }
        p = *end ? end + 1 : end;
    }
    // What it names must be a name that the destination may hold: no
    // drive or stream, no device, nothing that Windows reads otherwise.
    if (n > 0 && !acceptableOutputName(w.resolved, true, false)) return SkipReason::LinkLeadsOut;
    return SkipReason::None;
}

// Whether what stands of the target's path keeps it inside the destination:
// no folder of the link itself is a link when the target climbs from it, no
// link of this run stands on the way (only at its end, whose own target was
// judged when it was made), and a link that was there before the run leads
// inside, as far as the system resolves it. A link the system cannot resolve
// (Win32, or one that leads nowhere) is taken as leading out.
SkipReason checkOnDisk(LinkWork& w, const LinkPlace& p, size_t climbed) {
    const char* name = p.name;
    for (size_t i = 0; climbed > 0 && name[i]; ++i) {
        if (!isSeparator(name[i])) continue;
        if (!probeOf(w, p.destination, name, i)) return SkipReason::LinkTargetTooLong;
        if (isLinkPath(w.probe)) return SkipReason::LinkLeadsOut;
    }
    const char* resolved = w.resolved;
    if (throughMadeLink(*p.links, resolved, false)) return SkipReason::LinkLeadsOut;
    size_t n = std::strlen(resolved);
    for (size_t i = 1; i <= n; ++i) {
        if (i < n && !isSeparator(resolved[i])) continue;
        if (!probeOf(w, p.destination, resolved, i)) return SkipReason::LinkTargetTooLong;
        if (!isLinkPath(w.probe) || (i == n && holds(*p.links, resolved, n))) continue;
        if (!platform::resolvesLinks || !platform::resolvedName(w.probe, w.scratch, sizeof w.scratch) ||
            !staysInside(w.probe, p.destination))
            return SkipReason::LinkLeadsOut;
    }
    return SkipReason::None;
}

// Whether the target is a folder, for a system whose links say so: it ends
// in a separator, names the destination or a folder that stands, or a folder
// of the archive.
bool folderTarget(LinkWork& w, const LinkPlace& p) {
    const char* resolved = w.resolved;
    size_t n = std::strlen(resolved), t = std::strlen(w.target);
    uint32_t attributes = 0;
    if (n == 0 || isSeparator(w.target[t - 1])) return true;
    if (probeOf(w, p.destination, resolved, n) && findFileTime(w.probe, nullptr, nullptr, &attributes) &&
        (attributes & dosAttribute::folder))
        return true;
    for (const EntryRecord* e = p.archive->head; e; e = e->next) {
        size_t k = 0;
        while (k < n && e->name[k] && folded(e->name[k]) == folded(resolved[k])) ++k;
        if (k == n && e->name[n] == '\\') return true;
    }
    return false;
}

// Makes the link at p.outputPath, or beside what stands there and then in
// its place. 0, or the reason with the system's error value.
SkipReason makeAt(LinkWork& w, const LinkPlace& p, bool folder, uint32_t* error) {
    const char* path = p.outputPath;
    bool link = isLinkPath(path);
    uint32_t attributes = 0;
    bool found = findFileTime(path, nullptr, nullptr, &attributes) != 0;
    if (!found && !link) {
        *error = platform::makeLink(w.target, path, folder);
        return *error ? SkipReason::LinkNotMade : SkipReason::None;
    }
    if (found && !link && (attributes & dosAttribute::folder)) return SkipReason::FolderInTheWay;
    if (!fileReplaceable(path)) {
        *error = platform::lastError();
        return SkipReason::CannotCreate;
    }
    splitPath(path, w.scratch, nullptr);
    *error = platform::errorFileExists;
    for (int attempt = 0; attempt < 16 && (*error == platform::errorFileExists || *error == platform::errorAlreadyExists);
         ++attempt) {
        char name[32];
        replacementName(name);
        joinPath(w.beside, w.scratch, name);
        if (!fitsPathBuffer(w.beside)) break;
        *error = platform::makeLink(w.target, w.beside, folder);
    }
    if (*error) return SkipReason::LinkNotMade;
    if (fileReplace(w.beside, path) != ResultCode::Ok) {
        *error = platform::lastError();
        (void)platform::removeLink(w.beside);
        return SkipReason::CannotCreate;
    }
    return SkipReason::None;
}
#endif

}  // namespace

void freeMadeLinks(MadeLinks* links) {
    if (!links) return;
    for (MadeName* m : links->chains)
        while (m) {
            MadeName* next = m->next;
            platform::freeMemory(m);
            m = next;
        }
    platform::freeMemory(links);
}

bool throughMadeLink(const MadeLinks* links, const char* name, bool whole) {
    if (!links) return false;
    size_t i = 0;
    for (; name[i]; ++i)
        if (isSeparator(name[i]) && holds(links, name, i)) return true;
    return whole && holds(links, name, i);
}

LinkResult placeLink(DecodeContext& c, const LinkPlace& p, EntryOutcome* outcome, ResultCode* failure) {
    auto* w = static_cast<LinkWork*>(platform::allocZeroed(sizeof(LinkWork)));
    if (!w) {
        *failure = ResultCode::NoMemory;
        return LinkResult::Failed;
    }
    // The target, decoded into memory and checked as any entry's data is.
    const EntryRecord& e = *p.entry;
    StreamState& s = c.stream;
    KeptOutput kept{w->data, linkTargetMost, 0, false};
    c.sink.file = noFile;
    c.sink.kept = &kept;
    s.crc = 0xFFFFFFFF;
    for (void*& slot : s.methodSlots) slot = nullptr;
    const bool aes = aesActive(c.aes);
    ResultCode rc = runMethod(c, aes ? e.aesMethod : e.method);
    if (rc == ResultCode::Ok && aes) rc = aesFinish(c);
    c.sink.kept = nullptr;
    const bool crcKept = !(aes && e.aesVersion == 2);
    LinkResult result = LinkResult::Skipped;
    SkipReason reason = SkipReason::None;
    uint32_t error = 0;
    [[maybe_unused]] size_t climbed = 0;
    if (rc == ResultCode::Ok && crcKept && (s.crc ^ 0xFFFFFFFF) != e.crc32) {
        result = LinkResult::ChecksumMismatch;
    } else if (rc == ResultCode::CrcError) {
        result = LinkResult::DamagedData;
    } else if (rc == ResultCode::Skipped) {
        outcome->refusal = c.refusal;
        reason = SkipReason::UnsupportedMethod;
    } else if (rc != ResultCode::Ok) {
        *failure = rc;
        result = LinkResult::Failed;
    } else if (kept.overflow) {
        reason = SkipReason::LinkTargetTooLong;
    } else if (kept.size == 0) {
        reason = SkipReason::LinkTargetEmpty;
    } else if (std::memchr(w->data, 0, size_t(kept.size))) {
        reason = SkipReason::LinkTargetNul;
#ifdef OMBREX_SIZE_BUILD
    } else {
        // The Windows program makes no links: where Windows lets a user make
        // them at all (Developer Mode, an administrator), ombrex.exe does. Its
        // skip is the one a system without links gives; the target's judging
        // and the record of made links stay out of the program's 128 KiB.
        reason = SkipReason::LinkNotMade;
        error = platform::errorNotSupported;
    }
#else
    } else if (!targetText(*w, size_t(kept.size))) {
        reason = SkipReason::LinkTargetTooLong;
    } else if ((reason = resolveTarget(*w, p.name, &climbed)) == SkipReason::None &&
               (reason = checkOnDisk(*w, p, climbed)) == SkipReason::None) {
        // Every link of the run is remembered, or none is made.
        MadeName* made = newName(p.links, p.name);
        if (!made) {
            *failure = ResultCode::NoMemory;
            result = LinkResult::Failed;
        } else {
            bool folder = platform::linksKnowFolders && folderTarget(*w, p);
            for (char* t = w->target; *t; ++t)
                if (*t == '/') *t = '\\';
            reason = makeAt(*w, p, folder, &error);
            if (reason == SkipReason::None) {
                note(**p.links, made);
                result = LinkResult::Made;
            } else {
                platform::freeMemory(made);
            }
        }
    }
#endif
    platform::freeMemory(w);
    return result == LinkResult::Skipped ? skipped(outcome, reason, error) : result;
}

}  // namespace ombrex

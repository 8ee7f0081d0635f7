// Symbolic-link entries. The entry's data, decoded and checked against its
// CRC-32 like any other, is the link's target text. The link is made where
// that target stays inside the destination; the run remembers every link it
// makes, so that no later entry is written through one of them.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"
#include "common/result_code.h"
#include "engine/extract_observer.h"
#include "methods/decode_context.h"

namespace ombrex {

// The most bytes a link's target may hold (as POSIX takes a path, with its
// terminator in 4096): the target is decoded into memory.
constexpr uint32_t linkTargetMost = 4095;

// The output names of the links that a run has made; null until its first.
struct MadeLinks;
void freeMadeLinks(MadeLinks* links);
// Whether the output name (below the destination, '\' between folders)
// passes through a link that the run has made: one of its folders is such a
// link, or, with whole, the name itself is. Letter case counts as the file
// system counts it (ASCII letters on Win32).
bool throughMadeLink(const MadeLinks* links, const char* name, bool whole);

// Where a link entry goes. Its folders have been made, and what stands at
// outputPath is one the run's existing-file rules let the link replace.
struct LinkPlace {
    const Archive* archive;
    const EntryRecord* entry;
    const char* outputPath;   // the link's path
    const char* name;         // ... as its output name below the destination
    const char* destination;  // the prepared destination: "" or ending in '\' or ':'
    MadeLinks** links;        // the run's record, made with its first link
};

enum class LinkResult { Made, Skipped, DamagedData, ChecksumMismatch, Failed };

// Decodes the link entry's target through c (its events go to c's observer;
// an encrypted entry's key has been checked), judges the target and makes
// the link, in place of what stands there: under a new name beside it, then
// renamed into its place, as files are. Skipped: outcome's reason (with
// systemError, or refusal for a method without a routine) says why; Failed:
// *failure is the code that ends the run. Every result but Failed comes after
// the entry's begin and percent events.
LinkResult placeLink(DecodeContext& c, const LinkPlace& place, EntryOutcome* outcome, ResultCode* failure);

}  // namespace ombrex

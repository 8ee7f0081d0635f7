// Recovery: the list of an archive whose end record or central directory is
// missing, cut or damaged, built by walking its local headers from the
// archive's start. Every entry whose header and data lie whole in the file
// becomes an entry of the archive, in the form the central directory would
// give it; the walk stops at the first place where no local header follows.
#pragma once
#include <cstdint>

#include "catalogue/catalogue.h"

namespace ombrex {

// Where the walk stopped.
enum class WalkStop : uint8_t {
    FileEnds,   // the file ends there, or inside the entry that starts there
    Directory,  // a central directory record or an end record stands there
    NoHeader,   // something that is no record stands there
};

// The part of an entry cut short that the file holds.
enum class CutPart : uint8_t {
    None,
    Header,  // its local header, name or extra field
    Data,    // its data, whose end its header gives
    Ending,  // its data or its data descriptor, with no descriptor found
};

// The longest part of a cut entry's stored name that a report keeps.
constexpr int cutNameRoom = 256;

// What a recovery found besides its entries.
struct RecoveryReport {
    ResultCode damage;      // the code of the failed ordinary opening; Ok when none
    uint32_t found;         // entries taken
    WalkStop stop;
    uint64_t stopOffset;    // where the walk stopped
    // The entry that starts at stopOffset and is cut short, if any.
    CutPart cut;
    uint8_t cutName[cutNameRoom];  // the stored bytes of its name that are there
    uint32_t cutNameLength;
    bool cutNameWhole;             // all of its name is there (and kept)
    uint16_t cutFlags;             // its general purpose flags (UTF-8 names: bit 11)
    uint64_t cutPresent;           // its bytes in the file, from its local header on
    uint64_t cutDataPresent;       // of its data
    uint64_t cutDataStated;        // its data's size as its header gives it; 0 when unknown
};

// Opens the archive at path into archive as catalogueOpen does; when that
// fails for the archive's records (ArchiveCorrupt, EndOfFile), builds the list
// from its local headers instead and fills report. Ok when the list was built
// either way (report->damage tells which); the ordinary opening's code when
// the walk finds neither an entry nor an entry cut short.
ResultCode catalogueRecover(Archive* archive, const char* path, RecoveryReport* report);

}  // namespace ombrex

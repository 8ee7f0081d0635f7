// What the system knows of each compression method, in one table: its number,
// its names, the routine that decodes it, what that routine takes from the
// entry's header, whether it may decode ahead of the driver and the version a
// reader needs for it. A new method is one row here and its routine's file;
// a name the file list has not had yet is one line of methods/method_names.h.
#pragma once
#include <cstdint>

#include "common/result_code.h"

namespace ombrex {

struct DecodeContext;

using Routine = ResultCode (*)(DecodeContext& c);
// The most memory a routine takes for an entry of `size` bytes whose data
// begins with head[0..got), beyond its decoding context; 0 for a header that
// the routine refuses or rejects at once.
using MemoryEstimate = uint64_t (*)(const uint8_t* head, uint32_t got, uint64_t size);

// Where decoding ahead pays for a method's entries (engine/decode_ahead.h).
enum class AheadPolicy : uint8_t {
    Never,
    // It outruns the disk: from 4 MiB, one entry at a time and only when
    // extracting, where its decoding overlaps the writing; the tools send its
    // smaller entries ahead too when extracting, as small jobs on their
    // workers' contexts. A job holds a context and tables of its own (about
    // half a megabyte), and a test of deflated files keeps its few megabytes.
    Fast,
    // It decodes slower than the disk reads: from a quarter of a megabyte,
    // on every thread there is, testing too.
    Slow,
};

// The Windows program, built for size, names methods only in its file list
// and packs nothing: its rows leave out what only the tools read.
struct MethodInfo {
    uint16_t number;
    uint8_t listName;        // string id of its name in the file list; 0: "Unknown"
    AheadPolicy ahead;
    Routine routine;         // null: no routine decodes it
    MemoryEstimate memory;   // null: nothing beyond the context and its tables
#ifndef OMBREX_SIZE_BUILD
    uint16_t versionNeeded;  // the version to extract it, 10 * major + minor; 0 where none is read
    const char* name;        // as messages name it
    const char* id;          // the word that names it on a command line, or null
#endif

    // The smallest entry that repays a thread of its own; 0: none.
    uint64_t aheadFrom() const {
        return ahead == AheadPolicy::Slow ? 256 << 10 : ahead == AheadPolicy::Fast ? 4 << 20 : 0;
    }
    // How many of its entries may decode ahead at once.
    uint8_t aheadJobs() const { return ahead == AheadPolicy::Slow ? 255 : ahead == AheadPolicy::Fast ? 1 : 0; }
    // Whether it goes ahead in a test run too, not only when extracting.
    bool aheadWhenTesting() const { return ahead == AheadPolicy::Slow; }
    // Whether its entries below aheadFrom() go ahead as small jobs when
    // extracting (with workers: not in the stub).
    bool aheadWhenSmall() const { return ahead == AheadPolicy::Fast; }
};

// The row of a method number, or null for a number the table does not know.
const MethodInfo* findMethod(uint16_t number);
#ifndef OMBREX_SIZE_BUILD
// The row whose id is `id`, or null.
const MethodInfo* findMethodById(const char* id);
#endif

// Runs the routine of method on c; Skipped, with c's refusal noting why, when
// no routine decodes it.
ResultCode runMethod(DecodeContext& c, uint16_t method);
// Whether a routine decodes method.
bool hasRoutine(uint16_t method);
// The string id of method's name in the file list (IDS_METHOD_UNKNOWN for
// one without a name there).
int methodListName(uint16_t method);

// Every row, in the order of their numbers, for those that go through them all.
const MethodInfo* methodRows(unsigned* count);

}  // namespace ombrex

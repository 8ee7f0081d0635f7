/*
 * Maps a compression method number to a constant row and dispatches decoding through that row. The
 * numeric queries go through findMethod, so a number without a row and a row with a null routine
 * end alike in runMethod and hasRoutine. The table is never modified, so the row pointers handed
 * out stay valid for the whole run and lookups need no locking.
 */
#include "methods/method_table.h"

#include <cstring>

#include "common/zip_numbers.h"
#include "methods/decode_context.h"
#include "methods/method_names.h"
#include "methods/methods.h"

namespace ombrex {

namespace {

// Inflate and explode: the lookup tables their context takes.
uint64_t tableMemory(const uint8_t*, uint32_t, uint64_t) { return maxTableEntries * sizeof(uint32_t); }

// A Routine takes only the context, so these four wrappers bind the factor that unreduce also
// needs: the row for reduced1 + 2 is method 4 and runs unreduce3, factor 3.
ResultCode unreduce1(DecodeContext& c) { return unreduce(c, 1); }
ResultCode unreduce2(DecodeContext& c) { return unreduce(c, 2); }
ResultCode unreduce3(DecodeContext& c) { return unreduce(c, 3); }
ResultCode unreduce4(DecodeContext& c) { return unreduce(c, 4); }

using namespace zipMethod;
constexpr AheadPolicy never = AheadPolicy::Never, fast = AheadPolicy::Fast, slow = AheadPolicy::Slow;

// What only the tools read (the version needed, which the writer records,
// the names of messages and pack's words) is not in the Windows program's
// rows, nor the rows that have nothing but names.
#ifdef OMBREX_SIZE_BUILD
#define tools(version, name, id)
#else
// The expansion starts with the comma, so a row writes none after its memory column; one there
// would give the full build two commas in a row, which does not compile.
#define tools(version, name, id) , version, name, id
#endif

// Initialised by position, so the columns must keep the order of MethodInfo's fields. Rows stay in
// ascending number because methodRows promises that order; findMethod does not depend on it. Both
// Zstandard numbers share one routine, but only the later carries the word "zstd", so
// findMethodById has a single match.
const MethodInfo methodTable[] = {
    // number      list name             ahead  routine     memory        tools(version, name, word)
    {stored,       IDS_METHOD_STORED,    never, copyStored, nullptr       tools(10, "Stored", "store")},
    {shrunk,       IDS_METHOD_SHRUNK,    fast,  unshrink,   nullptr       tools(10, "Shrunk", nullptr)},
    {reduced1,     IDS_METHOD_REDUCED,   fast,  unreduce1,  nullptr       tools(10, "Reduced", nullptr)},
    {reduced1 + 1, IDS_METHOD_REDUCED,   fast,  unreduce2,  nullptr       tools(10, "Reduced", nullptr)},
    {reduced1 + 2, IDS_METHOD_REDUCED,   fast,  unreduce3,  nullptr       tools(10, "Reduced", nullptr)},
    {reduced4,     IDS_METHOD_REDUCED,   fast,  unreduce4,  nullptr       tools(10, "Reduced", nullptr)},
    {imploded,     IDS_METHOD_IMPLODE,   fast,  explode,    tableMemory   tools(10, "Imploded", nullptr)},
#ifndef OMBREX_SIZE_BUILD
    {tokenized,    0,                    never, nullptr,    nullptr       tools(0, "Tokenize", nullptr)},
#endif
    {deflated,     IDS_METHOD_DEFLATN,   fast,  inflate,    tableMemory   tools(20, "Deflate", "deflate")},
    {deflate64,    IDS_METHOD_DEFLATE64, fast,  inflate64,  tableMemory   tools(21, "Deflate64", "deflate64")},
#ifndef OMBREX_SIZE_BUILD
    {dclImploded,  0,                    never, nullptr,    nullptr       tools(0, "PKWARE DCL Implode", nullptr)},
#endif
    {bzip2,        IDS_METHOD_BZIP2,     slow,  bunzip2,    bunzip2Memory tools(46, "BZIP2", "bzip2")},
    {lzma,         IDS_METHOD_LZMA,      slow,  unlzma,     unlzmaMemory  tools(63, "LZMA", "lzma")},
#ifndef OMBREX_SIZE_BUILD
    {terse,        0,                    never, nullptr,    nullptr       tools(0, "IBM TERSE", nullptr)},
    {lz77,         0,                    never, nullptr,    nullptr       tools(0, "IBM LZ77", nullptr)},
#endif
    {zstdOld,      IDS_METHOD_ZSTANDARD, slow,  unzstd,     unzstdMemory  tools(63, "Zstandard", nullptr)},
    {zstd,         IDS_METHOD_ZSTANDARD, slow,  unzstd,     unzstdMemory  tools(63, "Zstandard", "zstd")},
#ifndef OMBREX_SIZE_BUILD
    {mp3,          0,                    never, nullptr,    nullptr       tools(0, "MP3", nullptr)},
#endif
    {xz,           IDS_METHOD_XZ,        slow,  unxz,       unxzMemory    tools(63, "XZ", "xz")},
#ifndef OMBREX_SIZE_BUILD
    {jpeg,         0,                    never, nullptr,    nullptr       tools(0, "JPEG", nullptr)},
    {wavpack,      0,                    never, nullptr,    nullptr       tools(0, "WavPack", nullptr)},
#endif
    {ppmd,         IDS_METHOD_PPMD,      slow,  unppmd,     unppmdMemory  tools(63, "PPMd", nullptr)},
};

#undef tools

}  // namespace

const MethodInfo* findMethod(uint16_t number) {
    for (const MethodInfo& m : methodTable)
        if (m.number == number) return &m;
    return nullptr;
}

#ifndef OMBREX_SIZE_BUILD
const MethodInfo* findMethodById(const char* id) {
    // The null test must come first: many rows have no word, and strcmp on a null pointer is
    // undefined. The match is exact, case included, and `id` itself must not be null.
    for (const MethodInfo& m : methodTable)
        if (m.id && std::strcmp(m.id, id) == 0) return &m;
    return nullptr;
}
#endif

ResultCode runMethod(DecodeContext& c, uint16_t method) {
    // Reset before the lookup, so that a reason left by an earlier entry on the same context
    // cannot be taken for this one's.
    c.refusal = MethodRefusal{Refusal::None, method, 0, 0};
    const MethodInfo* m = findMethod(method);
    if (m && m->routine) return m->routine(c);
    noteRefusal(c, Refusal::NoRoutine);
    return ResultCode::Skipped;
}

bool hasRoutine(uint16_t method) {
    const MethodInfo* m = findMethod(method);
    return m && m->routine;
}

int methodListName(uint16_t method) {
    const MethodInfo* m = findMethod(method);
    // A row may exist and still have listName 0, as jpeg's does in the full build; it gives 16,
    // the same as a number with no row.
    return m && m->listName ? int(m->listName) : int(IDS_METHOD_UNKNOWN);
}

// `count` is written unconditionally and must not be null. The number depends on the build, since
// the size build drops the rows that only carry names.
const MethodInfo* methodRows(unsigned* count) {
    *count = sizeof methodTable / sizeof methodTable[0];
    return methodTable;
}

}  // namespace ombrex

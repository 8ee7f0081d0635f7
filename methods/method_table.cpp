#include "methods/method_table.h"

#include <cstring>

#include "common/zip_numbers.h"
#include "methods/decode_context.h"
#include "methods/method_names.h"
#include "methods/methods.h"

namespace ombrex {

namespace {

// Where decoding ahead pays (engine/decode_ahead.h): the slow methods from
// a quarter of a megabyte, on every thread there is; the others, which
// outrun the disk, from 4 MiB, one at a time and only when extracting, where
// their decoding overlaps the writing: a job holds a context and tables of
// its own (about half a megabyte), and a test of deflated files keeps its
// few megabytes.
constexpr uint32_t slow = 256 * 1024;
constexpr uint32_t fast = 4 * 1024 * 1024;
constexpr uint8_t slowJobs = 255;
constexpr uint8_t fastJobs = 1;

// Inflate and explode: the lookup tables their context takes.
uint64_t tableMemory(const uint8_t*, uint32_t, uint64_t) { return maxTableEntries * sizeof(uint32_t); }

ResultCode unreduce1(DecodeContext& c) { return unreduce(c, 1); }
ResultCode unreduce2(DecodeContext& c) { return unreduce(c, 2); }
ResultCode unreduce3(DecodeContext& c) { return unreduce(c, 3); }
ResultCode unreduce4(DecodeContext& c) { return unreduce(c, 4); }

using namespace zipMethod;

// The names that only the tools use (messages, pack's method words) are
// not in the Windows program's rows, nor the rows that have nothing but them.
#ifdef OMBREX_SIZE_BUILD
#define tools(name, id)
#else
#define tools(name, id) , name, id
#endif

const MethodInfo methodTable[] = {
    // number      list name             routine     memory         ahead from, jobs, testing; version; tools' names
    {stored,       IDS_METHOD_STORED,    copyStored, nullptr,       0, 0, false, 10 tools("Stored", "store")},
    {shrunk,       IDS_METHOD_SHRUNK,    unshrink,   nullptr,       fast, fastJobs, false, 10 tools("Shrunk", nullptr)},
    {reduced1,     IDS_METHOD_REDUCED,   unreduce1,  nullptr,       fast, fastJobs, false, 10 tools("Reduced", nullptr)},
    {reduced1 + 1, IDS_METHOD_REDUCED,   unreduce2,  nullptr,       fast, fastJobs, false, 10 tools("Reduced", nullptr)},
    {reduced1 + 2, IDS_METHOD_REDUCED,   unreduce3,  nullptr,       fast, fastJobs, false, 10 tools("Reduced", nullptr)},
    {reduced4,     IDS_METHOD_REDUCED,   unreduce4,  nullptr,       fast, fastJobs, false, 10 tools("Reduced", nullptr)},
    {imploded,     IDS_METHOD_IMPLODE,   explode,    tableMemory,   fast, fastJobs, false, 10 tools("Imploded", nullptr)},
#ifndef OMBREX_SIZE_BUILD
    {tokenized,    0,                    nullptr,    nullptr,       0, 0, false, 0 tools("Tokenize", nullptr)},
#endif
    {deflated,     IDS_METHOD_DEFLATN,   inflate,    tableMemory,   fast, fastJobs, false, 20 tools("Deflate", "deflate")},
    {deflate64,    IDS_METHOD_DEFLATE64, inflate64,  tableMemory,   fast, fastJobs, false, 21 tools("Deflate64", "deflate64")},
#ifndef OMBREX_SIZE_BUILD
    {dclImploded,  0,                    nullptr,    nullptr,       0, 0, false, 0 tools("PKWARE DCL Implode", nullptr)},
#endif
    {bzip2,        IDS_METHOD_BZIP2,     bunzip2,    bunzip2Memory, slow, slowJobs, true, 46 tools("BZIP2", "bzip2")},
    {lzma,         IDS_METHOD_LZMA,      unlzma,     unlzmaMemory,  slow, slowJobs, true, 63 tools("LZMA", "lzma")},
#ifndef OMBREX_SIZE_BUILD
    {terse,        0,                    nullptr,    nullptr,       0, 0, false, 0 tools("IBM TERSE", nullptr)},
    {lz77,         0,                    nullptr,    nullptr,       0, 0, false, 0 tools("IBM LZ77", nullptr)},
#endif
    {zstdOld,      IDS_METHOD_ZSTANDARD, unzstd,     unzstdMemory,  slow, slowJobs, true, 63 tools("Zstandard", nullptr)},
    {zstd,         IDS_METHOD_ZSTANDARD, unzstd,     unzstdMemory,  slow, slowJobs, true, 63 tools("Zstandard", "zstd")},
#ifndef OMBREX_SIZE_BUILD
    {mp3,          0,                    nullptr,    nullptr,       0, 0, false, 0 tools("MP3", nullptr)},
#endif
    {xz,           IDS_METHOD_XZ,        unxz,       unxzMemory,    slow, slowJobs, true, 63 tools("XZ", "xz")},
#ifndef OMBREX_SIZE_BUILD
    {jpeg,         0,                    nullptr,    nullptr,       0, 0, false, 0 tools("JPEG", nullptr)},
    {wavpack,      0,                    nullptr,    nullptr,       0, 0, false, 0 tools("WavPack", nullptr)},
#endif
    {ppmd,         IDS_METHOD_PPMD,      unppmd,     unppmdMemory,  slow, slowJobs, true, 63 tools("PPMd", nullptr)},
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
    for (const MethodInfo& m : methodTable)
        if (m.id && std::strcmp(m.id, id) == 0) return &m;
    return nullptr;
}
#endif

ResultCode runMethod(DecodeContext& c, uint16_t method) {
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
    return m && m->listName ? int(m->listName) : int(IDS_METHOD_UNKNOWN);
}

const MethodInfo* methodRows(unsigned* count) {
    *count = sizeof methodTable / sizeof methodTable[0];
    return methodTable;
}

}  // namespace ombrex

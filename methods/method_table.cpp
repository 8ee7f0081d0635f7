#include "methods/method_table.h"

#include <cstring>

#include "common/zip_numbers.h"
#include "methods/decode_context.h"
#include "methods/methods.h"

namespace ombrex {

namespace {

// Where decoding ahead pays (engine/decode_ahead.h): the slow methods from
// a quarter of a megabyte, on every thread there is; the others, which
// outrun the disk, from 4 MiB, one at a time and only when extracting, where
// their decoding overlaps the writing: a job holds a context and tables of
// its own (about half a megabyte), and a test of deflated files keeps its
// few megabytes.
constexpr uint64_t slow = 256 * 1024;
constexpr uint64_t fast = 4 * 1024 * 1024;
constexpr uint8_t slowJobs = 255;
constexpr uint8_t fastJobs = 1;

// Inflate and explode: the lookup tables their context takes.
uint64_t tableMemory(const uint8_t*, uint32_t, uint64_t) { return maxTableEntries * sizeof(uint32_t); }

ResultCode unreduce1(DecodeContext& c) { return unreduce(c, 1); }
ResultCode unreduce2(DecodeContext& c) { return unreduce(c, 2); }
ResultCode unreduce3(DecodeContext& c) { return unreduce(c, 3); }
ResultCode unreduce4(DecodeContext& c) { return unreduce(c, 4); }

using namespace zipMethod;

// The Windows program, built for size, names no method: its rows leave out
// what only the tools use.
#ifdef OMBREX_SIZE_BUILD
#define tools(x) nullptr
#else
#define tools(x) x
#endif

const MethodInfo methodTable[] = {
    {stored, tools("Stored"), tools("store"), copyStored, nullptr, 0, 0, false, 10},
    {shrunk, tools("Shrunk"), nullptr, unshrink, nullptr, fast, fastJobs, false, 10},
    {reduced1, tools("Reduced"), nullptr, unreduce1, nullptr, fast, fastJobs, false, 10},
    {reduced1 + 1, tools("Reduced"), nullptr, unreduce2, nullptr, fast, fastJobs, false, 10},
    {reduced1 + 2, tools("Reduced"), nullptr, unreduce3, nullptr, fast, fastJobs, false, 10},
    {reduced4, tools("Reduced"), nullptr, unreduce4, nullptr, fast, fastJobs, false, 10},
    {imploded, tools("Imploded"), nullptr, explode, tableMemory, fast, fastJobs, false, 10},
#ifndef OMBREX_SIZE_BUILD  // named only, for the tools' messages
    {tokenized, tools("Tokenize"), nullptr, nullptr, nullptr, 0, 0, false, 0},
#endif
    {deflated, tools("Deflate"), tools("deflate"), inflate, tableMemory, fast, fastJobs, false, 20},
    {deflate64, tools("Deflate64"), tools("deflate64"), inflate64, tableMemory, fast, fastJobs, false, 21},
#ifndef OMBREX_SIZE_BUILD  // named only, for the tools' messages
    {dclImploded, tools("PKWARE DCL Implode"), nullptr, nullptr, nullptr, 0, 0, false, 0},
#endif
    {bzip2, tools("BZIP2"), tools("bzip2"), bunzip2, bunzip2Memory, slow, slowJobs, true, 46},
    {lzma, tools("LZMA"), tools("lzma"), unlzma, unlzmaMemory, slow, slowJobs, true, 63},
#ifndef OMBREX_SIZE_BUILD  // named only, for the tools' messages
    {terse, tools("IBM TERSE"), nullptr, nullptr, nullptr, 0, 0, false, 0},
    {lz77, tools("IBM LZ77"), nullptr, nullptr, nullptr, 0, 0, false, 0},
#endif
    {zstdOld, tools("Zstandard"), nullptr, unzstd, unzstdMemory, slow, slowJobs, true, 63},
    {zstd, tools("Zstandard"), tools("zstd"), unzstd, unzstdMemory, slow, slowJobs, true, 63},
#ifndef OMBREX_SIZE_BUILD  // named only, for the tools' messages
    {mp3, tools("MP3"), nullptr, nullptr, nullptr, 0, 0, false, 0},
#endif
    {xz, tools("XZ"), tools("xz"), unxz, unxzMemory, slow, slowJobs, true, 63},
#ifndef OMBREX_SIZE_BUILD  // named only, for the tools' messages
    {jpeg, tools("JPEG"), nullptr, nullptr, nullptr, 0, 0, false, 0},
    {wavpack, tools("WavPack"), nullptr, nullptr, nullptr, 0, 0, false, 0},
#endif
    {ppmd, tools("PPMd"), nullptr, unppmd, unppmdMemory, slow, slowJobs, true, 63},
};

#undef tools

}  // namespace

const MethodInfo* findMethod(uint16_t number) {
    for (const MethodInfo& m : methodTable)
        if (m.number == number) return &m;
    return nullptr;
}

const MethodInfo* findMethodById(const char* id) {
    for (const MethodInfo& m : methodTable)
        if (m.id && std::strcmp(m.id, id) == 0) return &m;
    return nullptr;
}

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

}  // namespace ombrex

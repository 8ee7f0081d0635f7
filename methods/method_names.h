/* The names that the file list gives compression methods, each with its
   string id, in one list: the Windows program's string table and the tool's
   stringText expand it, and each row of the method table names its id. Ids 11
   to 16 are the first methods' names and "Unknown"; later names take ids from
   30 on. Plain preprocessor definitions, so that the .rc script can use them. */
#ifndef OMBREX_METHOD_NAMES_H
#define OMBREX_METHOD_NAMES_H

/*                  constant    id   text */
#define OMBREX_METHOD_NAMES(name)      \
    name(STORED,    11, "Stored")      \
    name(SHRUNK,    12, "Shrunk")      \
    name(REDUCED,   13, "Reduced")     \
    name(IMPLODE,   14, "Implode")     \
    name(DEFLATN,   15, "Deflatn")     \
    name(UNKNOWN,   16, "Unknown")     \
    name(DEFLATE64, 30, "Deflate64")   \
    name(BZIP2,     31, "BZip2")       \
    name(LZMA,      32, "LZMA")        \
    name(PPMD,      33, "PPMd")        \
    name(XZ,        34, "XZ")          \
    name(ZSTANDARD, 35, "Zstandard")

#if defined(__cplusplus) && !defined(RC_INVOKED)
namespace ombrex {

/* IDS_METHOD_STORED and the others: the string id of each name. */
#define OMBREX_METHOD_NAME_ID(constant, id, text) IDS_METHOD_##constant = id,
enum MethodNameId : unsigned char { OMBREX_METHOD_NAMES(OMBREX_METHOD_NAME_ID) };
#undef OMBREX_METHOD_NAME_ID

}  // namespace ombrex
#endif
#endif

// Zstandard over arbitrary compressed bytes and sizes: frame headers of every
// form, blocks of each type, literals and sequence tables in each mode,
// several and skippable frames, windows that wrap.
#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MethodRun run{"unzstd", 93, [](DecodeContext& c, int) { return unzstd(c); }, 0, 0, true};
    uint8_t options;
    runMethod(run, data, size, &options);
    return 0;
}

// LZMA over arbitrary compressed bytes, sizes and flags (bit 1: the end marker).
#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MethodRun run{"unlzma", 14, [](DecodeContext& c, int) { return unlzma(c); }, 0, 0, true};
    uint8_t options;
    runMethod(run, data, size, &options);
    return 0;
}

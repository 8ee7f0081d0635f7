// Explode over arbitrary compressed bytes, sizes and flags (bit 1 the 8 KiB
// window, bit 2 the literal tree).
#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The longest match: length symbol 63 with 255 extra and the literal tree's minimum of 3.
    static const MethodRun run{"explode", 6, [](DecodeContext& c, int) { return explode(c); }, 0, 321};
    uint8_t options;
    runMethod(run, data, size, &options);
    return 0;
}

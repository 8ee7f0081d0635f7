// Unshrink over arbitrary compressed bytes, sizes and flags.
#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The longest string: a chain through all 7935 table entries and its first byte.
    static const MethodRun run{"unshrink", 1, [](DecodeContext& c, int) { return unshrink(c); }, 0, 7936};
    uint8_t options;
    runMethod(run, data, size, &options);
    return 0;
}

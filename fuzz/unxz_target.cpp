// XZ over arbitrary compressed bytes and sizes: the container, LZMA2's chunks,
// the filters and the checks.
#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MethodRun run{"unxz", 95, [](DecodeContext& c, int) { return unxz(c); }, 0, 0, true};
    uint8_t options;
    runMethod(run, data, size, &options);
    return 0;
}

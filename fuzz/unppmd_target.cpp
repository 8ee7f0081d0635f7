// PPMd over arbitrary compressed bytes and sizes: header words of every
// order, memory size and restore method, and streams that steer the model
// through its rare paths (memory full, restart, cut-off, rescaling).
#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MethodRun run{"unppmd", 98, [](DecodeContext& c, int) { return unppmd(c); }, 0, 0, true};
    uint8_t options;
    runMethod(run, data, size, &options);
    return 0;
}

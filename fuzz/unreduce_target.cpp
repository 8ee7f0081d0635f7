// Unreduce over arbitrary compressed bytes, sizes and flags, with every factor:
// bits 4 and 5 of the options byte choose factor 1 to 4.
#include "fuzz/harness.h"
#include "methods/methods.h"

using namespace ombrex;
using namespace ombrex::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The longest copy: factor 1's length mask 127, a length byte of 255, plus 3.
    int factor = size > 0 ? ((data[0] >> 4) & 3) + 1 : 1;
    const MethodRun run{"unreduce", uint16_t(factor + 1), [](DecodeContext& c, int f) { return unreduce(c, f); }, factor, 385};
    uint8_t options;
    runMethod(run, data, size, &options);
    return 0;
}

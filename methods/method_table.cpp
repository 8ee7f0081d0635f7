#include "methods/method_table.h"

#include "methods/methods.h"

namespace ombrex {

ResultCode runMethod(uint16_t method) {
    switch (method) {
        case 0: return copyStored();
        case 1: return unshrink();
        case 2: case 3: case 4: case 5: return unreduce(method - 1);
        case 6: return explode();
        case 8: return inflate();
        default: return ResultCode::Skipped;  // no routine for this method
    }
}

}  // namespace ombrex

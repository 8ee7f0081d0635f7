#include "methods/method_table.h"

#include "methods/method_refusal.h"
#include "methods/methods.h"

namespace ombrex {

MethodRefusal lastRefusal;

void noteRefusal(Refusal why, uint64_t declared, uint64_t allowed) {
    lastRefusal.why = why;
    lastRefusal.declared = declared;
    lastRefusal.allowed = allowed;
}

ResultCode runMethod(uint16_t method) {
    lastRefusal = MethodRefusal{Refusal::None, method, 0, 0};
    switch (method) {
        case 0: return copyStored();
        case 1: return unshrink();
        case 2: case 3: case 4: case 5: return unreduce(method - 1);
        case 6: return explode();
        case 8: return inflate();
        case 12: return bunzip2();
        case 14: return unlzma();
        default:
            noteRefusal(Refusal::NoRoutine);
            return ResultCode::Skipped;
    }
}

bool hasRoutine(uint16_t method) { return method <= 6 || method == 8; }

}  // namespace ombrex

#include "methods/method_table.h"

#include "methods/method_refusal.h"
#include "methods/methods.h"

namespace ombrex {

OMBREX_PER_THREAD MethodRefusal lastRefusal;

void noteRefusal(Refusal why, uint64_t declared, uint64_t allowed) {
    lastRefusal.why = why;
    lastRefusal.declared = declared;
    lastRefusal.allowed = allowed;
}

namespace {

using Routine = ResultCode (*)();

// The routine of each method that has one; null for the others.
Routine routineOf(uint16_t method) {
    switch (method) {
        case 0: return copyStored;
        case 1: return unshrink;
        case 2: return [] { return unreduce(1); };
        case 3: return [] { return unreduce(2); };
        case 4: return [] { return unreduce(3); };
        case 5: return [] { return unreduce(4); };
        case 6: return explode;
        case 8: return inflate;
        case 9: return inflate64;
        case 12: return bunzip2;
        case 14: return unlzma;
        case 95: return unxz;
        case 20: case 93: return unzstd;
        case 98: return unppmd;
        default: return nullptr;
    }
}

}  // namespace

ResultCode runMethod(uint16_t method) {
    lastRefusal = MethodRefusal{Refusal::None, method, 0, 0};
    if (Routine routine = routineOf(method)) return routine();
    noteRefusal(Refusal::NoRoutine);
    return ResultCode::Skipped;
}

bool hasRoutine(uint16_t method) { return routineOf(method) != nullptr; }

}  // namespace ombrex
